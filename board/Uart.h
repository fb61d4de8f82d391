// Uart.h - the UART at the pace of its line: divisor and character format
// from the registers, a transmit holding register in front of the shift
// register, and a receiver that either loses what the chip loses or, for a
// person typing, holds input back until the firmware has room for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "BoardEvent.h"
#include "Power.h"
#include "ClockedDevice.h"
#include "DeclaredBlock.h"
#include "UartLine.h"
#include "UartRx.h"
#include "Time.h"
#include "Warnings.h"

namespace vostrel::board {

class Uart final : public DeclaredBlock<Uart>, public ClockedDevice {
public:
    static constexpr size_t kRxFifoDepth = 16;
    // The longest character: 12 bits at divisor 65536 and the slowest clock.
    static constexpr Cycles kLongestCharacterCycles = Cycles{12} * 32 * 65536 << 3;

    Uart(const Power& power, Warnings& warnings, EventSink emit);

    // The next character to finish going out or to land in the FIFO.
    Cycles nextEvent() const override;
    void fire(Cycles t) override;

    // A character from the host, complete on the line at `when` (>= now).
    void receive(uint8_t byte, Cycles when, Cycles now, UartRx rx);

    bool divisorAccess() const;
    uint32_t divisor() const;  // as the registers hold it (0 to 65535)
    uint32_t bitsPerCharacter() const;
    Cycles bitCycles() const;
    Cycles characterCycles() const;
    bool transmitting() const { return shifting_.has_value(); }
    size_t rxFifoCount() const { return fifo_.size(); }
    size_t pendingInput() const { return pending_.size(); }
    uint64_t lostCharacters() const { return lost_; }
    uint64_t overruns() const { return overruns_; }  // received characters lost

private:
    struct Outgoing {
        uint8_t byte;
        Cycles doneAt;
        uint8_t format;  // the line format it started with
        Cycles bitCycles;
    };
    struct Incoming {
        uint8_t byte;
        Cycles when;
        UartRx rx;
    };

    friend class DeclaredBlock<Uart>;
    static std::span<const Register<Uart>> declaration();
    void written(Cycles now) { landDue(now); }  // a faster format may have made a waiting character due
    bool dataAccess() const { return !divisorAccess(); }
    void writeTx(unsigned, uint32_t value, Cycles now);
    uint32_t rxOf(unsigned, Cycles) const { return fifo_.empty() ? 0 : fifo_.front(); }
    uint32_t readRx(unsigned, Cycles now);
    bool rxReadIsQuiet(unsigned) const { return fifo_.empty(); }
    uint32_t div0Of(unsigned, Cycles) const { return div0_; }
    void writeDiv0(unsigned, uint32_t value, Cycles) { div0_ = static_cast<uint8_t>(value); }
    uint32_t div1Of(unsigned, Cycles) const { return div1_; }
    void writeDiv1(unsigned, uint32_t value, Cycles) { div1_ = static_cast<uint8_t>(value); }
    uint32_t con0Of(unsigned, Cycles) const { return con0_; }
    void writeCon0(unsigned, uint32_t value, Cycles) { con0_ = value & 0xFF; }
    uint32_t statusOf(unsigned, Cycles) const { return status(); }
    uint32_t readStatus(unsigned, Cycles now);
    bool statusReadIsQuiet(unsigned) const { return !overrun_; }
    Cycles statusNextChange(unsigned, Cycles now) const;
    Cycles untilNextEvent(unsigned, Cycles) const { return nextEvent(); }

    uint32_t status() const;
    uint8_t dataMask() const;
    uint8_t lineFormat() const;
    Outgoing outgoing(uint8_t byte, Cycles now) const;
    void startSending(uint8_t byte, Cycles now);
    void emitCharacter(EventKind kind, uint8_t byte, Cycles at);
    Cycles landingTime(const Incoming& next) const;
    void landDue(Cycles now);
    void land(uint8_t byte, Cycles at);

    const Power& power_;
    EventSink emit_;
    uint32_t con0_ = 0;
    uint8_t div0_ = 0, div1_ = 0;
    std::optional<Outgoing> shifting_;
    std::optional<uint8_t> holding_;
    std::deque<uint8_t> fifo_;
    std::deque<Incoming> pending_;
    std::optional<Cycles> lastLanding_;
    uint64_t lost_ = 0;
    bool overrun_ = false;  // COMSTA0's overrun bit, until COMSTA0 is read
    uint64_t overruns_ = 0;
};

}  // namespace vostrel::board
