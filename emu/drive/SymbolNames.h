// SymbolNames.h - an image's symbols found by the names GDB takes for them,
// so that a test names a variable as its debugger session does:
//
//   its own (linkage) name              _Z5delaym, gCounter
//   a C++ name as the source spells it  delay(unsigned long), vostrel::app::kBandCode
//   a function's without its parameters delay, vostrel::app::volts
//   a name in an anonymous namespace    kTimerLoad, for (anonymous namespace)::kTimerLoad
//     without that namespace
//
// The first of these forms that any symbol has decides: a linkage name is
// never shadowed by a demangled one. A name that two addresses share in
// that form is ambiguous, and refused rather than answered by either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ElfImage.h"

namespace vostrel::drive {

class SymbolNames {
public:
    explicit SymbolNames(const std::vector<emu::ImageSymbol>& symbols);

    // The symbol's address; none if no symbol has that name in any form.
    // Throws std::invalid_argument naming the symbols of an ambiguous name.
    std::optional<uint32_t> find(std::string_view name) const;

private:
    enum Form { Linkage, Demangled, WithoutParameters, WithoutAnonymousNamespace, kForms };
    struct Candidate {
        uint32_t address;
        std::string linkageName;  // for the message of an ambiguous name
    };
    void add(Form form, std::string key, const Candidate& candidate);

    std::unordered_map<std::string, std::vector<Candidate>> byName_[kForms];
};

}  // namespace vostrel::drive
