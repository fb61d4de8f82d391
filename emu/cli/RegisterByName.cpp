#include "RegisterByName.h"

#include "CoreRegisters.h"
#include "RegisterNames.h"

namespace vostrel::emu {

bool isRegisterName(std::string_view name) {
    for (const board::RegisterEntry& entry : board::registerTable())
        if (name == entry.name) return true;
    return isCoreRegisterName(name);
}

std::optional<uint32_t> registerByName(const BoardRun& run, std::string_view name) {
    for (const board::RegisterEntry& entry : board::registerTable())
        if (name == entry.name) return run.board().peek(entry.address);
    return readCoreRegister(run.machine(), name);
}

}  // namespace vostrel::emu
