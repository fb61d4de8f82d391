/*
 * Writes the decoded board signals to a VCD file, with the core clock cycle of each call converted
 * to 10 fs ticks. The constructor declares the signals in nested scopes and keeps their handles;
 * each callback then converts its time once and sets the values that belong to it. Where a value
 * is paired with an event, the event is triggered after the value at the same tick. A time too
 * large for the format is remembered as an error during the run and handed to the writer by
 * finish(), which must come last.
 */
#include "BoardTrace.h"

#include <stdexcept>

#include "CycleTime.h"

namespace vostrel::trace {
namespace {

constexpr uint64_t kCodeMask = 0xFFFFFF;  // 24-bit two's complement

// Timers 0 and 3 capture; their signals sit at index 0 and 1.
int captureIndex(unsigned timer) { return timer == 0 ? 0 : timer == 3 ? 1 : -1; }

std::string tickComment() {
    // One cycle at 10.24 MHz is 97.65625 ns, which is 9 765 625 ticks of 10 fs, so cycle times
    // need no rounding.
    return "1 tick = 10 fs; one core clock cycle (10.24 MHz) = " + std::to_string(kVcdTicksPerCycle) +
           " ticks exactly; analog values in volts";
}

}  // namespace

BoardTrace::BoardTrace(std::ostream& out, Options options)
    : options_(std::move(options)), vcd_(out, {kVcdTimescaleMagnitude, kVcdTimescaleUnit}, tickComment()) {
    // A caller may pass an empty function in place of the default, and calling that would throw
    // std::bad_function_call.
    if (!options_.dacVolts) options_.dacVolts = linearDac();
    // A VCD declares its signals before the first value change, so they are created here,
    // including those that may never change. Each beginScope() needs its endScope(); the last one
    // below closes this scope.
    vcd_.beginScope("board");

    vcd_.beginScope("adc");
    for (unsigned adc = 0; adc < 2; ++adc) {
        const std::string n = "adc" + std::to_string(adc);
        adcIn_[adc] = vcd_.addReal(n + "_in");
        adcCode_[adc] = vcd_.addReg(n + "_code", 24);
        adcNew_[adc] = vcd_.addEvent(n + "_new");
        adcOverrange_[adc] = vcd_.addReg(n + "_overrange", 1, 0);
    }
    gain_ = vcd_.addReg("adc0_gain", 4, 0);
    vcd_.endScope();

    vcd_.beginScope("dac");
    dacdat_ = vcd_.addReg("dacdat", 32, 0);
    // Starts at the voltage for DACDAT 0, to agree with the initial value of dacdat.
    dacOut_ = vcd_.addReal("dac_out", options_.dacVolts(0));
    vcd_.endScope();

    vcd_.beginScope("timer");
    tmodFlag_ = vcd_.addReg("t0_tmod_flag", 1, 0);
    capEvent_ = vcd_.addReg("t0_cap_event", 6, 0);
    for (unsigned timer = 0; timer < 4; ++timer)
        count_[timer] = vcd_.addReg("t" + std::to_string(timer) + "_count", 32);
    for (unsigned timer : {0u, 3u}) {
        const std::string n = "t" + std::to_string(timer);
        // Timer 0 goes to slot 0 and timer 3 to slot 1; timerCaptured() finds them again through
        // the same function.
        captured_[captureIndex(timer)] = vcd_.addEvent(n + "_captured");
        capture_[captureIndex(timer)] = vcd_.addReg(n + "_cap", 32);
    }
    vcd_.endScope();

    vcd_.beginScope("uart");
    tx_ = vcd_.addReg("tx", 8);
    txDone_ = vcd_.addEvent("tx_done");
    rx_ = vcd_.addReg("rx", 8);
    rxLanded_ = vcd_.addEvent("rx_landed");
    rxRead_ = vcd_.addReg("rx_read", 8);
    rxReadDone_ = vcd_.addEvent("rx_read_done");
    vcd_.endScope();

    vcd_.beginScope("gpio");
    gp2Bit1_ = vcd_.addWire("gp2_bit1", 1);
    vcd_.endScope();

    vcd_.endScope();
}

// Past the time scale's reach the trace stops with a message; the writer
// refuses the out-of-range time it is given.
uint64_t BoardTrace::ticks(Cycles t) {
    if (const auto ticks = vcdTicks(t)) return *ticks;
    // Only the first time out of range is recorded, so the message names the cycle where the trace
    // stopped.
    if (error_.empty())
        error_ = "the run reached cycle " + std::to_string(t) + ", past the " + std::to_string(kVcdMaxCycles) +
                 " cycles (about 25 hours) a VCD at 10 fs can hold; the trace ends there";
    // Marks a time that cannot be written; finish() tests for this same value.
    return UINT64_MAX;
}

void BoardTrace::analogInput(Cycles t, unsigned adc, double volts) {
    if (adc < 2) vcd_.setReal(ticks(t), adcIn_[adc], volts);
}

void BoardTrace::adcResult(Cycles t, unsigned adc, int32_t code, bool overrange) {
    if (adc >= 2) return;
    const uint64_t at = ticks(t);
    // The code arrives sign-extended to 32 bits and the signal has 24, so -1 is written as
    // 0xFFFFFF.
    vcd_.setBits(at, adcCode_[adc], static_cast<uint32_t>(code) & kCodeMask);
    vcd_.setBits(at, adcOverrange_[adc], overrange);
    vcd_.trigger(at, adcNew_[adc]);
}

void BoardTrace::gainField(Cycles t, unsigned field) { vcd_.setBits(ticks(t), gain_, field); }

void BoardTrace::dacData(Cycles t, uint32_t dacdat) {
    const uint64_t at = ticks(t);
    // The raw word and the voltage computed from it change at the same tick.
    vcd_.setBits(at, dacdat_, dacdat);
    vcd_.setReal(at, dacOut_, options_.dacVolts(dacdat));
}

void BoardTrace::timer0Control(Cycles t, bool flag, unsigned captureEvent) {
    const uint64_t at = ticks(t);
    vcd_.setBits(at, tmodFlag_, flag);
    vcd_.setBits(at, capEvent_, captureEvent);
}

void BoardTrace::timerCount(Cycles t, unsigned timer, uint32_t value) {
    if (timer < 4) vcd_.setBits(ticks(t), count_[timer], value);
}

void BoardTrace::timerCaptured(Cycles t, unsigned timer, uint32_t value) {
    const int i = captureIndex(timer);
    // Timers 1 and 2 have no capture signals, and their index of -1 must not reach the arrays.
    if (i < 0) return;
    const uint64_t at = ticks(t);
    vcd_.setBits(at, capture_[i], value);
    vcd_.trigger(at, captured_[i]);
}

void BoardTrace::uartSent(Cycles t, uint8_t byte) {
    const uint64_t at = ticks(t);
    // If the same byte is sent twice, this value does not change and the event below is what shows
    // the second one.
    vcd_.setBits(at, tx_, byte);
    vcd_.trigger(at, txDone_);
}

void BoardTrace::uartReceived(Cycles t, uint8_t byte) {
    const uint64_t at = ticks(t);
    vcd_.setBits(at, rx_, byte);
    vcd_.trigger(at, rxLanded_);
}

void BoardTrace::uartRead(Cycles t, uint8_t byte) {
    const uint64_t at = ticks(t);
    vcd_.setBits(at, rxRead_, byte);
    vcd_.trigger(at, rxReadDone_);
}

void BoardTrace::startInput(Cycles t, bool level) { vcd_.setBits(ticks(t), gp2Bit1_, level); }

void BoardTrace::finish(Cycles end) {
    // Converted in a statement of its own because ticks() may fill error_, which the next line
    // passes on.
    const uint64_t last = ticks(end);
    // An end beyond the range is replaced by the last tick the format can hold, so the file still
    // gets an end time along with the message.
    vcd_.finishAfter(last == UINT64_MAX ? kVcdMaxTicks : last, error_);
}

}  // namespace vostrel::trace
