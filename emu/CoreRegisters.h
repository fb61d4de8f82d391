// CoreRegisters.h - the core's registers by the names a scenario, a driven
// board and its Python users give them: "r0"-"r15", "sp", "lr", "pc" and
// "cpsr". One table, so that every way to name a register takes the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Machine.h"

namespace vostrel::emu {

bool isCoreRegisterName(std::string_view name);
// The register's value now; none for a name no core register has.
std::optional<uint32_t> readCoreRegister(const Machine& machine, std::string_view name);
// Sets it; false for a name no core register has. The status register
// must name one of the core's modes (Machine::setCpsr throws otherwise).
bool writeCoreRegister(Machine& machine, std::string_view name, uint32_t value);

}  // namespace vostrel::emu
