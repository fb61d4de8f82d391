// ReportLines.h - the demonstration firmware's report lines picked out of
// the UART output as it comes: the last whole line, and the reading and
// gain field its "ADC0 %08x % 11.9f % 8x" part shows. Other firmware's
// output simply gives no reading. A line is kept to 256 bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel::web {

struct Report {
    double volts = 0;
    unsigned gain = 0;
};

// The report in one line, if it has the ADC0 part.
std::optional<Report> parseReport(std::string_view line);

class ReportLines {
public:
    static constexpr size_t kLineLimit = 256;

    void add(std::string_view bytes);
    void clear() { *this = ReportLines(); }

    const std::string& lastLine() const { return lastLine_; }  // without its line end
    const std::optional<Report>& lastReport() const { return lastReport_; }

private:
    std::string current_;
    bool overlong_ = false;  // the line being read went past the limit: dropped
    std::string lastLine_;
    std::optional<Report> lastReport_;
};

}  // namespace vostrel::web
