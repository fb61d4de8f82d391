// ClockedBoard.h - the board as the host-built drivers' bus, with time
// passing as a processor would spend it on bus accesses.
#pragma once

#include "Board.h"
#include "Bus.h"

namespace vostrel::board::test {

// Each access costs the processor a few cycles of virtual time, so polling
// loops make time pass as they would on the chip.
class ClockedBoard : public Bus {
public:
    static constexpr Cycles kCyclesPerAccess = 4;
    explicit ClockedBoard(Board& board) : board_(board) {}
    uint32_t read(uint32_t address, unsigned width) override {
        board_.advanceTo(board_.now() + kCyclesPerAccess);
        return board_.read(address, width);
    }
    void write(uint32_t address, unsigned width, uint32_t value) override {
        board_.advanceTo(board_.now() + kCyclesPerAccess);
        board_.write(address, width, value);
    }

private:
    Board& board_;
};

}  // namespace vostrel::board::test
