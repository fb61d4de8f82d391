#include "Dac.h"

#include <cmath>

#include "ioVostrel.h"

namespace vostrel::board {
namespace {
constexpr double kFullScaleVolts = 1.2;
constexpr int kFullScaleBits = 28;  // DACDAT 0x10000000 is full scale
}  // namespace

// DACCON's fields are held but select nothing.
std::span<const Register<Dac>> Dac::declaration() {
    static constexpr Register<Dac> kRegisters[] = {
        {.name = "DACCON", .offset = Z_DACCON},
        {.name = "DACDAT", .offset = Z_DACDAT, .peek = &Dac::dataOf, .write = &Dac::writeData},
    };
    return kRegisters;
}

Dac::Dac(Warnings& warnings, EventSink emit) : DeclaredBlock(declaration(), warnings), emit_(std::move(emit)) {}

// DACDAT is a signed value whose full scale 0x10000000 is 1.2 V, the scale
// of the normalised ADC0 reading that the firmware writes; the output
// follows DACDAT alone.
double Dac::levelFor(uint32_t dacdat) {
    return std::ldexp(static_cast<double>(static_cast<int32_t>(dacdat)) * kFullScaleVolts, -kFullScaleBits);
}

void Dac::writeData(unsigned /*unit*/, uint32_t value, Cycles now) {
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
