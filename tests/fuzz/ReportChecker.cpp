#include "ReportChecker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vostrel::fuzz {
namespace {

constexpr std::string_view kLineEnd = "\n\r\r";
constexpr uint32_t kCommandBase = 0x8000;
constexpr uint32_t kCommandBits = 7;
constexpr unsigned kMaxGainField = 15;
constexpr double kFullScaleVolts = 1.2;  // of a normalised reading of 2^28
constexpr double kReadingStepVolts = kFullScaleVolts / (1 << 28);

std::string hexByte(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", byte);
    return text;
}

// The volts a normalised reading stands for: the reading x 1.2 / 2^28.
double readingVolts(uint32_t reading) { return static_cast<int32_t>(reading) * kReadingStepVolts; }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Eight lower-case hex digits, or right-aligned in eight places when padded.
std::optional<uint32_t> hexField(std::string_view field, bool padded) {
    size_t i = 0;
    // The skip stops before the last place, so a field of eight spaces fails as a non-digit
    // instead of reading as 0.
    if (padded)
        while (i + 1 < field.size() && field[i] == ' ') ++i;
    uint32_t value = 0;
    for (; i < field.size(); ++i) {
        if (!isHex(field[i])) return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(field[i] <= '9' ? field[i] - '0' : field[i] - 'a' + 10);
    }
    return value;
}

// " d.ddddddddd" or "-d.ddddddddd": the reading in volts, below 10 in magnitude.
std::optional<double> voltsField(std::string_view field) {
    // The twelve places are a sign or blank, one digit, the point and nine decimals. The size is
    // tested first because the other tests index into the field.
    if (field.size() != 12 || (field[0] != ' ' && field[0] != '-') || field[2] != '.') return std::nullopt;
    for (size_t i = 1; i < field.size(); ++i)
        if (i != 2 && (field[i] < '0' || field[i] > '9')) return std::nullopt;
    return std::strtod(std::string(field).c_str(), nullptr);  // the form is checked above
}

// How far a reading normalised with gain code n may lie below and above
// the input it came from, in steps of the reading (1.2 V / 2^28). The
// reading is (result << 5) >> n, so a step of the result is 2^(5 - n) of
// them, and:
// - the converter rounds to the nearest result: half a result's step either
//   way, 2^(4 - n);
// - the shift right is exact up to code 5; from code 6 it drops the low
//   n - 5 bits, which lowers the reading by at most 1 - 2^(5 - n) of its
//   step and never raises it.
// A converter that floors instead lowers the reading by up to a whole
// result's step (at codes 6 and 7 by up to one reading step in all), which
// at every code some inputs take further below than this allows.
struct Allowance {
    double below, above;
};

Allowance readingAllowance(unsigned normalisedWith) {
    const int n = static_cast<int>(normalisedWith);
    const double halfResultStep = std::ldexp(1.0, 4 - n);
    const double shiftLoss = n > 5 ? 1 - std::ldexp(1.0, 5 - n) : 0.0;
    return {halfResultStep + shiftLoss, halfResultStep};
}

}  // namespace

// The length is checked first, which keeps every substr() below in range. On failure `why` gets
// the rest of a sentence that closeLine() begins with "the report"; on success it is left as it
// was.
std::optional<ReportLine> parseReportLine(std::string_view line, std::string& why) {
    if (line.size() != ReportChecker::kLineBytes) {
        why = "is " + std::to_string(line.size()) + " bytes, not 82";
        return std::nullopt;
    }
    // The layout: literal text between fields of fixed places.
    struct Piece {
        size_t at;
        std::string_view text;
    };
    // These pieces and the fields between them cover all 82 bytes, so moving one shifts every
    // offset after it. Val0, for example, takes bytes 5 to 12, and " Cap0=" follows at 13.
    for (const Piece& p : {Piece{0, "Val0="}, Piece{13, " Cap0="}, Piece{27, " Val3="}, Piece{41, " ADC0 "},
                           Piece{55, " "}, Piece{68, " "}, Piece{77, "  "}, Piece{79, kLineEnd}})
        if (line.substr(p.at, p.text.size()) != p.text) {
            why = "lacks \"" + std::string(p.text) + "\" at byte " + std::to_string(p.at);
            return std::nullopt;
        }
    const auto val0 = hexField(line.substr(5, 8), false), cap0 = hexField(line.substr(19, 8), false),
               val3 = hexField(line.substr(33, 8), false), reading = hexField(line.substr(47, 8), false),
               gain = hexField(line.substr(69, 8), true);
    const auto volts = voltsField(line.substr(56, 12));
    if (!val0 || !cap0 || !val3 || !reading || !gain || !volts) {
        why = "has a field that does not parse";
        return std::nullopt;
    }
    return ReportLine{*val0, *cap0, *val3, *reading, *volts, *gain};
}

// lines_ counts finished lines, so the one in progress is lines_ + 1, counted from 1.
void ReportChecker::find(const std::string& what) { findings_.push_back("line " + std::to_string(lines_ + 1) + ": " + what); }

// A pass reads the ADCs just before its DAC write, and keeps the reading it
// had when ADC0 has nothing new.
void ReportChecker::passStarted() { passes_.emplace_back().sample = lastSample_; }

void ReportChecker::adc0Read(const Adc0Sample& sample) { lastSample_ = sample; }

