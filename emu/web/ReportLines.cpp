/*
 * Assembles UART bytes, which may arrive split anywhere, into lines and reads a voltage and gain
 * from those that carry them. State is kept between calls to add(), and a line counts only once
 * its newline arrives.
 */
#include "ReportLines.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vostrel::web {
namespace {

// Takes the next word off the front of `text`, skipping spaces; empty when none is left.
std::string_view word(std::string_view& text) {
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const size_t end = std::min(text.find(' '), text.size());
    const std::string_view result = text.substr(0, end);
    text.remove_prefix(end);
    return result;
}

}  // namespace

std::optional<Report> parseReport(std::string_view line) {
    const size_t at = line.find("ADC0 ");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + 5);
    const std::string_view raw = word(rest), volts = word(rest), gain = word(rest);
    // Exactly three words must follow: "ADC0 00800000 1.250000000 3" gives 1.25 volts and gain 3.
    // The first is only checked, not kept.
    if (raw.size() != 8 || volts.empty() || gain.empty() || !word(rest).empty()) return std::nullopt;
    for (const char c : raw)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    Report report;
    const auto v = std::from_chars(volts.data(), volts.data() + volts.size(), report.volts);
    // The whole word must be used up, so "1.25V" is refused.
    if (v.ec != std::errc() || v.ptr != volts.data() + volts.size()) return std::nullopt;
    const auto g = std::from_chars(gain.data(), gain.data() + gain.size(), report.gain, 16);
    if (g.ec != std::errc() || g.ptr != gain.data() + gain.size()) return std::nullopt;
    return report;
}

void ReportLines::add(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '\n') {
            if (!overlong_) {
                lastLine_ = current_;
                // A line without a report leaves the last reading standing.
                if (auto report = parseReport(current_)) lastReport_ = report;
            }
            current_.clear();
            overlong_ = false;
        } else if (c == '\r') {
            continue;
        } else if (current_.size() < kLineLimit) {
            current_ += c;
        } else {
            overlong_ = true;
        }
    }
}

}  // namespace vostrel::web
