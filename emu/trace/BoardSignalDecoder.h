// BoardSignalDecoder.h - turns the board's bus accesses and events into the
// signals of BoardSignals.h, for any number of sinks.
//
// From the bus: ADC0CON (gain field) and T0CON (TMod flag, capture event)
// as the firmware writes and reads them, and every TxVAL read. A narrow
// access changes only the byte lanes it covers of the word the decoder
// holds, which start() takes from the board.
// From the board's events: every ADC result (with the input voltage the
// decoder samples from the same functions the board uses, at the same
// instant), DACDAT writes, timer captures, UART characters (as bytes and as
// frames on the pins) and edges of the start-up input. ADC codes come from the conversions rather than from
// ADCxDAT reads, so a result the firmware never read still shows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Board.h"
#include "BoardEvent.h"
#include "BoardSignals.h"

namespace vostrel::trace {

class BoardSignalDecoder {
public:
    using Input = std::function<double(double seconds)>;  // as BoardConfig's adcNVolts; empty = 0 V

    explicit BoardSignalDecoder(Input adc0Volts = {}, Input adc1Volts = {});

    void addSink(BoardSignalSink& sink) { sinks_.push_back(&sink); }

    // Takes the board's state now (registers, inputs, the start-up input)
    // and passes it to the sinks, so a trace begins with the right values
    // even when it starts late in a run.
    void start(const board::Board& board);

    void onAccess(const board::AccessEvent& access);
    void onEvent(const board::BoardEvent& event);

private:
    double sample(unsigned adc, Cycles t) const;
    static uint32_t merged(uint32_t held, const board::AccessEvent& access);
    template <typename Call>
    void each(Call call) {
        for (BoardSignalSink* sink : sinks_) call(*sink);
    }

    Input inputs_[2];
    std::vector<BoardSignalSink*> sinks_;
    uint32_t adc0con_ = 0;
    uint32_t t0con_ = 0;
    uint32_t timerValue_[4] = {0, 0, 0, 0};
};

}  // namespace vostrel::trace
