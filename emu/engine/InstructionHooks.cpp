/*
 * Hands the queued addresses to the engine as one-address code hooks and empties the queue.
 */
#include "InstructionHooks.h"

#include "ElfImage.h"
#include "EngineRegisters.h"

namespace vostrel::emu {

void InstructionHooks::addPending() {
    for (uint32_t at : wanted_) {
        // An address queued twice gets one hook.
        if (!added_.insert(at).second) continue;
        uc_hook hook;
        if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(callback_), user_, at, at) != UC_ERR_OK)
            throw std::runtime_error("emulator: instruction hook at " + hex32(at));
        // Code translated before the hook came would run without it.
        uc_ctl_remove_cache(uc_, uint64_t{at}, uint64_t{at} + 4);
    }
    wanted_.clear();
}

}  // namespace vostrel::emu
