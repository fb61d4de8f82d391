// Timers.h - timers 0 to 3: 32-bit down-counters at a rate chosen by the
// prescaler and clock-source fields of TxCON, with reload, an interrupt flag
// that TxCLRI clears, and captures of TxVAL on on-chip events (T0CAP, T3CAP).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "BoardEvent.h"
#include "Power.h"
#include "ClockedDevice.h"
#include "DeclaredBlock.h"
#include "Time.h"
#include "Warnings.h"

namespace vostrel::board {

class Timers final : public DeclaredBlock<Timers>, public ClockedDevice {
public:
    static constexpr unsigned kCount = 4;

    Timers(const Power& power, Warnings& warnings, EventSink emit);

    // An on-chip event: timers 0 and 3 capture on it if their event field
    // selects it.
    void onEvent(const BoardEvent& event);
    // Timer underflows that a capture selects are not events of their own:
    // only the last one before each other event can be seen, so the board
    // asks for it up to the time of that event.
    Cycles nextEvent() const override;
    void captureUnderflowsUpTo(Cycles horizon);
    void fire(Cycles horizon) override { captureUnderflowsUpTo(horizon); }
    bool followsOthers() const override { return true; }
    // Before the clock division changes: counts so far at the old rate.
    void rebaseAll(Cycles now);

    uint32_t value(unsigned timer, Cycles now) const;
    uint32_t load(unsigned timer) const { return timers_[timer].load; }
    uint32_t control(unsigned timer) const { return timers_[timer].control; }
    uint32_t capture(unsigned timer) const { return timers_[timer].capture; }
    bool running(unsigned timer) const;
    bool interruptPending(unsigned timer, Cycles now) const;
    bool captureEnabled(unsigned timer) const;
    bool capturesAdcResults() const;  // a capture selects an ADC conversion
    // Ticks of the timer per second at its present settings (0: it does not count).
    double ticksPerSecond(unsigned timer) const;

private:
    struct Timer {
        uint32_t load = 0;
        uint32_t control = 0;
        uint32_t capture = 0;
        uint32_t startValue = 0;  // TxVAL at anchor
        Cycles anchor = 0;        // the count is known from here on
        bool interrupt = false;   // flag as of anchor
    };
    // The timer ticks whenever floor(t * num / den) grows: a free-running
    // divider, so rewriting TxCON never shifts the tick phase.
    struct Rate {
        uint64_t num;
        uint64_t den;
    };

    friend class DeclaredBlock<Timers>;
    static std::span<const Register<Timers>> declaration();
    // Underflows up to a write happened under the old settings and selections.
    void written(Cycles now) { underflowsSeenUpTo_ = std::max(underflowsSeenUpTo_, now); }
    uint32_t loadOf(unsigned timer, Cycles) const { return timers_[timer].load; }
    void writeLoad(unsigned timer, uint32_t value, Cycles now);
    uint32_t controlOf(unsigned timer, Cycles) const { return timers_[timer].control; }
    void writeControl(unsigned timer, uint32_t value, Cycles now);
    void clearInterrupt(unsigned timer, uint32_t value, Cycles now);
    uint32_t captureOf(unsigned timer, Cycles) const { return timers_[timer].capture; }
    Cycles nextTick(unsigned timer, Cycles now) const;
    std::optional<ReadRange> valueRange(unsigned timer, Cycles from, Cycles until) const;

    Rate rate(const Timer& timer) const;
    uint64_t ticksSinceAnchor(const Timer& timer, Cycles t) const;
    uint32_t countAfter(const Timer& timer, uint64_t ticks) const;
    uint64_t underflowsAfter(const Timer& timer, uint64_t ticks) const;
    Cycles timeOfUnderflow(const Timer& timer, uint64_t k) const;
    void rebase(Timer& timer, Cycles now);
    int underflowSource(unsigned capturingTimer) const;  // timer index, or -1
    void latch(unsigned timer, Cycles t);

    const Power& power_;
    EventSink emit_;
    std::array<Timer, kCount> timers_{};
    Cycles underflowsSeenUpTo_ = 0;
};

}  // namespace vostrel::board
