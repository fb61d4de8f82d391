// Dac.h - the DAC: DACCON and DACDAT read back as written, and the output
// level that DACDAT sets, recorded over time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "BoardEvent.h"
#include "DeclaredBlock.h"
#include "Warnings.h"

namespace vostrel::board {

class Dac final : public DeclaredBlock<Dac> {
public:
    Dac(Warnings& warnings, EventSink emit);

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
    friend class DeclaredBlock<Dac>;
    static std::span<const Register<Dac>> declaration();
    uint32_t dataOf(unsigned, Cycles) const { return data_; }
    void writeData(unsigned, uint32_t value, Cycles now);

    EventSink emit_;
    uint32_t data_ = 0;
    double level_ = 0.0;
    std::vector<std::pair<Cycles, double>> history_;
    bool keepHistory_ = true;
};

}  // namespace vostrel::board
