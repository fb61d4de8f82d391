// Gpio.h - the GPIO block: pin-function and data registers read back as
// written, and GP2DAT bit 1, the start-up input, driven by the user's script.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "BoardEvent.h"
#include "ClockedDevice.h"
#include "DeclaredBlock.h"
#include "Time.h"
#include "Warnings.h"

namespace vostrel::board {

struct Gp2Bit1Script {
    std::function<bool(double seconds)> level;    // when set, decides the level
    bool initial = true;                          // otherwise: this level ...
    std::vector<std::pair<Cycles, bool>> edges;   // ... until the first of these
};

// The input's contact bouncing: each change of the scripted level goes to
// the new level, back to the old one and to the new one again `bounces`
// times, its edges evenly spaced over `within` cycles, and then holds. A
// later change before it has settled cuts its bounce short. The spacing is
// whole cycles, so a run repeats exactly whatever skips the core makes.
struct ContactBounce {
    unsigned bounces = 0;  // 0: clean edges
    Cycles within = 0;     // from the first edge of a change to the last
};

class Gpio final : public DeclaredBlock<Gpio>, public ClockedDevice {
public:
    // The script's edges must have strictly increasing times, and a bounce
    // its edges at least one cycle apart and no bounce with a function;
    // Board checks. Edges at time 0 are the level the board starts with,
    // not a change, so they do not bounce.
    Gpio(Gp2Bit1Script script, ContactBounce bounce, Warnings& warnings, EventSink emit);

    // The next scripted edge, which fire() applies.
    Cycles nextEvent() const override;
    void fire(Cycles t) override;

    bool gp2Bit1(Cycles now) const;
    // A new script from `now` on, its times counted from `now`; a level that
    // differs from the one before is an edge at `now`, and bounces.
    void rescript(Gp2Bit1Script script, Cycles now);
    const ContactBounce& bounce() const { return bounce_; }

private:
    friend class DeclaredBlock<Gpio>;
    static std::span<const Register<Gpio>> declaration();
    uint32_t dataOf(unsigned port, Cycles now) const;
    void writeData(unsigned port, uint32_t value, Cycles) { data_[port] = value; }
    void setBits(unsigned port, uint32_t value, Cycles) { data_[port] |= value; }
    void clearBits(unsigned port, uint32_t value, Cycles) { data_[port] &= ~value; }
    Cycles inputNextChange(unsigned port, Cycles now) const;
    // Takes `script` from `now` on, the input at level `from` just before.
    void follow(Gp2Bit1Script script, bool from, Cycles now);
    std::optional<ReadRange> inputRange(unsigned port, Cycles from, Cycles until) const;

    Gp2Bit1Script script_;  // its edges bounced, in the board's time
    ContactBounce bounce_;
    EventSink emit_;
    uint32_t data_[3] = {0, 0, 0};  // GP0DAT, GP1DAT, GP2DAT as written
    bool level_ = true;             // the scripted level reached so far
    size_t nextEdge_ = 0;
};

}  // namespace vostrel::board
