/*
 * Gathers what one page has yet to receive and turns it into a single JSON message. The adding
 * methods drop the oldest entries at their limits, so memory stays bounded between messages.
 * take() writes everything out and empties the feed, drop counts included.
 */
#include "ClientFeed.h"

#include "Json.h"

namespace vostrel::web {

void ClientFeed::uart(std::string_view bytes) {
    if (bytes.size() >= kUartLimit) {
        // The new bytes alone fill the buffer, so all held bytes go too: 100 held and 70000 new
        // count 100 + 70000 - 65536 = 4564 dropped.
        uartDropped_ += uart_.size() + bytes.size() - kUartLimit;
        uart_.assign(bytes.substr(bytes.size() - kUartLimit));
        return;
    }
    const size_t total = uart_.size() + bytes.size();
    if (total > kUartLimit) {
        const size_t drop = total - kUartLimit;
        uart_.erase(0, drop);
        uartDropped_ += drop;
    }
    uart_.append(bytes);
}

void ClientFeed::sample(const Sample& sample) {
    if (samples_.size() == kSampleLimit) {
        samples_.pop_front();
        ++samplesDropped_;
    }
    samples_.push_back(sample);
}

void ClientFeed::notice(std::string_view text) {
    if (notices_.size() == kNoticeLimit) notices_.pop_front();
    notices_.emplace_back(text.substr(0, 200));
}

// Pending notices and state stay. The flag goes out with the next message, ahead of the new run's
// data.
void ClientFeed::reset() {
    reset_ = true;
    uart_.clear();
    samples_.clear();
}

std::string ClientFeed::take() {
    std::string out = "{\"reset\":";
    out += reset_ ? "true" : "false";
    out += ",\"uart\":";
    appendJsonString(out, uart_);
    out += ",\"uartDropped\":" + std::to_string(uartDropped_);
    out += ",\"samples\":[";
    bool first = true;
    for (const Sample& s : samples_) {
        out += first ? "[" : ",[";
        first = false;
        appendJsonNumber(out, s.seconds);
        out += ',';
        appendJsonNumber(out, s.adc0);
        out += ',';
        appendJsonNumber(out, s.reading);
        out += ',';
        appendJsonNumber(out, s.dac);
        out += ',' + std::to_string(s.gain) + ',';
        appendJsonNumber(out, s.adc1);
        out += ']';
    }
    out += "],\"notices\":[";
    first = true;
    for (const std::string& notice : notices_) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, notice);
    }
    out += "],\"state\":";
    // Inserted unquoted, as it is already a JSON object.
    out += state_.empty() ? "null" : state_;
    out += '}';
    reset_ = false;
    uart_.clear();
    uartDropped_ = 0;
    samples_.clear();
    samplesDropped_ = 0;
    state_.clear();
    notices_.clear();
    return out;
}

}  // namespace vostrel::web
