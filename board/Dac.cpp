#include "Dac.h"

#include <cmath>

#include "ioVostrel.h"

namespace vostrel::board {
namespace {
constexpr double kFullScaleVolts = 1.2;
constexpr int kFullScaleBits = 28;  // DACDAT 0x10000000 is full scale
}  // namespace

Dac::Dac(EventSink emit) : emit_(std::move(emit)) {}

bool Dac::has(uint32_t offset) const { return offset == Z_DACCON || offset == Z_DACDAT; }

uint32_t Dac::peek(uint32_t offset, Cycles /*now*/) const { return offset == Z_DACCON ? control_ : data_; }

// DACDAT is a signed value whose full scale 0x10000000 is 1.2 V, the scale
// of the normalised ADC0 reading that the firmware writes; DACCON's fields
// are held but select nothing, so the output follows DACDAT alone.
double Dac::levelFor(uint32_t dacdat) {
    return std::ldexp(static_cast<double>(static_cast<int32_t>(dacdat)) * kFullScaleVolts, -kFullScaleBits);
}

void Dac::write(uint32_t offset, uint32_t value, Cycles now) {
    if (offset == Z_DACCON) {
        control_ = value;
        return;
    }
    data_ = value;
    const double level = levelFor(value);
    if (level != level_ && keepHistory_) history_.emplace_back(now, level);
    level_ = level;
    emit_({now, EventKind::DacWrite, 0, value, false});
}

void Dac::keepHistory(bool keep) {
    keepHistory_ = keep;
    if (!keep) history_ = {};
}

}  // namespace vostrel::board
