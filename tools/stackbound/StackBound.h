// StackBound.h - the worst-case stack use of each way into an image: the
// reset entry down through main, and each exception handler that the vector
// table names, from every function's frame and the call graph between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Annotations.h"
#include "ElfCode.h"

namespace vostrel::stack {

// One function of the deepest chain: the bytes it has on the stack when it
// calls the next one (the last one: the most it uses itself).
struct Link {
    std::string function;  // readable name
    std::string symbol;
    uint32_t address = 0;
    uint32_t frame = 0;
    std::vector<std::string> aliases;  // other names of the same code
};

struct EntryBound {
    std::string entry;    // "reset", "IRQ", "FIQ", "undefined instruction", ...
    std::string handler;  // the function the entry runs
    std::string stack;    // "system", "IRQ", "FIQ", or "none" for modes without one
    uint32_t size = 0;    // the stack's bytes
    std::optional<uint32_t> bound;
    std::vector<Link> chain;
    std::string error;  // why there is no bound; empty when there is one

    bool fits() const { return bound && *bound <= size; }
};

struct Analysis {
    std::string image;
    std::vector<EntryBound> entries;
    bool allFit() const;
};

// Throws AnnotationError when an annotation names a function the image
// does not have.
Analysis analyse(const ElfCode& code, const Annotations& annotations);

// "__program_start 0 > main 40 > printf 32" for messages.
std::string chainText(const std::vector<Link>& chain);

}  // namespace vostrel::stack
