// ArmTargetDescription.h - the target description GDB reads with
// qXfer:features:read:target.xml, and the register numbers it sets.
//
// One feature, org.gnu.gdb.arm.core: r0-r12, sp, lr, pc as GDB registers
// 0-15 and cpsr as 25, the numbers GDB's ARM support has always used. The
// 'g' packet carries them in that order, 17 words, no gap for 16-24.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "DebugTarget.h"

namespace vostrel::gdb {

constexpr unsigned kGdbCpsrRegnum = 25;

std::string_view armTargetXml();

// The register GDB's number names; nullopt for one the description lacks.
std::optional<ArmRegister> armRegisterForGdbRegnum(unsigned regnum);

// The registers in 'g' packet order.
constexpr std::array<ArmRegister, kArmRegisterCount> kGPacketOrder = {
    ArmRegister::R0, ArmRegister::R1, ArmRegister::R2,  ArmRegister::R3,  ArmRegister::R4,  ArmRegister::R5,
    ArmRegister::R6, ArmRegister::R7, ArmRegister::R8,  ArmRegister::R9,  ArmRegister::R10, ArmRegister::R11,
    ArmRegister::R12, ArmRegister::Sp, ArmRegister::Lr, ArmRegister::Pc, ArmRegister::Cpsr,
};

}  // namespace vostrel::gdb
