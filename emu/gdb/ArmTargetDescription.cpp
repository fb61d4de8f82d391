// ArmTargetDescription.cpp - the XML and the register numbering.
#include "ArmTargetDescription.h"

namespace vostrel::gdb {

namespace {
// "armv4t" is the ARM7TDMI's architecture; GDB then needs no
// "set architecture". The lack of an FPA or VFP feature tells it there is
// no floating-point hardware.
constexpr std::string_view kXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>armv4t</architecture>
  <feature name="org.gnu.gdb.arm.core">
    <reg name="r0" bitsize="32" type="uint32"/>
    <reg name="r1" bitsize="32" type="uint32"/>
    <reg name="r2" bitsize="32" type="uint32"/>
    <reg name="r3" bitsize="32" type="uint32"/>
    <reg name="r4" bitsize="32" type="uint32"/>
    <reg name="r5" bitsize="32" type="uint32"/>
    <reg name="r6" bitsize="32" type="uint32"/>
    <reg name="r7" bitsize="32" type="uint32"/>
    <reg name="r8" bitsize="32" type="uint32"/>
    <reg name="r9" bitsize="32" type="uint32"/>
    <reg name="r10" bitsize="32" type="uint32"/>
    <reg name="r11" bitsize="32" type="uint32"/>
    <reg name="r12" bitsize="32" type="uint32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="cpsr" bitsize="32" regnum="25"/>
  </feature>
</target>
)";
}  // namespace

std::string_view armTargetXml() { return kXml; }

std::optional<ArmRegister> armRegisterForGdbRegnum(unsigned regnum) {
    if (regnum <= static_cast<unsigned>(ArmRegister::Pc)) return static_cast<ArmRegister>(regnum);
    if (regnum == kGdbCpsrRegnum) return ArmRegister::Cpsr;
    return std::nullopt;
}

}  // namespace vostrel::gdb
