// Board.h - the emulated board's peripherals behind one Bus: the register
// window 0xFFFF0000-0xFFFFFFFF as the firmware sees it, in virtual time.
//
// The emulator (or a host test) moves time with advanceTo() and makes each
// access at now(). Everything is deterministic: the same configuration, the
// same accesses at the same times and the same host input give the same
// results, events and warnings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Adc.h"
#include "BoardEvent.h"
#include "ClockedDevice.h"
#include "Bus.h"
#include "Dac.h"
#include "Gpio.h"
#include "Power.h"
#include "RegisterNames.h"
#include "Time.h"
#include "Timers.h"
#include "Uart.h"
#include "Unmapped.h"
#include "Warnings.h"

namespace vostrel::board {

struct BoardConfig {
    std::function<double(double seconds)> adc0Volts;  // empty = 0 V
    std::function<double(double seconds)> adc1Volts;
    // GP2DAT bit 1, the start-up input. Either a function of time, or a level
    // from time 0 with scripted edges (time, level from then on) in strictly
    // increasing time; not both. A function can change at any cycle, so
    // nextChangeOf(GP2DAT) can only promise the next cycle; edges are exact.
    std::function<bool(double seconds)> gp2Bit1;  // empty = the scripted level
    bool gp2Bit1Initial = true;
    std::vector<std::pair<Cycles, bool>> gp2Bit1Edges;
    // How each scripted change bounces, setGp2Bit1's too (see Gpio.h); a
    // function gives its level as it is, so not with one.
    ContactBounce gp2Bit1Bounce;
    uint32_t powcon1 = 0;
};

struct AccessEvent {
    Cycles time;
    uint32_t address;
    unsigned width;
    bool write;
    uint32_t value;  // written, or returned by the read
};

class Board : public vostrel::Bus {
public:
    // Throws std::invalid_argument, with a message naming the field, for a
    // configuration that contradicts itself.
    explicit Board(BoardConfig config);
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    uint32_t read(uint32_t address, unsigned width) override;  // at now()
    void write(uint32_t address, unsigned width, uint32_t value) override;

    // Virtual time moves forward only (an earlier t, or kNever, is ignored
    // with a warning). Everything due up to t happens in time order first.
    void advanceTo(Cycles t);
    Cycles now() const { return now_; }
    // Earliest time > now() at which a read of `address` may return something
    // different without any further bus access; kNever if it can't. Exact or
    // early, never late.
    Cycles nextChangeOf(uint32_t address) const;
    // Earliest time > now() at which anything happens inside the board.
    Cycles nextEvent() const { return nextEvent_; }
    // The value a read would return, without side effects (no warnings either).
    uint32_t peek(uint32_t address) const;
    // Lowest and highest value a read of `address` (width 1, 2 or 4, its
    // byte lanes as read() gives them) would return at any time in
    // [from, until] (now() <= from <= until) with no bus access before
    // `until`, when every such read changes nothing but what it returns (no
    // state, no event, no warning); nullopt when the board cannot promise
    // that, and for an access read() would refuse or find unmapped. It holds
    // for the board as it is now: host input given later (uartReceive,
    // setGp2Bit1, setPowcon1) may break it.
    std::optional<ReadRange> readRange(uint32_t address, unsigned width, Cycles from, Cycles until) const;

    // Host side of the UART.
    void setUartSink(std::function<void(uint8_t byte, Cycles when)> sink) { uartSink_ = std::move(sink); }
    // A character complete on the line at `when` (an earlier time than now()
    // counts as now(), with a warning), one character time after the one
    // before at the earliest. UartRx::Line: lost if COMRX still holds one
    // (an overrun); UartRx::Hold: held back while the FIFO is full, never
    // dropped.
    void uartReceive(uint8_t byte, Cycles when, UartRx rx = UartRx::Line);
    size_t uartPendingInput() const { return uart_.pendingInput(); }

    // Observations.
    const std::vector<std::pair<Cycles, double>>& dacHistory() const { return dac_.history(); }
    // A board that runs for long keeps memory bounded without it.
    void keepDacHistory(bool keep) { dac_.keepHistory(keep); }
    const std::vector<std::string>& warnings() const { return warnings_.all(); }
    uint64_t warningsSuppressed() const { return warnings_.suppressed(); }
    void setWarningObserver(std::function<void(const std::string&)> observer) {
        warnings_.setListener(std::move(observer));
    }
    void setAccessObserver(std::function<void(const AccessEvent&)> observer) { accessObserver_ = std::move(observer); }
    // ADC results, UART characters sent, landed and read, GP2DAT edges, DAC
    // writes and timer captures, in time order.
    void setEventObserver(std::function<void(const BoardEvent&)> observer) {
        eventObserver_ = std::move(observer);
        deferAdcResults();
    }
    // The name of the register an access at `address` in that direction
    // reaches now ("COMRX", "COMDIV0", ...); nullptr if none.
    const char* registerNameForAccess(uint32_t address, bool write) const;
    // The blocks the board is built of, each with the registers it declares.
    const std::vector<RegisterBlock*>& blocks() const { return blocks_; }

