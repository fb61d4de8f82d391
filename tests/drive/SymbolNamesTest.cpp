// The names a symbol is found by, on symbol tables made by hand: the forms
// of C++ names the compiler makes that the test images do not all have.
#include <gtest/gtest.h>

#include <stdexcept>

#include "SymbolNames.h"

namespace vostrel::drive {
namespace {

const std::vector<emu::ImageSymbol> kSymbols = {
    {"_ZN4GateclEi", 0x100, 8, true},                     // Gate::operator()(int)
    {"_Z1fi", 0x200, 8, true},                            // f(int)
    {"_Z1fi.constprop.0", 0x280, 8, true},                // f(int) [clone .constprop.0]
    {"_ZNO1A1gEv", 0x300, 8, true},                       // A::g() &&
    {"_ZNK1A1hEv", 0x380, 8, true},                       // A::h() const
    {"_ZN1AC1Ev", 0x400, 8, true},                        // A::A(), and its alias:
    {"_ZN1AC2Ev", 0x400, 8, true},                        // A::A() again
    {"_ZN3app12_GLOBAL__N_14tickE", 0x40000, 4, false},   // app::(anonymous namespace)::tick
    {"tick", 0x40004, 4, false},                          // a C name
    {"_ZN12_GLOBAL__N_14tickE", 0x40008, 4, false},       // (anonymous namespace)::tick
    {"_ZN1BC1Ev", 0x500, 8, true},                        // B::B(), two of them
    {"_ZN1BC2Ev", 0x540, 8, true},
};

TEST(SymbolNames, FindsEachFormOfAName) {
    const SymbolNames names(kSymbols);
    const struct {
        const char* name;
        uint32_t address;
    } cases[] = {
        {"Gate::operator()(int)", 0x100},
        {"Gate::operator()", 0x100},  // the parameters are the last parentheses
        {"f", 0x200},                 // the function, not the compiler's copy of it
        {"f(int) [clone .constprop.0]", 0x280},
        {"_Z1fi.constprop.0", 0x280},
        {"A::g", 0x300},
        {"A::h", 0x380},
        {"A::h() const", 0x380},
        {"A::A", 0x400},  // two names of one address are one symbol
        {"app::tick", 0x40000},
        {"app::(anonymous namespace)::tick", 0x40000},
        {"tick", 0x40004},  // a linkage name before any demangled one
        {"(anonymous namespace)::tick", 0x40008},
    };
    for (const auto& c : cases) EXPECT_EQ(names.find(c.name), c.address) << c.name;
    for (const char* none : {"", "g", "A::g()", "Gate::operator", "operator()", "A::A() const", "app::"})
        EXPECT_EQ(names.find(none), std::nullopt) << none;
}

TEST(SymbolNames, ANameOfTwoAddressesIsRefusedNamingBoth) {
    const SymbolNames names(kSymbols);
    for (const char* name : {"B::B", "B::B()"}) {
        try {
            names.find(name);
            ADD_FAILURE() << name << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "\"" + std::string(name) +
                                                 "\" names 2 symbols: _ZN1BC1Ev at 0x00000500, _ZN1BC2Ev at "
                                                 "0x00000540; give one of their own names");
        }
    }
}

}  // namespace
}  // namespace vostrel::drive
