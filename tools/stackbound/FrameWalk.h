// FrameWalk.h - one function's stack use from its own instructions.
//
// Every path through the function is followed from its entry, ARM or Thumb,
// with a small abstract machine: each register holds a constant, an address
// in the stack (an offset from the stack pointer at entry), the return
// address, or something the code does not show. Pushes, `sub sp`, stores
// with write-back to SP and the epilogue's `add sp` move the stack offset;
// the saved return address is followed through the stack, so that a
// `pop {pc}` or a `pop {r3}; bx r3` reads as the return it is. Literal
// loads from read-only memory give constants, which resolve calls through a
// register and jump tables where the code itself shows the target.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ElfCode.h"

namespace vostrel::stack {

// Where a stack offset counts from: the stack pointer the function was
// entered with, or an absolute stack limit that the code loaded into SP.
constexpr uint32_t kEntryStack = 0;

struct CodeAddress {
    uint32_t address = 0;
    bool thumb = false;
    bool operator<(const CodeAddress& o) const { return address != o.address ? address < o.address : thumb < o.thumb; }
    bool operator==(const CodeAddress&) const = default;
};

struct CallSite {
    enum class Kind : uint8_t { Call, TailCall };
    Kind kind = Kind::Call;
    uint32_t site = 0;   // the instruction's address
    uint32_t stack = kEntryStack;
    uint32_t depth = 0;  // bytes on that stack below its start when the callee starts
    std::optional<CodeAddress> target;  // none: an indirect transfer the code does not resolve
};

struct Frame {
    CodeAddress entry;
    std::map<uint32_t, uint32_t> deepest;  // stack -> the most bytes the function itself uses on it
    std::vector<CallSite> calls;
    bool returns = false;
    std::string error;  // why the function's stack use cannot be known; empty if it can
};

// How the function is entered: with a stack of its own (a function or an
// exception handler), or, at reset, with no stack pointer set yet.
enum class EntryStack : uint8_t { Given, NotSet };

Frame walkFunction(const ElfCode& code, CodeAddress entry, EntryStack stack = EntryStack::Given);

}  // namespace vostrel::stack
