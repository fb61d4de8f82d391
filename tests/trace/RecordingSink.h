// RecordingSink.h - a sink that writes down each call as a line of text,
// so a test can compare what the decoder passed on.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "BoardSignals.h"

namespace vostrel::trace::test {

// All calls go into one list in the order they arrive, so a test checks the order between
// different signals as well as their values. For example, dacData(120, 16) adds "dac 0x00000010
// @120".
class RecordingSink final : public BoardSignalSink {
public:
    std::vector<std::string> calls;

    void analogInput(Cycles t, unsigned adc, double v) override { add(t, "input%u %.6f", adc, v); }
    void adcResult(Cycles t, unsigned adc, int32_t code, bool over) override {
        add(t, "result%u %d%s", adc, code, over ? " over" : "");
    }
    void gainField(Cycles t, unsigned f) override { add(t, "gain %u", f); }
    void dacData(Cycles t, uint32_t d) override { add(t, "dac 0x%08x", d); }
    // The bool is promoted to int when it passes through the variable arguments, so %d is the
    // right format for it; the same holds for the bytes printed with %c.
    void timer0Control(Cycles t, bool flag, unsigned e) override { add(t, "t0con flag %d event 0x%02x", flag, e); }
    void timerCount(Cycles t, unsigned i, uint32_t v) override { add(t, "t%uval 0x%08x", i, v); }
    void timerCaptured(Cycles t, unsigned i, uint32_t v) override { add(t, "t%ucap 0x%08x", i, v); }
    void uartSent(Cycles t, uint8_t b) override { add(t, "sent %c", b); }
    void uartReceived(Cycles t, uint8_t b) override { add(t, "landed %c", b); }
    void uartRead(Cycles t, uint8_t b) override { add(t, "read %c", b); }
    void startInput(Cycles t, bool level) override { add(t, "gp2 %d", level); }

private:
    template <typename... Args>
    void add(Cycles t, const char* format, Args... args) {
        // snprintf cuts text that does not fit in the 96 bytes. The time is appended afterwards,
        // so it is kept whole even then.
        char text[96];
        std::snprintf(text, sizeof text, format, args...);
        calls.push_back(std::string(text) + " @" + std::to_string(t));
    }
};

}  // namespace vostrel::trace::test
