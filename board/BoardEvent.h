// BoardEvent.h - what happens inside the board between bus accesses: the
// events that timers capture on and that traces record.
#pragma once

#include <cstdint>
#include <functional>

#include "Time.h"

namespace vostrel::board {

enum class EventKind : uint8_t {
    AdcConversion,  // unit: the ADC (0, 1); value: its code, sign-extended; overrange
    UartSent,       // value: the character; time: its last stop bit left the line
    UartLanded,     // value: a received character that entered the receive FIFO
    UartRead,       // value: the character a COMRX read took from the FIFO
    UartOverrun,    // value: a received character lost to an overrun; time: its stop bit ended
    Gp2Bit1Edge,    // value: the new level of GP2DAT bit 1 (scripted edges only)
    DacWrite,       // value: what DACDAT was written with
    TimerCapture,   // unit: the timer (0, 3); value: the TxVAL it latched
};

struct BoardEvent {
    Cycles time = 0;
    EventKind kind = EventKind::AdcConversion;
    unsigned unit = 0;
    uint32_t value = 0;
    bool overrange = false;
    // A character on the line (UartSent, UartLanded, UartOverrun): COMCON0's
    // format bits it crossed the line in, and the time of one of its bits.
    uint8_t lineFormat = 0;
    Cycles bitCycles = 0;
};

const char* eventKindName(EventKind kind);

using EventSink = std::function<void(const BoardEvent&)>;

}  // namespace vostrel::board
