// SvgPlot.h - a picture of a run: ADC0's input against the normalised
// reading and the DAC output, with the gain field below on the same time
// axis. A self-contained SVG (no scripts, no external fonts or images).
//
// Top panel, in volts: the input ADC0 sampled for each result (a line), the
// reading the firmware wrote to DACDAT (dots, or a thin line when there are
// too many to tell apart) and the DAC's output (a step line, as the DAC
// holds its level). Bottom panel: ADC0CON's gain field as a step plot.
// Memory and file size stay bounded however long the run: see
// DecimatedSeries.h.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "BoardSignals.h"
#include "DecimatedSeries.h"

namespace vostrel::trace {

struct SvgPlotOptions {
    DacTransfer dacVolts = linearDac();  // pass board::Dac::levelFor
    double readingVoltsPerCount = kReadingVoltsPerCount;
    std::string title = "ADC0 input, normalised reading and DAC output";
    int width = 1100;  // pixels, at least 400 x 300
    int height = 680;
};

class SvgPlot final : public BoardSignalSink {
public:
    using Options = SvgPlotOptions;

    explicit SvgPlot(Options options = {});

    void analogInput(Cycles t, unsigned adc, double volts) override;
    void adcResult(Cycles t, unsigned adc, int32_t code, bool overrange) override;
    void gainField(Cycles t, unsigned field) override;
    // A DACDAT value sets the DAC output; once ADC0 has a result it is also
    // a reading (before that it is the register's start value).
    void dacData(Cycles t, uint32_t dacdat) override;

    // The picture of the run from time 0 to `end`. Throws std::runtime_error
    // if the stream fails.
    void write(std::ostream& out, Cycles end) const;

    const DecimatedSeries& input() const { return input_; }
    const DecimatedSeries& reading() const { return reading_; }
    const DecimatedSeries& dacOutput() const { return dac_; }
    const DecimatedSeries& gain() const { return gain_; }

private:
    Options options_;
    DecimatedSeries input_, reading_, dac_, gain_;
    uint64_t adc0Results_ = 0;
};

}  // namespace vostrel::trace
