// BoardTrace.h - the board's VCD trace: analog inputs, ADC results, the
// ADC0 gain field, the DAC, timer 0's control fields, timer counts and
// captures, UART characters and the start-up input.
//
// Scopes and signals (vectors as unsigned bits; ADC codes are 24-bit two's
// complement, shown signed in GTKWave with Data Format > Signed Decimal):
//   board.adc    adc0_in adc1_in (real, V), adc0_code adc1_code [23:0],
//                adc0_new adc1_new (event), adc0_overrange adc1_overrange,
//                adc0_gain [3:0] (ADC0CON bits 0-3)
//   board.dac    dacdat [31:0], dac_out (real, V)
//   board.timer  t0_tmod_flag (T0CON bit 8), t0_cap_event [5:0] (bits 12-17),
//                t0_count..t3_count [31:0], t0_captured t3_captured (event),
//                t0_cap t3_cap [31:0]
//   board.uart   tx [7:0] with tx_done (event), rx [7:0] with rx_landed
//                (event), rx_read [7:0] with rx_read_done (event)
//   board.gpio   gp2_bit1
// Characters pair with an event so that the same byte twice still shows.
// Times are core clock cycles written exactly at a 10 fs time scale (see
// CycleTime.h).
#pragma once

#include <ostream>
#include <string>

#include "BoardSignals.h"
#include "VcdWriter.h"

namespace vostrel::trace {

struct BoardTraceOptions {
    DacTransfer dacVolts = linearDac();  // pass board::Dac::levelFor
};

class BoardTrace final : public BoardSignalSink {
public:
    using Options = BoardTraceOptions;

    explicit BoardTrace(std::ostream& out, Options options = {});

    void analogInput(Cycles t, unsigned adc, double volts) override;
    void adcResult(Cycles t, unsigned adc, int32_t code, bool overrange) override;
    void gainField(Cycles t, unsigned field) override;
    void dacData(Cycles t, uint32_t dacdat) override;
    void timer0Control(Cycles t, bool flag, unsigned captureEvent) override;
    void timerCount(Cycles t, unsigned timer, uint32_t value) override;
    void timerCaptured(Cycles t, unsigned timer, uint32_t value) override;
    void uartSent(Cycles t, uint8_t byte) override;
    void uartReceived(Cycles t, uint8_t byte) override;
    void uartRead(Cycles t, uint8_t byte) override;
    void startInput(Cycles t, bool level) override;

    // Ends the trace at `end` and flushes. Throws std::runtime_error when the
    // stream failed or the run outgrew the time scale (see error()).
    void finish(Cycles end);
    // Empty while all is well.
    const std::string& error() const { return error_.empty() ? vcd_.error() : error_; }

private:
    using Signal = VcdWriter::Signal;
    uint64_t ticks(Cycles t);

    Options options_;
    VcdWriter vcd_;
    std::string error_;

    Signal adcIn_[2], adcCode_[2], adcNew_[2], adcOverrange_[2], gain_;
    Signal dacdat_, dacOut_;
    Signal tmodFlag_, capEvent_, count_[4], captured_[2], capture_[2];
    Signal tx_, txDone_, rx_, rxLanded_, rxRead_, rxReadDone_;
    Signal gp2Bit1_;
};

}  // namespace vostrel::trace
