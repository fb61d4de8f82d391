// RegisterByName.h - a register of the window ("ADC0CON") or of the core
// ("r0"-"r15", "sp", "lr", "pc", "cpsr") by its name, read without any
// effect on the peripherals.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "BoardRun.h"

namespace vostrel::emu {

bool isRegisterName(std::string_view name);
// Its value now; none for a name that no register has.
std::optional<uint32_t> registerByName(const BoardRun& run, std::string_view name);

}  // namespace vostrel::emu
