#include "Uart.h"

#include <algorithm>

#include "ioVostrel.h"

namespace vostrel::board {
namespace {
// COMCON0
constexpr uint32_t kLineFormat = 0x3F;  // bits 0-5, read as UartLine.h tells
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

// COMCON0 bit 7 (divisor access) turns COMTX/COMRX into COMDIV0 and
// COMIEN0 into COMDIV1. COMDIV2 (the fractional divider) is held but the pace
// ignores it; COMCON0 bit 6 (break), COMCON1 and COMIEN0 are held and do
// nothing. No modem lines are modelled (COMSTA1) and no interrupt is raised
// (COMIID0).
std::span<const Register<Uart>> Uart::declaration() {
    using enum Access;
    static constexpr Register<Uart> kRegisters[] = {
        {.name = "COMTX", .offset = Z_COMTX, .access = WriteOnly, .present = &Uart::dataAccess,
         .write = &Uart::writeTx},
        {.name = "COMRX", .offset = Z_COMRX, .access = ReadOnly, .present = &Uart::dataAccess, .peek = &Uart::rxOf,
         .read = &Uart::readRx, .readIsQuiet = &Uart::rxReadIsQuiet, .nextChange = &Uart::untilNextEvent},
        {.name = "COMDIV0", .offset = Z_COMDIV0, .present = &Uart::divisorAccess, .peek = &Uart::div0Of,
         .write = &Uart::writeDiv0},
        {.name = "COMIEN0", .offset = Z_COMIEN0, .present = &Uart::dataAccess},
        {.name = "COMDIV1", .offset = Z_COMDIV1, .present = &Uart::divisorAccess, .peek = &Uart::div1Of,
         .write = &Uart::writeDiv1},
        {.name = "COMIID0", .offset = Z_COMIID0, .access = ReadOnly, .reset = kNoInterruptPending},
        {.name = "COMCON0", .offset = Z_COMCON0, .peek = &Uart::con0Of, .write = &Uart::writeCon0},
        {.name = "COMCON1", .offset = Z_COMCON1},
        {.name = "COMSTA0", .offset = Z_COMSTA0, .access = ReadOnly, .reset = kHoldingEmpty | kTransmitterIdle,
         .peek = &Uart::statusOf, .read = &Uart::readStatus, .readIsQuiet = &Uart::statusReadIsQuiet,
         .nextChange = &Uart::statusNextChange},
        {.name = "COMSTA1", .offset = Z_COMSTA1, .access = ReadOnly},
        {.name = "COMSCR", .offset = Z_COMSCR},
        {.name = "COMDIV2", .offset = Z_COMDIV2},
    };
    return kRegisters;
}

Uart::Uart(const Power& power, Warnings& warnings, EventSink emit)
    : DeclaredBlock(declaration(), warnings), power_(power), emit_(std::move(emit)) {}

bool Uart::divisorAccess() const { return con0_ & kDivisorAccess; }

uint32_t Uart::divisor() const { return div0_ | (uint32_t{div1_} << 8); }

uint8_t Uart::lineFormat() const { return static_cast<uint8_t>(con0_ & kLineFormat); }

// Start bit, 5 to 8 data bits, a parity bit if enabled, 1 or 2 stop bits.
uint32_t Uart::bitsPerCharacter() const { return frameBits(uartFormat(con0_)); }

uint8_t Uart::dataMask() const { return static_cast<uint8_t>((1u << uartFormat(con0_).dataBits) - 1); }

// A bit lasts 32 x divisor periods of the UART clock, which is 10.24 MHz
// divided by POWCON1's clock division (the driver shifts the divisor down by
// the same amount, so the line rate stays). A divisor of 0 counts as 65 536.
Cycles Uart::bitCycles() const {
    const Cycles div = divisor() == 0 ? kDivisorZeroMeans : divisor();
    return (kClocksPerBit * div) << power_.clockShift();
}

Cycles Uart::characterCycles() const { return bitsPerCharacter() * bitCycles(); }

Uart::Outgoing Uart::outgoing(uint8_t byte, Cycles now) const {
    return {byte, later(now, characterCycles()), lineFormat(), bitCycles()};
}

// Received characters cross the line in the format in force as they
// complete.
void Uart::emitCharacter(EventKind kind, uint8_t byte, Cycles at) {
    emit_({at, kind, 0, byte, false, lineFormat(), bitCycles()});
}

uint32_t Uart::status() const {
    uint32_t sta = 0;
    if (!fifo_.empty()) sta |= kDataReady;
    if (overrun_) sta |= kOverrun;
    if (!holding_) sta |= kHoldingEmpty;
    if (!holding_ && !shifting_) sta |= kTransmitterIdle;
    return sta;
}

// A COMRX read takes the oldest character from the FIFO; with the FIFO
// empty it reads 0. A character held back by a full FIFO lands at once in
// the place the read made.
uint32_t Uart::readRx(unsigned /*unit*/, Cycles now) {
    if (fifo_.empty()) return 0;
    const uint8_t byte = fifo_.front();
    fifo_.pop_front();
    emit_({now, EventKind::UartRead, 0, byte, false});
    landDue(now);
    return byte;
}

// A COMSTA0 read clears the overrun bit it shows.
uint32_t Uart::readStatus(unsigned /*unit*/, Cycles /*now*/) {
    const uint32_t sta = status();
    overrun_ = false;
    return sta;
}

void Uart::writeTx(unsigned /*unit*/, uint32_t value, Cycles now) { startSending(static_cast<uint8_t>(value & dataMask()), now); }

// A character written while one goes out waits in the holding register and
// follows straight after it; one written while the holding register is full
// is lost, with a warning. A character keeps the pace it started with.
void Uart::startSending(uint8_t byte, Cycles now) {
    if (!shifting_) {
        if (divisor() == 0)
            warnings_.once("uart:divisor0", "cycle " + std::to_string(now) +
                                                ": UART sends with divisor 0, taken as 65536 (reported once)");
        shifting_ = outgoing(byte, now);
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
        emitCharacter(EventKind::UartOverrun, static_cast<uint8_t>(next.byte & dataMask()), at);
    }
}

void Uart::land(uint8_t byte, Cycles at) {
    byte &= dataMask();
    fifo_.push_back(byte);
    lastLanding_ = at;
    emitCharacter(EventKind::UartLanded, byte, at);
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
        const Outgoing sent = *shifting_;
        shifting_.reset();
        if (holding_) {
            const uint8_t next = *holding_;
            holding_.reset();
            shifting_ = outgoing(next, t);
        }
        emit_({t, EventKind::UartSent, 0, sent.byte, false, sent.format, sent.bitCycles});
    }
    landDue(t);
}

// A set overrun bit goes at the next COMSTA0 read; a character that lands
// changes the register too.
Cycles Uart::statusNextChange(unsigned /*unit*/, Cycles now) const { return overrun_ ? now : nextEvent(); }

}  // namespace vostrel::board
