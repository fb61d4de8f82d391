#include "Uart.h"

#include <algorithm>

#include "RegisterWarnings.h"
#include "ioVostrel.h"

namespace vostrel::board {
namespace {
// COMCON0
constexpr uint32_t kWordLengthBits = 0x3;  // bits 0-1: 5 + value data bits
constexpr uint32_t kTwoStopBits = 1u << 2;
constexpr uint32_t kParity = 1u << 3;
constexpr uint32_t kDivisorAccess = 1u << 7;

// COMSTA0
constexpr uint32_t kDataReady = 1u << 0;        // a received character waits
constexpr uint32_t kOverrun = 1u << 1;          // a character was lost since COMSTA0 was last read
constexpr uint32_t kHoldingEmpty = 1u << 5;     // the holding register can take one
constexpr uint32_t kTransmitterIdle = 1u << 6;  // nothing held and nothing going out

constexpr uint32_t kNoInterruptPending = 0x01;  // COMIID0: the board raises none
constexpr Cycles kClocksPerBit = 32;            // the divisor counts 32nds of a bit
constexpr uint32_t kDivisorZeroMeans = 65536;
}  // namespace

Uart::Uart(const Power& power, Warnings& warnings, EventSink emit)
    : power_(power), warnings_(warnings), emit_(std::move(emit)) {}

bool Uart::has(uint32_t offset) const {
    switch (offset) {
    case Z_COMTX: case Z_COMIEN0: case Z_COMIID0: case Z_COMCON0: case Z_COMCON1:
    case Z_COMSTA0: case Z_COMSTA1: case Z_COMSCR: case Z_COMDIV2:
        return true;
    default:
        return false;
    }
}

bool Uart::divisorAccess() const { return con0_ & kDivisorAccess; }

uint32_t Uart::divisor() const { return div0_ | (uint32_t{div1_} << 8); }

// Start bit, 5 to 8 data bits, a parity bit if enabled, 1 or 2 stop bits.
uint32_t Uart::bitsPerCharacter() const {
    return 1 + 5 + (con0_ & kWordLengthBits) + ((con0_ & kParity) ? 1 : 0) + ((con0_ & kTwoStopBits) ? 2 : 1);
}

uint8_t Uart::dataMask() const { return static_cast<uint8_t>((1u << (5 + (con0_ & kWordLengthBits))) - 1); }

// A bit lasts 32 x divisor periods of the UART clock, which is 10.24 MHz
// divided by POWCON1's clock division (the driver shifts the divisor down by
// the same amount, so the line rate stays). A divisor of 0 counts as 65 536.
Cycles Uart::characterCycles() const {
    const Cycles div = divisor() == 0 ? kDivisorZeroMeans : divisor();
    return (bitsPerCharacter() * kClocksPerBit * div) << power_.clockShift();
}

uint32_t Uart::status() const {
    uint32_t sta = 0;
    if (!fifo_.empty()) sta |= kDataReady;
    if (overrun_) sta |= kOverrun;
    if (!holding_) sta |= kHoldingEmpty;
    if (!holding_ && !shifting_) sta |= kTransmitterIdle;
    return sta;
}

uint32_t Uart::peek(uint32_t offset, Cycles /*now*/) const {
    switch (offset) {
    case Z_COMTX: return divisorAccess() ? div0_ : (fifo_.empty() ? 0 : fifo_.front());
    case Z_COMIEN0: return divisorAccess() ? div1_ : ien0_;
    case Z_COMIID0: return kNoInterruptPending;
    case Z_COMCON0: return con0_;
    case Z_COMCON1: return con1_;
    case Z_COMSTA0: return status();
    case Z_COMSTA1: return 0;  // no modem lines are modelled
    case Z_COMSCR: return scratch_;
    case Z_COMDIV2: return div2_;
    default: return 0;
    }
}

// A COMRX read takes the oldest character from the FIFO; with the FIFO
// empty it reads 0. A character held back by a full FIFO lands at once in
// the place the read made. A COMSTA0 read clears the overrun bit it shows.
uint32_t Uart::read(uint32_t offset, Cycles now) {
    if (offset == Z_COMSTA0) {
        const uint32_t sta = status();
        overrun_ = false;
        return sta;
    }
    if (offset != Z_COMTX || divisorAccess() || fifo_.empty()) return peek(offset, now);
    const uint8_t byte = fifo_.front();
    fifo_.pop_front();
    emit_({now, EventKind::UartRead, 0, byte, false});
    landDue(now);
    return byte;
}

// COMDIV2 (the fractional divider) is held but the pace ignores it; COMCON0
// bit 6 (break), COMCON1 and COMIEN0 are held and do nothing.
void Uart::write(uint32_t offset, uint32_t value, Cycles now) {
    switch (offset) {
    case Z_COMTX:
        if (divisorAccess()) div0_ = static_cast<uint8_t>(value);
        else startSending(static_cast<uint8_t>(value & dataMask()), now);
        break;
    case Z_COMIEN0:
        if (divisorAccess()) div1_ = static_cast<uint8_t>(value);
        else ien0_ = value;
        break;
    case Z_COMCON0: con0_ = value & 0xFF; break;
    case Z_COMCON1: con1_ = value; break;
    case Z_COMSCR: scratch_ = value; break;
    case Z_COMDIV2: div2_ = value; break;
    default: warnReadOnlyWrite(warnings_, MMR_BASE + offset, now); break;
    }
    landDue(now);  // a faster format may have made a waiting character due
}

// A character written while one goes out waits in the holding register and
// follows straight after it; one written while the holding register is full
// is lost, with a warning. A character keeps the pace it started with.
void Uart::startSending(uint8_t byte, Cycles now) {
    if (!shifting_) {
        if (divisor() == 0)
            warnings_.once("uart:divisor0", "cycle " + std::to_string(now) +
                                                ": UART sends with divisor 0, taken as 65536 (reported once)");
        shifting_ = Outgoing{byte, later(now, characterCycles())};
    } else if (!holding_) {
        holding_ = byte;
    } else {
        ++lost_;
        warnings_.once("uart:lost", "cycle " + std::to_string(now) +
                                        ": COMTX written while a character goes out and another waits; "
                                        "the character is lost (reported once)");
    }
}

// Received characters land in the order given, each no sooner than its own
// time and one character time (at the present format) after the one before.
Cycles Uart::landingTime(const Incoming& next) const {
    return lastLanding_ ? std::max(next.when, later(*lastLanding_, characterCycles())) : next.when;
}

// The receiver keeps the data bits of the format in force when a character
// lands. A held character lands when there is room (at `now`, the read that
// made it); a line character at its own time, into COMRX if nothing waits
// there, else it is lost and the character that waits is kept.
void Uart::landDue(Cycles now) {
    while (!pending_.empty()) {
        const Incoming next = pending_.front();
        const Cycles at = landingTime(next);
        if (at > now) break;
        if (next.rx == UartRx::Hold) {
            if (fifo_.size() >= kRxFifoDepth) break;
            pending_.pop_front();
            land(next.byte, now);
            continue;
        }
        pending_.pop_front();
        if (fifo_.empty()) {
            land(next.byte, at);
            continue;
        }
        // No warning: the chip itself reports this, in COMSTA0; the run's
        // report counts them.
        lastLanding_ = at;
        overrun_ = true;
        ++overruns_;
    }
}

void Uart::land(uint8_t byte, Cycles at) {
    byte &= dataMask();
    fifo_.push_back(byte);
    lastLanding_ = at;
    emit_({at, EventKind::UartLanded, 0, byte, false});
}

void Uart::receive(uint8_t byte, Cycles when, Cycles now, UartRx rx) {
    pending_.push_back({byte, std::max(when, now), rx});
    landDue(now);
}

// A line character completes whether or not the receiver has room; a held
// one only moves when there is room.
Cycles Uart::nextEvent() const {
    Cycles next = shifting_ ? shifting_->doneAt : kNever;
    if (!pending_.empty() && (pending_.front().rx == UartRx::Line || fifo_.size() < kRxFifoDepth))
        next = std::min(next, landingTime(pending_.front()));
    return next;
}

void Uart::fire(Cycles t) {
    if (shifting_ && shifting_->doneAt <= t) {
        const uint8_t sent = shifting_->byte;
        shifting_.reset();
        if (holding_) {
            const uint8_t next = *holding_;
            holding_.reset();
            shifting_ = Outgoing{next, later(t, characterCycles())};
        }
        emit_({t, EventKind::UartSent, 0, sent, false});
    }
    landDue(t);
}

// A COMRX read takes a waiting character, a COMSTA0 read a set overrun bit;
// a character that lands (nextChangeOf covers it) changes both.
bool Uart::readChangesNothing(uint32_t offset, Cycles /*now*/) const {
    if (offset == Z_COMSTA0) return !overrun_;
    if (offset == Z_COMTX) return divisorAccess() || fifo_.empty();
    return true;
}

// A set overrun bit goes at the next COMSTA0 read.
Cycles Uart::nextChangeOf(uint32_t offset, Cycles now) const {
    if (offset == Z_COMSTA0 && overrun_) return now;
    if (offset == Z_COMSTA0 || (offset == Z_COMTX && !divisorAccess())) return nextEvent();
    return kNever;
}

}  // namespace vostrel::board
