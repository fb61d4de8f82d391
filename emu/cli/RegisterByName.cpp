/*
 * Looks for an exact match in the window's register table first, then asks for a core register.
 */
#include "RegisterByName.h"

#include "CoreRegisters.h"
#include "RegisterNames.h"

namespace vostrel::emu {

bool isRegisterName(std::string_view name) {
    for (const board::RegisterEntry& entry : board::registerTable())
        if (name == entry.name) return true;
    return isCoreRegisterName(name);
}

}  // namespace vostrel::emu
