// BoardPeripherals.h - the board's models as the core's register window:
// the board's clock is moved up to each access's time before it is made.
#pragma once

#include "Board.h"
#include "Peripherals.h"

namespace vostrel::emu {

class BoardPeripherals final : public Peripherals {
public:
    explicit BoardPeripherals(board::Board& board) : board_(board) {}

    uint32_t read(uint32_t address, unsigned width, Cycles when) override {
        catchUp(when);
        return board_.read(address, width);
    }
    void write(uint32_t address, unsigned width, uint32_t value, Cycles when) override {
        catchUp(when);
        board_.write(address, width, value);
    }
    Cycles nextChangeOf(uint32_t address) const override { return board_.nextChangeOf(address); }
    std::optional<ReadRange> readRange(uint32_t address, unsigned width, Cycles from, Cycles until) const override {
        const auto range = board_.readRange(address, width, from, until);
        if (!range) return std::nullopt;
        return ReadRange{range->first, range->second};
    }

private:
    void catchUp(Cycles when) {
        if (when > board_.now()) board_.advanceTo(when);
    }
    board::Board& board_;
};

}  // namespace vostrel::emu
