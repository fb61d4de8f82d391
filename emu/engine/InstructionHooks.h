// InstructionHooks.h - the code hooks of single instructions (an alignment
// check a block's start cannot make, an instruction the engine misruns, a
// condition a block observer needs). They are asked for while the engine
// runs and added once it has stopped: the engine puts a hook only into
// code it translates after the hook came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

struct uc_struct;

namespace vostrel::emu {

class InstructionHooks {
public:
    using Callback = void (*)(uc_struct* uc, uint64_t address, uint32_t size, void* user);
    // Every hook calls `callback` with `user`.
    InstructionHooks(uc_struct* uc, Callback callback, void* user) : uc_(uc), callback_(callback), user_(user) {}

    bool has(uint32_t address) const { return added_.contains(address); }
    // Asked for, unless it is there.
    void want(uint32_t address) {
        if (!has(address)) wanted_.push_back(address);
    }
    // Asked for: a check that failed is one whose instruction has none yet.
    void request(uint32_t address) { wanted_.push_back(address); }
    bool pending() const { return !wanted_.empty(); }
    // With the engine stopped: each one asked for, in the code the engine
    // translates from now on.
    void addPending();
    size_t count() const { return added_.size(); }

private:
    uc_struct* const uc_;
    const Callback callback_;
    void* const user_;
    std::unordered_set<uint32_t> added_;
    std::vector<uint32_t> wanted_;
};

}  // namespace vostrel::emu