void ReportChecker::taken(uint8_t character) {
    if (passes_.empty()) {
        find("a character was taken before the first pass");
        // A made-up pass keeps back() valid, so the character is still recorded after the finding.
        passes_.emplace_back();
    }
    Pass& pass = passes_.back();
    if (pass.taken) find("a second character (" + hexByte(character) + ") was taken in one pass");
    pass.taken = character;
    commandToSee_ = character;
}

void ReportChecker::transmitterStatus(bool ready) {
    // Only the first status read after a character was taken decides whether it is echoed. Reads
    // before that, or later in the pass, change nothing.
    if (!passes_.empty() && passes_.back().taken && !passes_.back().echoes) passes_.back().echoes = ready;
}

void ReportChecker::adcPolled(uint32_t adc0con) {
    if (!commandToSee_) return;
    const uint32_t expected = kCommandBase + (*commandToSee_ & kCommandBits);
    if (adc0con != expected) {
        char text[96];
        std::snprintf(text, sizeof text, "after the command %s ADC0CON is 0x%x, not 0x%x", hexByte(*commandToSee_).c_str(),
                      adc0con, expected);
        find(text);
    }
    // Cleared after a mismatch too, so each command is checked against one poll and gives at most
    // one finding. For 'k' that poll must show 0x8003.
    commandToSee_.reset();
}

bool ReportChecker::sent(uint8_t byte) {
    pending_.push_back(static_cast<char>(byte));
    const bool ends = pending_.size() >= kLineBytes && pending_.ends_with(kLineEnd);
    if (ends) {
        closeLine();
        return true;
    }
    // At 82 bytes without a line end the first may still be an echo, so the verdict waits for the
    // 83rd. The bytes are then dropped without advancing lines_, and the next complete line is
    // judged against the same pass.
    if (pending_.size() > kLineBytes) {  // at most one echo byte goes ahead of a line
        find("no line end within " + std::to_string(kLineBytes + 1) + " bytes");
        pending_.clear();
    }
    return false;
}

void ReportChecker::closeLine() {
    const Pass pass = lines_ < passes_.size() ? passes_[lines_] : Pass{};
    if (lines_ >= passes_.size()) find("a line for a pass the firmware did not start");
    const std::string_view all = pending_;
    const std::string_view echo = all.substr(0, all.size() - kLineBytes);
    const std::string expected = pass.taken && pass.echoes.value_or(false) ? std::string(1, static_cast<char>(*pass.taken)) : "";
    if (echo != expected) {
        std::string what = echo.empty() ? "no byte" : hexByte(static_cast<uint8_t>(echo[0]));
        find(what + " ahead of the line, where " +
             (pass.taken ? "the character " + hexByte(*pass.taken) + (expected.empty() ? " was taken but not echoed" : " was taken and echoed")
                         : "no character was taken"));
    }

    std::string why;
    last_ = parseReportLine(all.substr(echo.size()), why);
    if (!last_) {
        find("the report " + why);
    } else {
        const unsigned gain = last_->gain;
        if (gain > kMaxGainField) find("gain " + std::to_string(gain) + " is not a 4-bit field");
        if (gain + 1 < gainField_ || gain > gainField_ + 1)
            find("gain " + std::to_string(gain) + " after field " + std::to_string(gainField_) + ": more than one step");
        gainField_ = pass.taken ? *pass.taken & kCommandBits : gain;
        // The volts are printed to 9 places.
        const double volts = readingVolts(last_->reading);
        if (std::fabs(volts - last_->volts) > 6e-10)
            find("volts " + std::to_string(last_->volts) + " do not match the reading " + std::to_string(volts));
        if (pass.sample) checkReading(*last_, *pass.sample);
    }
    pending_.clear();
    ++lines_;
}

// The reading against the input it came from, judged without the
// converter's own arithmetic: the input clipped to the full scale of the
// gain code c it was converted at (1.2 V / 2^c, one 2^23rd short of it
// upward), scaled by 2^(c - n) when the firmware normalised it with another
// code n, is the reading with no rounding anywhere.
void ReportChecker::checkReading(const ReportLine& line, const Adc0Sample& sample) {
    // The double arithmetic of input and scale, far below any step allowed.
    constexpr double kSlack = 0x1p-16;
    const double fullScale = kFullScaleVolts / (1 << sample.convertedAt);
    const double input = std::clamp(sample.volts, -fullScale, fullScale * (1 - 0x1p-23));
    const double expected = std::ldexp(input, static_cast<int>(sample.convertedAt) - static_cast<int>(sample.normalisedWith));
    const double error = static_cast<int32_t>(line.reading) - expected / kReadingStepVolts;  // in reading steps
    const Allowance allowed = readingAllowance(sample.normalisedWith);
    if (error < -allowed.below - kSlack || error > allowed.above + kSlack) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the reading %.9f V is not the input %.9f V at gain code %u (from %.1e V below to %.1e V above)",
                      readingVolts(line.reading), sample.volts, sample.convertedAt, allowed.below * kReadingStepVolts,
                      allowed.above * kReadingStepVolts);
        find(text);
    }
}

// closeLine() has already counted this line, so its number is lines_ without the 1 that find()
// adds. A use of exactly 512 bytes passes.
void ReportChecker::stackAfterPass(uint32_t bytesUsed) {
    if (bytesUsed > kStackLimit)
        findings_.push_back("line " + std::to_string(lines_) + ": the system stack reached " + std::to_string(bytesUsed) +
                            " bytes");
}

}  // namespace vostrel::fuzz
