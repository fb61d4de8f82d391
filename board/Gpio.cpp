#include "Gpio.h"

#include "ioVostrel.h"

namespace vostrel::board {
namespace {
constexpr uint32_t kStartupInput = 1u << 1;  // GP2DAT bit 1

using Edges = std::vector<std::pair<Cycles, bool>>;

// The script's level at its own time 0.
bool startingLevel(const Gp2Bit1Script& script) {
    bool level = script.initial;
    for (const auto& [t, to] : script.edges) {
        if (t != 0) break;
        level = to;
    }
    return level;
}

// The edges the contact makes, in the script's own time, when it is at
// `from` just before: each change of level (one at time 0 when the script
// starts elsewhere), and after each its bounce until it settles or the
// next change comes. Edges that change nothing are left out.
Edges contactEdges(bool from, const Gp2Bit1Script& script, ContactBounce bounce) {
    Edges changes;
    bool level = from;
    const auto change = [&](Cycles t, bool to) {
        if (to == level) return;
        changes.emplace_back(t, to);
        level = to;
    };
    change(0, startingLevel(script));
    for (const auto& [t, to] : script.edges)
        if (t != 0) change(t, to);
    if (bounce.bounces == 0) return changes;

    const Cycles steps = 2 * Cycles{bounce.bounces};
    Edges edges;
    for (size_t i = 0; i < changes.size(); ++i) {
        const auto [t, to] = changes[i];
        const Cycles next = i + 1 < changes.size() ? changes[i + 1].first : kNever;
        for (Cycles k = 0; k <= steps; ++k) {
            const Cycles at = later(t, k * bounce.within / steps);
            if (at >= next) break;
            edges.emplace_back(at, k % 2 == 0 ? to : !to);
        }
    }
    return edges;
}
}  // namespace

// The pin-function registers hold what is written; GPxSET and GPxCLR act
// on the data register of their own port.
std::span<const Register<Gpio>> Gpio::declaration() {
    using enum Access;
    static constexpr Register<Gpio> kRegisters[] = {
        {.name = "GP0CON0", .offset = Z_GP0CON0},
        {.name = "GP1CON", .offset = Z_GP1CON},
        {.name = "GP2CON", .offset = Z_GP2CON},
        {.name = "GP0DAT", .offset = Z_GP0DAT, .unit = 0, .peek = &Gpio::dataOf, .write = &Gpio::writeData},
        {.name = "GP0SET", .offset = Z_GP0SET, .access = WriteOnly, .unit = 0, .write = &Gpio::setBits},
        {.name = "GP0CLR", .offset = Z_GP0CLR, .access = WriteOnly, .unit = 0, .write = &Gpio::clearBits},
        {.name = "GP0PAR", .offset = Z_GP0PAR},
        {.name = "GP1DAT", .offset = Z_GP1DAT, .unit = 1, .peek = &Gpio::dataOf, .write = &Gpio::writeData},
        {.name = "GP1SET", .offset = Z_GP1SET, .access = WriteOnly, .unit = 1, .write = &Gpio::setBits},
        {.name = "GP1CLR", .offset = Z_GP1CLR, .access = WriteOnly, .unit = 1, .write = &Gpio::clearBits},
        {.name = "GP1PAR", .offset = Z_GP1PAR},
        {.name = "GP2DAT", .offset = Z_GP2DAT, .reset = kStartupInput, .unit = 2, .peek = &Gpio::dataOf, .write = &Gpio::writeData,
         .nextChange = &Gpio::inputNextChange, .range = &Gpio::inputRange},
        {.name = "GP2SET", .offset = Z_GP2SET, .access = WriteOnly, .unit = 2, .write = &Gpio::setBits},
        {.name = "GP2CLR", .offset = Z_GP2CLR, .access = WriteOnly, .unit = 2, .write = &Gpio::clearBits},
        {.name = "GP2PAR", .offset = Z_GP2PAR},
    };
    return kRegisters;
}

Gpio::Gpio(Gp2Bit1Script script, ContactBounce bounce, Warnings& warnings, EventSink emit)
    : DeclaredBlock(declaration(), warnings), bounce_(bounce), emit_(std::move(emit)) {
    const bool start = startingLevel(script);
    follow(std::move(script), start, 0);
}

bool Gpio::gp2Bit1(Cycles now) const { return script_.level ? script_.level(secondsAt(now)) : level_; }

// The data registers read back what was written, except GP2DAT bit 1, which
// is an input and reads the scripted level.
uint32_t Gpio::dataOf(unsigned port, Cycles now) const {
    if (port != 2) return data_[port];
    return (data_[2] & ~kStartupInput) | (gp2Bit1(now) ? kStartupInput : 0);
}

// Of GP2DAT only the input bit moves with time, whatever drives it.
std::optional<ReadRange> Gpio::inputRange(unsigned /*port*/, Cycles /*from*/, Cycles /*until*/) const {
    return ReadRange{data_[2] & ~kStartupInput, data_[2] | kStartupInput};
}

// A level given as a function may change at any cycle, so only the next
// cycle is safe to promise; scripted edges are known exactly.
Cycles Gpio::inputNextChange(unsigned /*port*/, Cycles now) const {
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

void Gpio::follow(Gp2Bit1Script script, bool from, Cycles now) {
    if (script.level)
        script.level = [level = std::move(script.level), start = secondsAt(now)](double s) { return level(s - start); };
    else
        script.edges = contactEdges(from, script, bounce_);
    for (auto& edge : script.edges) edge.first = later(now, edge.first);
    script_ = std::move(script);
    level_ = from;
    nextEdge_ = 0;
    while (nextEdge_ < script_.edges.size() && script_.edges[nextEdge_].first <= now)
        level_ = script_.edges[nextEdge_++].second;
}

void Gpio::rescript(Gp2Bit1Script script, Cycles now) {
    const bool before = gp2Bit1(now);
    follow(std::move(script), before, now);
    const bool after = gp2Bit1(now);
    if (after != before) emit_({now, EventKind::Gp2Bit1Edge, 0, after ? 1u : 0u, false});
}

}  // namespace vostrel::board
