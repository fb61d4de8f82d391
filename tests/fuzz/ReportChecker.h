// ReportChecker.h - the firmware's promises about each pass, checked from
// what the board sees: the bytes on the UART line, and the firmware's own
// pass as its register accesses mark it.
//
// The line runs behind the firmware: a pass's last bytes are still going
// out while the next pass polls the ADCs and takes a character. So the
// firmware's side is kept pass by pass (a pass starts at its DAC write) and
// the k-th line on the wire is judged against the k-th pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::fuzz {

// What the firmware read from ADC0DAT: the scenario's input at the moment
// that result was converted, the gain code it was converted at, and the
// gain code the firmware normalised it with (ADC0CON as read with it).
struct Adc0Sample {
    double volts;
    unsigned convertedAt, normalisedWith;
};

// The fields of a report line.
struct ReportLine {
    uint32_t val0, cap0, val3, reading;
    double volts;
    unsigned gain;
};

// A line of exactly 82 bytes in the report's layout, or why it is not.
std::optional<ReportLine> parseReportLine(std::string_view line, std::string& why);

class ReportChecker {
public:
    static constexpr size_t kLineBytes = 82;
    static constexpr uint32_t kStackLimit = 512;

    // The firmware's side, in the order it does things.
    void passStarted();                  // the pass's DAC write
    void taken(uint8_t character);       // a COMRX read that took a character
    void transmitterStatus(bool ready);  // a COMSTA0 read: ready for a character
    void adcPolled(uint32_t adc0con);    // an ADCSTA read, with ADC0CON as it is then
    void adc0Read(const Adc0Sample& sample);  // an ADC0DAT read

    // A byte on the line. True when it ended a report line; the caller then
    // gives the stack use after that pass.
    bool sent(uint8_t byte);
    void stackAfterPass(uint32_t bytesUsed);

    uint64_t lines() const { return lines_; }
    uint64_t passes() const { return passes_.size(); }
    const std::optional<ReportLine>& lastLine() const { return last_; }
    const std::vector<std::string>& findings() const { return findings_; }

private:
    struct Pass {
        std::optional<uint8_t> taken;
        std::optional<bool> echoes;  // whether UrtWr found the transmitter ready
        std::optional<Adc0Sample> sample;  // the last ADC0 result read before the pass
    };
    void closeLine();
    void checkReading(const ReportLine& line, const Adc0Sample& sample);
    void find(const std::string& what);

    std::vector<Pass> passes_;
    std::optional<Adc0Sample> lastSample_;
    std::optional<uint8_t> commandToSee_;  // taken, its ADC0CON not yet looked at
    std::string pending_;                 // the line's bytes so far
    uint64_t lines_ = 0;
    unsigned gainField_ = 0;              // start-up writes gain field 0
    std::optional<ReportLine> last_;
    std::vector<std::string> findings_;
};

}  // namespace vostrel::fuzz
