#include "Gpio.h"

#include <iterator>

#include "RegisterWarnings.h"
#include "ioVostrel.h"

namespace vostrel::board {
namespace {
constexpr uint32_t kStartupInput = 1u << 1;  // GP2DAT bit 1

// GPxSET and GPxCLR act on the data register of their own port.
struct PortRegisters {
    uint32_t dat, set, clr;
};
constexpr PortRegisters kPorts[] = {
    {Z_GP0DAT, Z_GP0SET, Z_GP0CLR},
    {Z_GP1DAT, Z_GP1SET, Z_GP1CLR},
    {Z_GP2DAT, Z_GP2SET, Z_GP2CLR},
};
}  // namespace

Gpio::Gpio(Gp2Bit1Script script, Warnings& warnings, EventSink emit)
    : script_(std::move(script)),
      warnings_(warnings),
      emit_(std::move(emit)),
      held_{Z_GP0CON0, Z_GP1CON, Z_GP2CON, Z_GP0PAR, Z_GP1PAR, Z_GP2PAR},
      level_(script_.initial) {
    // Edges at time 0 are the level the board starts with, not events.
    while (nextEdge_ < script_.edges.size() && script_.edges[nextEdge_].first == 0)
        level_ = script_.edges[nextEdge_++].second;
}

bool Gpio::has(uint32_t offset) const {
    if (held_.has(offset)) return true;
    for (const PortRegisters& port : kPorts)
        if (offset == port.dat || offset == port.set || offset == port.clr) return true;
    return false;
}

bool Gpio::gp2Bit1(Cycles now) const { return script_.level ? script_.level(secondsAt(now)) : level_; }

uint32_t Gpio::read(uint32_t offset, Cycles now) {
    for (const PortRegisters& port : kPorts)
        if (offset == port.set || offset == port.clr) warnWriteOnlyRead(warnings_, MMR_BASE + offset, now);
    return peek(offset, now);
}

// The data registers read back what was written, except GP2DAT bit 1, which
// is an input and reads the scripted level; GPxSET/GPxCLR read as 0.
uint32_t Gpio::peek(uint32_t offset, Cycles now) const {
    if (offset == Z_GP2DAT) return (data_[2] & ~kStartupInput) | (gp2Bit1(now) ? kStartupInput : 0);
    for (size_t i = 0; i < std::size(kPorts); ++i)
        if (offset == kPorts[i].dat) return data_[i];
    return held_.get(offset);
}

void Gpio::write(uint32_t offset, uint32_t value, Cycles /*now*/) {
    for (size_t i = 0; i < std::size(kPorts); ++i) {
        if (offset == kPorts[i].dat) data_[i] = value;
        if (offset == kPorts[i].set) data_[i] |= value;
        if (offset == kPorts[i].clr) data_[i] &= ~value;
    }
    held_.set(offset, value);
}

// GPxSET and GPxCLR reads warn; every other read only reads.
bool Gpio::readChangesNothing(uint32_t offset, Cycles /*now*/) const {
    for (const PortRegisters& port : kPorts)
        if (offset == port.set || offset == port.clr) return false;
    return true;
}

// Of GP2DAT only the input bit moves with time, whatever drives it.
std::optional<ReadRange> Gpio::rangeOver(uint32_t offset, Cycles /*from*/, Cycles /*until*/) const {
    if (offset != Z_GP2DAT) return std::nullopt;
    return ReadRange{data_[2] & ~kStartupInput, data_[2] | kStartupInput};
}

// A level given as a function may change at any cycle, so only the next
// cycle is safe to promise; scripted edges are known exactly.
Cycles Gpio::nextChangeOf(uint32_t offset, Cycles now) const {
    if (offset != Z_GP2DAT) return kNever;
    if (script_.level) return later(now, 1);
    return nextEvent();
}

Cycles Gpio::nextEvent() const {
    return nextEdge_ < script_.edges.size() ? script_.edges[nextEdge_].first : kNever;
}

void Gpio::fire(Cycles t) {
    while (nextEdge_ < script_.edges.size() && script_.edges[nextEdge_].first <= t) {
        const bool level = script_.edges[nextEdge_++].second;
        if (level == level_) continue;
        level_ = level;
        emit_({t, EventKind::Gp2Bit1Edge, 0, level ? 1u : 0u, false});
    }
}

void Gpio::rescript(Gp2Bit1Script script, Cycles now) {
    const bool before = gp2Bit1(now);
    for (auto& edge : script.edges) edge.first = later(now, edge.first);
    if (script.level)
        script.level = [level = std::move(script.level), from = secondsAt(now)](double s) { return level(s - from); };
    script_ = std::move(script);
    level_ = script_.initial;
    nextEdge_ = 0;
    while (nextEdge_ < script_.edges.size() && script_.edges[nextEdge_].first <= now)
        level_ = script_.edges[nextEdge_++].second;
    const bool after = gp2Bit1(now);
    if (after != before) emit_({now, EventKind::Gp2Bit1Edge, 0, after ? 1u : 0u, false});
}

}  // namespace vostrel::board
