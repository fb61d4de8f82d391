// DeclaredBlock.h - a block whose registers are declared once, as a table:
// each row is a register's name, place, access and reset value, with the
// block's member functions for whatever the register does beyond holding
// what was written. The table alone gives the routing, peek, the names and
// the warnings of refused accesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "RegisterBlock.h"
#include "RegisterWarnings.h"
#include "Time.h"
#include "Warnings.h"
#include "ioVostrel.h"

namespace vostrel::board {

// One row of a block's table. A register with neither `peek` nor `write` is
// plain storage: it reads what was last written, `reset` until then.
template <class Block>
struct Register {
    const char* name;
    uint32_t offset;  // from MMR_BASE (the Z_ form), word aligned
    Access access = Access::ReadWrite;
    uint32_t reset = 0;
    unsigned unit = 0;  // which of the block's like parts: a timer, a port, an ADC
    // For registers that share an address: whether this one is the one
    // there now. Without it, the register is always there.
    bool (Block::*present)() const = nullptr;
    uint32_t (Block::*peek)(unsigned unit, Cycles now) const = nullptr;
    // A read with side effects, and whether one now would have none.
    uint32_t (Block::*read)(unsigned unit, Cycles now) = nullptr;
    bool (Block::*readIsQuiet)(unsigned unit) const = nullptr;
    void (Block::*write)(unsigned unit, uint32_t value, Cycles now) = nullptr;
    // A register that changes without a bus access: when it next may, and
    // the values it reads over a span of time.
    Cycles (Block::*nextChange)(unsigned unit, Cycles now) const = nullptr;
    std::optional<ReadRange> (Block::*range)(unsigned unit, Cycles from, Cycles until) const = nullptr;
    // Whether it may change at any event inside the board (a capture).
    bool (Block::*followsBoardEvents)(unsigned unit) const = nullptr;
};

template <class Block>
class DeclaredBlock : public RegisterBlock {
public:
    std::span<const RegisterInfo> registers() const final { return info_; }

    uint32_t read(size_t index, Cycles now) final {
        const size_t i = pick(index, false);
        const Register<Block>& r = table_[i];
        if (r.access == Access::WriteOnly) {
            warnWriteOnlyRead(warnings_, MMR_BASE + r.offset, now);
            return 0;
        }
        return r.read ? (self().*r.read)(r.unit, now) : peekAt(i, now);
    }

    uint32_t peek(size_t index, Cycles now) const final { return peekAt(pick(index, false), now); }

    void write(size_t index, uint32_t value, Cycles now) final {
        const size_t i = pick(index, true);
        const Register<Block>& r = table_[i];
        if (r.access == Access::ReadOnly) warnReadOnlyWrite(warnings_, MMR_BASE + r.offset, now);
        else if (r.write) (self().*r.write)(r.unit, value, now);
        else stored_[i] = value;
        self().written(now);
    }

    Cycles nextChangeOf(size_t index, Cycles now, Cycles boardNext) const final {
        const Register<Block>& r = table_[pick(index, false)];
        if (r.followsBoardEvents) return (self().*r.followsBoardEvents)(r.unit) ? boardNext : kNever;
        return r.nextChange ? (self().*r.nextChange)(r.unit, now) : kNever;
    }

    bool readChangesNothing(size_t index, Cycles /*now*/) const final {
        const Register<Block>& r = table_[pick(index, false)];
        if (r.access == Access::WriteOnly) return false;  // the read warns
        if (r.read) return r.readIsQuiet && (self().*r.readIsQuiet)(r.unit);
        return true;
    }

    std::optional<ReadRange> rangeOver(size_t index, Cycles from, Cycles until) const final {
        const Register<Block>& r = table_[pick(index, false)];
        return r.range ? (self().*r.range)(r.unit, from, until) : std::nullopt;
    }

    const char* nameForAccess(size_t index, bool write) const final { return table_[pick(index, write)].name; }

protected:
    DeclaredBlock(std::span<const Register<Block>> table, Warnings& warnings) : warnings_(warnings), table_(table) {
        for (const Register<Block>& r : table) {
            info_.push_back({r.name, r.offset, r.access, r.reset});
            stored_.push_back(r.reset);
        }
    }
    // After every write, a refused one too; a block with more to do then
    // hides this.
    void written(Cycles /*now*/) {}

    Warnings& warnings_;

private:
    Block& self() { return static_cast<Block&>(*this); }
    const Block& self() const { return static_cast<const Block&>(*this); }

    // Of the registers declared at index's address, the first present one
    // that takes an access in this direction, else the first present one
    // (whose access then warns).
    size_t pick(size_t index, bool write) const {
        const Access refused = write ? Access::ReadOnly : Access::WriteOnly;
        const uint32_t offset = table_[index].offset;
        size_t fallback = index;
        bool fallbackSet = false;
        for (size_t i = index; i < table_.size() && table_[i].offset == offset; ++i) {
            const Register<Block>& r = table_[i];
            if (r.present && !(self().*r.present)()) continue;
            if (r.access != refused) return i;
            if (!fallbackSet) fallback = i, fallbackSet = true;
        }
        return fallback;
    }

    uint32_t peekAt(size_t i, Cycles now) const {
        const Register<Block>& r = table_[i];
        if (r.access == Access::WriteOnly) return 0;
        return r.peek ? (self().*r.peek)(r.unit, now) : stored_[i];
    }

    std::span<const Register<Block>> table_;
    std::vector<RegisterInfo> info_;
    std::vector<uint32_t> stored_;
};

}  // namespace vostrel::board
