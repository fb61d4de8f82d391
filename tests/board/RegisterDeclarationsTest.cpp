// The blocks' register declarations against the board they build: each
// register by its name at its address and back, one block to an address,
// the reset values that peek gives, and the warnings its access kind earns.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "BoardBench.h"

namespace vostrel::board::test {
namespace {

// Flattens the register lists of a board's blocks and holds each declaration against what the
// board does: name lookup in both directions, ownership of addresses, values after reset, and
// warnings on refused accesses. Where several registers share an address, the board is asked which
// one answers there for the given direction, and the others are passed over.
struct Declared {
    const RegisterBlock* block;
    RegisterInfo info;
};

std::vector<Declared> declaredOn(const Board& b) {
    std::vector<Declared> all;
    for (const RegisterBlock* block : b.blocks())
        for (const RegisterInfo& r : block->registers()) all.push_back({block, r});
    return all;
}

TEST(RegisterDeclarations, EachNameResolvesToItsAddressAndTheAddressBackToTheName) {
    Board b({});
    std::map<std::string, uint32_t> byName;
    for (const RegisterEntry& e : registerTable()) byName[e.name] = e.address;
    for (const Declared& d : declaredOn(b)) {
        const uint32_t address = MMR_BASE + d.info.offset;
        // Has to stop the test on a missing name, since the lookup with [] below would quietly add
        // it with address 0.
        ASSERT_TRUE(byName.contains(d.info.name)) << d.info.name;
        EXPECT_EQ(byName[d.info.name], address) << d.info.name;
        const std::string names = registerName(address);
        // Shared addresses give their names joined by slashes, as in COMTX/COMRX/COMDIV0. Slashes
        // around both strings make only a whole name match, not a part of a longer one.
        EXPECT_NE(("/" + names + "/").find("/" + std::string(d.info.name) + "/"), std::string::npos)
            << d.info.name << " not in " << names;
        EXPECT_EQ(d.info.offset % 4, 0u) << d.info.name;
    }
}

TEST(RegisterDeclarations, NoTwoBlocksDeclareOneAddressAndSharersFollowOneAnother) {
    Board b({});
    std::map<uint32_t, const RegisterBlock*> owner;
    for (const RegisterBlock* block : b.blocks()) {
        const auto registers = block->registers();
        for (size_t i = 0; i < registers.size(); ++i) {
            // emplace keeps the first owner, so fresh is false when the address was declared
            // before, by this block or an earlier one.
            const auto [at, fresh] = owner.emplace(registers[i].offset, block);
            if (fresh) continue;
            EXPECT_EQ(at->second, block) << registers[i].name << " shares an address with another block";
            // Testing i first keeps the look at the preceding entry inside the list.
            EXPECT_TRUE(i > 0 && registers[i - 1].offset == registers[i].offset)
                << registers[i].name << " is not declared next to the register whose address it shares";
        }
    }
}

TEST(RegisterDeclarations, PeekAfterResetGivesEachDeclaredResetValue) {
    Board b({});
    for (const Declared& d : declaredOn(b)) {
        const uint32_t address = MMR_BASE + d.info.offset;
        if (std::string(b.registerNameForAccess(address, false)) != d.info.name) continue;  // another reads there now
        EXPECT_EQ(b.peek(address), d.info.reset) << d.info.name;
    }
    EXPECT_TRUE(b.warnings().empty());
}

// A refused access warns, naming the register; an accepted one does not.
TEST(RegisterDeclarations, EachAccessKindWarnsOnTheDirectionItRefuses) {
    const Board names({});
    for (const Declared& d : declaredOn(names)) {
        const uint32_t address = MMR_BASE + d.info.offset;
        for (const bool write : {false, true}) {
            if (std::string(names.registerNameForAccess(address, write)) != d.info.name) continue;
            // A new board for each access starts with no warnings, so the counts below belong to
            // this access alone, and no earlier write can have changed which register answers.
            Board b({});
            const bool refused = d.info.access == (write ? Access::ReadOnly : Access::WriteOnly);
            const std::string refusal = write ? "which only reads, is ignored" : "which only takes writes, returns 0";
            if (write) {
                b.write(address, 4, 0);
            } else {
                b.read(address, 4);
            }
            // Counts only the refusal's own wording, so a warning that an accepted access gives
            // for another reason does not matter.
            EXPECT_EQ(warningsMentioning(b, refusal), refused ? 1u : 0u) << d.info.name << (write ? " write" : " read");
            if (refused) {
                EXPECT_EQ(warningsMentioning(b, std::string(d.info.name) + " ("), 1u) << d.info.name;
            }
        }
    }
}

}  // namespace
}  // namespace vostrel::board::test
