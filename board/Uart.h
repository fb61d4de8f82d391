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
#include "RegisterBlock.h"
#include "UartRx.h"
#include "Time.h"
#include "Warnings.h"

namespace vostrel::board {

class Uart final : public RegisterBlock {
public:
    static constexpr size_t kRxFifoDepth = 16;

    Uart(const Power& power, Warnings& warnings, EventSink emit);

    bool has(uint32_t offset) const override;
    uint32_t read(uint32_t offset, Cycles now) override;
    uint32_t peek(uint32_t offset, Cycles now) const override;
    void write(uint32_t offset, uint32_t value, Cycles now) override;
    Cycles nextChangeOf(uint32_t offset, Cycles now) const override;
    bool readChangesNothing(uint32_t offset, Cycles now) const override;

    // The next character to finish going out or to land in the FIFO.
    Cycles nextEvent() const;
    void fire(Cycles t);

    // A character from the host, complete on the line at `when` (>= now).
    void receive(uint8_t byte, Cycles when, Cycles now, UartRx rx);

    bool divisorAccess() const;
    uint32_t divisor() const;  // as the registers hold it (0 to 65535)
    uint32_t bitsPerCharacter() const;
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
    };
    struct Incoming {
        uint8_t byte;
        Cycles when;
        UartRx rx;
    };

    uint32_t status() const;
    uint8_t dataMask() const;
    void startSending(uint8_t byte, Cycles now);
    Cycles landingTime(const Incoming& next) const;
    void landDue(Cycles now);
    void land(uint8_t byte, Cycles at);

    const Power& power_;
    Warnings& warnings_;
    EventSink emit_;
    uint32_t con0_ = 0, con1_ = 0, ien0_ = 0, scratch_ = 0, div2_ = 0;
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
