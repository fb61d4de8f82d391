// RegisterByName.h - whether a name is a register's: of the window
// ("ADC0CON") or of the core ("r0"-"r15", "sp", "lr", "pc", "cpsr"), as a
// driven board reads them (DrivenBoard::reg).
#pragma once

#include <string_view>

namespace vostrel::emu {

bool isRegisterName(std::string_view name);

}  // namespace vostrel::emu