    // Model state.
    unsigned adc0GainCode() const { return adc_.gainCode(0); }
    unsigned adc0Gain() const { return 1u << adc_.gainCode(0); }
    bool adcEnabled(unsigned adc) const { return adc_.enabled(adc); }
    int32_t adcResult(unsigned adc) const { return adc_.result(adc); }
    Cycles adcConversionPeriod() const { return adc_.conversionPeriod(); }
    double dacLevel() const { return dac_.level(); }
    uint32_t timerValue(unsigned timer) const { return timers_.value(timer, now_); }
    uint32_t timerLoad(unsigned timer) const { return timers_.load(timer); }
    uint32_t timerControl(unsigned timer) const { return timers_.control(timer); }
    uint32_t timerCapture(unsigned timer) const { return timers_.capture(timer); }
    bool timerRunning(unsigned timer) const { return timers_.running(timer); }
    bool timerInterruptPending(unsigned timer) const { return timers_.interruptPending(timer, now_); }
    double timerTicksPerSecond(unsigned timer) const { return timers_.ticksPerSecond(timer); }
    uint32_t uartDivisor() const { return uart_.divisor(); }
    Cycles uartCharacterCycles() const { return uart_.characterCycles(); }
    bool uartTransmitting() const { return uart_.transmitting(); }
    size_t uartRxFifoCount() const { return uart_.rxFifoCount(); }
    uint64_t uartLostCharacters() const { return uart_.lostCharacters(); }
    uint64_t uartOverruns() const { return uart_.overruns(); }
    bool gp2Bit1() const { return gpio_.gp2Bit1(now_); }
    uint32_t powcon1() const { return power_.powcon1(); }
    // The core and the UART run at 10.24 MHz / 2^clockShift() (POWCON1 bits 3-4).
    unsigned clockShift() const { return power_.clockShift(); }
    void setPowcon1(uint32_t value);
    // GP2DAT bit 1 from now on, as BoardConfig gives it, but with times
    // counted from now. Throws std::invalid_argument as the constructor does.
    void setGp2Bit1(std::function<bool(double seconds)> level, bool initial,
                    std::vector<std::pair<Cycles, bool>> edges);
    // Before an analogue input's function is replaced by one that gives
    // other voltages for times already past: an ADC result not yet worked
    // out (see Adc::setDeferred) is worked out with the old one.
    void analogInputsChanging() {
        adc_.setDeferred(false);
        deferAdcResults();
    }

private:
    // Where an access to one word of the window goes: the block, and the
    // first of its registers declared there.
    struct Slot {
        RegisterBlock* block = nullptr;  // nullptr: unmapped
        size_t index = 0;
        int clocked = -1;  // the block's place in clocked_, if it has events of its own
    };
    // A device with events of its own, and its next one, recomputed only
    // when something touched it.
    struct Clocked {
        ClockedDevice* device;
        bool follows;  // device->followsOthers()
        Cycles next = kNever;
    };
    const Slot* slotAt(uint32_t word) const;  // nullptr: unmapped
    void route();
    void dispatch(const BoardEvent& event);
    void refreshNextEvents();
    void deferAdcResults();  // when nothing hears of each conversion
    void refreshNextEventOf(int clocked);
    void refreshNextEventOf(const ClockedDevice* device);
    Cycles earliestEvent() const;
    void observe(uint32_t address, unsigned width, bool write, uint32_t value);

    Warnings warnings_;
    Power power_;
    Adc adc_;
    Dac dac_;
    Timers timers_;
    Uart uart_;
    Gpio gpio_;
    Unmapped unmapped_;
    std::vector<RegisterBlock*> blocks_;
    std::vector<Clocked> clocked_;  // those of blocks_ with events, in its order
    std::vector<Slot> slots_;  // by word, from MMR_BASE up to the last declared register

    Cycles now_ = 0;
    Cycles nextEvent_ = kNever;
    bool advancing_ = false;
    std::function<void(uint8_t, Cycles)> uartSink_;
    std::function<void(const AccessEvent&)> accessObserver_;
    std::function<void(const BoardEvent&)> eventObserver_;
};

}  // namespace vostrel::board
