// ClientFeed.h - what one page has still to be sent, bounded however slow
// the page is: the UART output (the newest 64 KiB; older bytes are given up
// and counted), the plot's samples (the newest ones), the latest state only,
// and a few notices. The board never waits for a page: it adds here and
// goes on, and the page's connection takes one message whenever it is ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace vostrel::web {

// One point of the live plot.
struct Sample {
    double seconds = 0;  // simulated time
    double adc0 = 0;     // ADC0's input, volts
    double reading = 0;  // the demonstration's last reported reading, volts (NaN before the first, and for other firmware)
    double dac = 0;      // the DAC's output, volts
    unsigned gain = 0;   // ADC0CON's gain field
    double adc1 = 0;     // ADC1's input, volts
};

class ClientFeed {
public:
    static constexpr size_t kUartLimit = size_t{64} * 1024;
    static constexpr size_t kSampleLimit = 1000;
    static constexpr size_t kNoticeLimit = 16;

    void uart(std::string_view bytes);
    void sample(const Sample& sample);
    void state(std::string json) { state_ = std::move(json); }  // a JSON object, replacing the last
    void notice(std::string_view text);
    // The board started again: what is pending belongs to the old run.
    void reset();

    bool pending() const { return reset_ || !uart_.empty() || !samples_.empty() || !state_.empty() || !notices_.empty(); }
    // One JSON message with everything pending, which is then no longer.
    std::string take();

    uint64_t uartDropped() const { return uartDropped_; }
    uint64_t samplesDropped() const { return samplesDropped_; }
    size_t pendingBytes() const { return uart_.size(); }
    size_t pendingSamples() const { return samples_.size(); }

private:
    bool reset_ = false;
    std::string uart_;
    uint64_t uartDropped_ = 0;  // since the last message
    std::deque<Sample> samples_;
    uint64_t samplesDropped_ = 0;
    std::string state_;
    std::deque<std::string> notices_;
};

}  // namespace vostrel::web
