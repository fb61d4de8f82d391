#include "Timers.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "ioVostrel.h"

namespace vostrel::board {
namespace {

using u128 = unsigned __int128;

// TxCON
constexpr uint32_t kPrescaleBits = 0xF;  // bits 0-3
constexpr uint32_t kPeriodic = 1u << 6;
constexpr uint32_t kEnable = 1u << 7;
constexpr unsigned kSourceShift = 9;     // bits 9-10
constexpr uint32_t kSourceBits = 0x3;
constexpr unsigned kEventShift = 12;     // bits 12-16
constexpr uint32_t kEventBits = 0x1F;
constexpr uint32_t kCaptureOn = 1u << 17;

// Clock sources, TxCON bits 9-10.
constexpr uint32_t kSourceCoreClock = 0;   // 10.24 MHz divided by POWCON1's clock division
constexpr uint32_t kSourceOscillator = 1;  // 32 768 Hz
constexpr uint32_t kSourceFullClock = 2;   // 10.24 MHz undivided
// 3: an external clock pin, which this board does not drive: no ticks.
constexpr uint64_t kOscillatorNum = 2;     // 32 768 Hz = 10.24 MHz x 2 / 625
constexpr uint64_t kOscillatorDen = 625;

constexpr uint64_t kWrapPeriod = uint64_t{1} << 32;

// What a capture listens to: TxCON bit 17 switches capturing on and bits
// 12-16 select the source from this table; values not in it capture nothing.
enum class Source {
    Timer0Underflow, Timer1Underflow, Timer2Underflow, Timer3Underflow,
    Adc0Result, Adc1Result, Adc0Overrange, UartSent, UartReceived,
    Gp2Bit1Rise, Gp2Bit1Fall, DacWritten,
};
struct CaptureSource {
    uint32_t field;
    Source source;
};
constexpr CaptureSource kCaptureSources[] = {
    {1, Source::Timer0Underflow},  // the counter passed 0
    {2, Source::Timer1Underflow},
    {3, Source::Timer2Underflow},
    {4, Source::Timer3Underflow},
    {5, Source::Adc0Result},       // ADC0 completed a conversion
    {6, Source::Adc1Result},
    {7, Source::Adc0Overrange},    // ADC0 completed a clipped conversion
    {8, Source::UartSent},         // a character's last stop bit left the line
    {9, Source::UartReceived},     // a character entered the receive FIFO
    {10, Source::Gp2Bit1Rise},     // scripted edges of GP2DAT bit 1
    {11, Source::Gp2Bit1Fall},
    {12, Source::DacWritten},      // a write to DACDAT
};

std::optional<Source> sourceOf(uint32_t control) {
    if (!(control & kCaptureOn)) return std::nullopt;
    const uint32_t field = (control >> kEventShift) & kEventBits;
    for (const CaptureSource& s : kCaptureSources)
        if (s.field == field) return s.source;
    return std::nullopt;
}

bool matches(Source source, const BoardEvent& e) {
    switch (source) {
    case Source::Adc0Result: return e.kind == EventKind::AdcConversion && e.unit == 0;
    case Source::Adc1Result: return e.kind == EventKind::AdcConversion && e.unit == 1;
    case Source::Adc0Overrange: return e.kind == EventKind::AdcConversion && e.unit == 0 && e.overrange;
    case Source::UartSent: return e.kind == EventKind::UartSent;
    case Source::UartReceived: return e.kind == EventKind::UartLanded;
    case Source::Gp2Bit1Rise: return e.kind == EventKind::Gp2Bit1Edge && e.value == 1;
    case Source::Gp2Bit1Fall: return e.kind == EventKind::Gp2Bit1Edge && e.value == 0;
    case Source::DacWritten: return e.kind == EventKind::DacWrite;
    default: return false;  // underflows come through captureUnderflowsUpTo
    }
}

constexpr unsigned kCapturingTimers[] = {0, 3};  // the two with a capture register

uint64_t ticksAt(Cycles t, uint64_t num, uint64_t den) {
    return static_cast<uint64_t>(static_cast<u128>(t) * num / den);
}

// The first time at which floor(t * num / den) reaches n.
Cycles timeOfTick(u128 n, uint64_t num, uint64_t den) {
    // NOLINTNEXTLINE(clang-analyzer-core.DivideZero): callers pass the rate of a running timer, never 0
    const u128 t = (n * den + num - 1) / num;
    return t >= kNever ? kNever : static_cast<Cycles>(t);
}

}  // namespace

// T2RCFG is held but changes nothing.
std::span<const Register<Timers>> Timers::declaration() {
    using enum Access;
    static constexpr Register<Timers> kRegisters[] = {
        {.name = "T0LD", .offset = Z_T0LD, .unit = 0, .peek = &Timers::loadOf, .write = &Timers::writeLoad},
        {.name = "T0VAL", .offset = Z_T0VAL, .access = ReadOnly, .unit = 0, .peek = &Timers::value,
         .nextChange = &Timers::nextTick, .range = &Timers::valueRange},
        {.name = "T0CON", .offset = Z_T0CON, .unit = 0, .peek = &Timers::controlOf, .write = &Timers::writeControl},
        {.name = "T0CLRI", .offset = Z_T0CLRI, .access = WriteOnly, .unit = 0, .write = &Timers::clearInterrupt},
        {.name = "T0CAP", .offset = Z_T0CAP, .access = ReadOnly, .unit = 0, .peek = &Timers::captureOf,
         .followsBoardEvents = &Timers::captureEnabled},
        {.name = "T1LD", .offset = Z_T1LD, .unit = 1, .peek = &Timers::loadOf, .write = &Timers::writeLoad},
        {.name = "T1VAL", .offset = Z_T1VAL, .access = ReadOnly, .unit = 1, .peek = &Timers::value,
         .nextChange = &Timers::nextTick, .range = &Timers::valueRange},
        {.name = "T1CON", .offset = Z_T1CON, .unit = 1, .peek = &Timers::controlOf, .write = &Timers::writeControl},
        {.name = "T1CLRI", .offset = Z_T1CLRI, .access = WriteOnly, .unit = 1, .write = &Timers::clearInterrupt},
        {.name = "T2LD", .offset = Z_T2LD, .unit = 2, .peek = &Timers::loadOf, .write = &Timers::writeLoad},
        {.name = "T2VAL", .offset = Z_T2VAL, .access = ReadOnly, .unit = 2, .peek = &Timers::value,
         .nextChange = &Timers::nextTick, .range = &Timers::valueRange},
        {.name = "T2CON", .offset = Z_T2CON, .unit = 2, .peek = &Timers::controlOf, .write = &Timers::writeControl},
        {.name = "T2CLRI", .offset = Z_T2CLRI, .access = WriteOnly, .unit = 2, .write = &Timers::clearInterrupt},
        {.name = "T2RCFG", .offset = Z_T2RCFG},
        {.name = "T3LD", .offset = Z_T3LD, .unit = 3, .peek = &Timers::loadOf, .write = &Timers::writeLoad},
        {.name = "T3VAL", .offset = Z_T3VAL, .access = ReadOnly, .unit = 3, .peek = &Timers::value,
         .nextChange = &Timers::nextTick, .range = &Timers::valueRange},
        {.name = "T3CON", .offset = Z_T3CON, .unit = 3, .peek = &Timers::controlOf, .write = &Timers::writeControl},
        {.name = "T3CLRI", .offset = Z_T3CLRI, .access = WriteOnly, .unit = 3, .write = &Timers::clearInterrupt},
        {.name = "T3CAP", .offset = Z_T3CAP, .access = ReadOnly, .unit = 3, .peek = &Timers::captureOf,
         .followsBoardEvents = &Timers::captureEnabled},
    };
    return kRegisters;
}

Timers::Timers(const Power& power, Warnings& warnings, EventSink emit)
    : DeclaredBlock(declaration(), warnings), power_(power), emit_(std::move(emit)) {}

// Prescaler code p (bits 0-3) divides the source by 2^p: 0 -> 1, 4 -> 16,
// 8 -> 256, 15 -> 32 768.
Timers::Rate Timers::rate(const Timer& timer) const {
    const unsigned prescale = timer.control & kPrescaleBits;
    switch ((timer.control >> kSourceShift) & kSourceBits) {
    case kSourceCoreClock: return {1, uint64_t{1} << (prescale + power_.clockShift())};
    case kSourceOscillator: return {kOscillatorNum, kOscillatorDen << prescale};
    case kSourceFullClock: return {1, uint64_t{1} << prescale};
    default: return {0, 1};
    }
}

bool Timers::running(unsigned timer) const {
    const Timer& t = timers_[timer];
    return (t.control & kEnable) && rate(t).num != 0;
}

uint64_t Timers::ticksSinceAnchor(const Timer& timer, Cycles t) const {
    const Rate r = rate(timer);
    if (!(timer.control & kEnable) || r.num == 0 || t <= timer.anchor) return 0;
    return ticksAt(t, r.num, r.den) - ticksAt(timer.anchor, r.num, r.den);
}

// The count is 32 bits on all four timers and goes down by one a tick. The
// tick after 0 is an underflow: in periodic mode (bit 6) the count reloads
// from TxLD, so a period is TxLD + 1 ticks; otherwise it wraps to 0xFFFFFFFF.
uint32_t Timers::countAfter(const Timer& timer, uint64_t ticks) const {
    const uint64_t start = timer.startValue;
    if (ticks <= start) return static_cast<uint32_t>(start - ticks);
    const bool periodic = timer.control & kPeriodic;
    const uint64_t period = periodic ? uint64_t{timer.load} + 1 : kWrapPeriod;
    const uint64_t top = periodic ? timer.load : 0xFFFFFFFFu;
    return static_cast<uint32_t>(top - (ticks - start - 1) % period);
}

uint64_t Timers::underflowsAfter(const Timer& timer, uint64_t ticks) const {
    const uint64_t start = timer.startValue;
    if (ticks <= start) return 0;
    const uint64_t period = (timer.control & kPeriodic) ? uint64_t{timer.load} + 1 : kWrapPeriod;
    return 1 + (ticks - start - 1) / period;
}

// The time of the k-th underflow (k >= 1) after the anchor.
Cycles Timers::timeOfUnderflow(const Timer& timer, uint64_t k) const {
    const Rate r = rate(timer);
    if (!(timer.control & kEnable) || r.num == 0) return kNever;
    const uint64_t period = (timer.control & kPeriodic) ? uint64_t{timer.load} + 1 : kWrapPeriod;
    const u128 tick = static_cast<u128>(ticksAt(timer.anchor, r.num, r.den)) + timer.startValue + 1 +
                      static_cast<u128>(k - 1) * period;
    return timeOfTick(tick, r.num, r.den);
}

void Timers::rebase(Timer& timer, Cycles now) {
    const uint64_t ticks = ticksSinceAnchor(timer, now);
    if (underflowsAfter(timer, ticks) > 0) timer.interrupt = true;
    timer.startValue = countAfter(timer, ticks);
    timer.anchor = now;
}

void Timers::rebaseAll(Cycles now) {
    for (Timer& timer : timers_) rebase(timer, now);
}

uint32_t Timers::value(unsigned timer, Cycles now) const {
    const Timer& t = timers_[timer];
    return countAfter(t, ticksSinceAnchor(t, now));
}

bool Timers::interruptPending(unsigned timer, Cycles now) const {
    const Timer& t = timers_[timer];
    return t.interrupt || underflowsAfter(t, ticksSinceAnchor(t, now)) > 0;
}

bool Timers::captureEnabled(unsigned timer) const {
    return (timer == 0 || timer == 3) && sourceOf(timers_[timer].control).has_value();
}

bool Timers::capturesAdcResults() const {
    for (unsigned timer : kCapturingTimers) {
        const std::optional<Source> s = sourceOf(timers_[timer].control);
        if (s == Source::Adc0Result || s == Source::Adc1Result || s == Source::Adc0Overrange) return true;
    }
    return false;
}

double Timers::ticksPerSecond(unsigned timer) const {
    if (!running(timer)) return 0.0;
    const Rate r = rate(timers_[timer]);
    return static_cast<double>(kCoreClockHz) * static_cast<double>(r.num) / static_cast<double>(r.den);
}

// Writing TxLD loads the count at once, running or not; TxCON changes the
// rate and mode from the moment of the write; any write to TxCLRI clears the
// interrupt flag. Bits 4-5, 8, 11 and 18-31 of TxCON are held but change nothing.
void Timers::writeLoad(unsigned timer, uint32_t value, Cycles now) {
    Timer& t = timers_[timer];
    rebase(t, now);
    t.load = value;
    t.startValue = value;
}

void Timers::writeControl(unsigned timer, uint32_t value, Cycles now) {
    Timer& t = timers_[timer];
    rebase(t, now);
    t.control = value;
}

void Timers::clearInterrupt(unsigned timer, uint32_t /*value*/, Cycles now) {
    Timer& t = timers_[timer];
    rebase(t, now);
    t.interrupt = false;
}

Cycles Timers::nextTick(unsigned timer, Cycles now) const {
    if (!running(timer)) return kNever;
    const Rate rt = rate(timers_[timer]);
    return timeOfTick(static_cast<u128>(ticksAt(now, rt.num, rt.den)) + 1, rt.num, rt.den);
}

// Between two underflows the count only goes down, so its ends bound it.
// Across an underflow it passes 0 and starts again from the top it reloads
// to, so it can read anything up to the larger of that and where it began.
std::optional<ReadRange> Timers::valueRange(unsigned timer, Cycles from, Cycles until) const {
    const Timer& t = timers_[timer];
    const uint64_t ticksFrom = ticksSinceAnchor(t, from);
    const uint64_t ticksUntil = ticksSinceAnchor(t, until);
    const uint32_t first = countAfter(t, ticksFrom);
    if (underflowsAfter(t, ticksUntil) == underflowsAfter(t, ticksFrom))
        return ReadRange{countAfter(t, ticksUntil), first};
    const uint32_t top = (t.control & kPeriodic) ? t.load : 0xFFFFFFFFu;
    return ReadRange{0, std::max(first, top)};
}

int Timers::underflowSource(unsigned capturingTimer) const {
    const std::optional<Source> s = sourceOf(timers_[capturingTimer].control);
    if (!s) return -1;
    switch (*s) {
    case Source::Timer0Underflow: return 0;
    case Source::Timer1Underflow: return 1;
    case Source::Timer2Underflow: return 2;
    case Source::Timer3Underflow: return 3;
    default: return -1;
    }
}

// A capture latches TxVAL as a read at the event's moment would return it
// (for a timer's own underflow: the reloaded count).
void Timers::latch(unsigned timer, Cycles t) {
    timers_[timer].capture = value(timer, t);
    emit_({t, EventKind::TimerCapture, timer, timers_[timer].capture, false});
}

void Timers::onEvent(const BoardEvent& event) {
    for (unsigned timer : kCapturingTimers) {
        const std::optional<Source> s = sourceOf(timers_[timer].control);
        if (s && matches(*s, event)) latch(timer, event.time);
    }
}

Cycles Timers::nextEvent() const {
    Cycles next = kNever;
    for (unsigned timer : kCapturingTimers) {
        const int source = underflowSource(timer);
        if (source < 0) continue;
        const Timer& t = timers_[source];
        const uint64_t seen = underflowsAfter(t, ticksSinceAnchor(t, underflowsSeenUpTo_));
        next = std::min(next, timeOfUnderflow(t, seen + 1));
    }
    return next;
}

void Timers::captureUnderflowsUpTo(Cycles horizon) {
    if (horizon <= underflowsSeenUpTo_) return;
    for (unsigned timer : kCapturingTimers) {
        const int source = underflowSource(timer);
        if (source < 0) continue;
        const Timer& t = timers_[source];
        const uint64_t before = underflowsAfter(t, ticksSinceAnchor(t, underflowsSeenUpTo_));
        const uint64_t upTo = underflowsAfter(t, ticksSinceAnchor(t, horizon));
        if (upTo > before) latch(timer, timeOfUnderflow(t, upTo));
    }
    underflowsSeenUpTo_ = horizon;
}

}  // namespace vostrel::board
