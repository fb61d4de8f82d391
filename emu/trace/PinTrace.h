// PinTrace.h - the board's pins as a logic analyser sees them: the UART's
// TxD and RxD and GP2's start-up input, as 1-bit wires in a VCD at 1 ns that
// sigrok's VCD input and its UART decoder (and PulseView) read.
//
// Scope `pins`: txd, rxd (idle high; start bit, data bits least significant
// first, parity, stop bits, at the divisor and format the character crossed
// the line in) and gp2_1 (GP2DAT bit 1, the input the firmware polls at
// start-up; it drives no GPIO output).
//
// The board's own trace (BoardTrace) keeps core cycles exactly at 10 fs; a
// logic analyser samples a VCD at its time scale, where a few seconds at
// 10 fs are 10^14 samples. Here each edge lies at its cycle's nearest
// nanosecond, within half a nanosecond of a bit of 100 us.
//
// A character is told when its last stop bit has gone, so its edges lie up
// to one character time in the past. The trace holds edges back until no
// character still to come can reach before them (Uart's longest character,
// or the end of the last one on each pin), then writes them, the start-up
// input's with them, in time order. A character still on its way when the
// run ends is not in the trace, as it is not in the UART's output.
#pragma once

#include <deque>
#include <ostream>
#include <string>

#include "BoardSignals.h"
#include "VcdWriter.h"

namespace vostrel::trace {

class PinTrace final : public BoardSignalSink {
public:
    explicit PinTrace(std::ostream& out);

    void uartOnPin(Cycles end, UartPin pin, const UartCharacter& character) override;
    void startInput(Cycles t, bool level) override;

    // Writes every edge held back, ends the trace at `end` and flushes.
    // Throws std::runtime_error when the stream failed or the run outgrew
    // the time scale (see error()).
    void finish(Cycles end);
    const std::string& error() const { return error_.empty() ? vcd_.error() : error_; }

private:
    using Signal = VcdWriter::Signal;
    struct Edge {
        Cycles at;
        bool level;
    };
    struct Line {
        Signal signal;
        std::deque<Edge> held;  // in time order
        Cycles clearFrom = 0;   // no character to come starts before this
    };

    uint64_t nanoseconds(Cycles t);
    void writeUntil(Cycles before);

    VcdWriter vcd_;
    std::string error_;
    void hold(Line& line, Cycles at, bool level);

    Line lines_[3];  // TxD, RxD, GP2DAT bit 1
    Cycles now_ = 0;
};

}  // namespace vostrel::trace
