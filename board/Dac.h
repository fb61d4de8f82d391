// Dac.h - the DAC: DACCON and DACDAT read back as written, and the output
// level that DACDAT sets, recorded over time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "BoardEvent.h"
#include "RegisterBlock.h"

namespace vostrel::board {

class Dac final : public RegisterBlock {
public:
    explicit Dac(EventSink emit);

    bool has(uint32_t offset) const override;
    uint32_t read(uint32_t offset, Cycles now) override { return peek(offset, now); }
    uint32_t peek(uint32_t offset, Cycles now) const override;
    void write(uint32_t offset, uint32_t value, Cycles now) override;
    bool readChangesNothing(uint32_t /*offset*/, Cycles /*now*/) const override { return true; }

    // The output for a DACDAT value.
    static double levelFor(uint32_t dacdat);
    double level() const { return level_; }
    // (time, level) each time a write changed the level; before the first
    // entry the output is 0 V.
    const std::vector<std::pair<Cycles, double>>& history() const { return history_; }
    // Off: no history is kept (it grows with every change of level), and
    // what there is goes.
    void keepHistory(bool keep);

private:
    EventSink emit_;
    uint32_t control_ = 0;
    uint32_t data_ = 0;
    double level_ = 0.0;
    std::vector<std::pair<Cycles, double>> history_;
    bool keepHistory_ = true;
};

}  // namespace vostrel::board
