/*
 * Turns option text into checked values: numbers, times, register values, analogue inputs as
 * functions of time, level scripts and UART settings. Text that doesn't fit is refused with an
 * OptionError. The number parsers use std::from_chars and accept a text only if it is used up to
 * its last character. Level changes and scripted UART input pass through parseSeconds and then
 * secondsToCycles, while analogue inputs stay in seconds. A CSV input is read and checked in full
 * while parsing, so the function handed back touches no file. No state is kept between calls.
 */
#include "OptionValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>

#include "Printable.h"

namespace vostrel::emu {
namespace {

std::string quoted(std::string_view text) { return "\"" + printable(text) + "\""; }

std::string beyondBound() { return " V is beyond +-" + std::to_string(static_cast<int>(kMaxInputVolts)) + " V"; }

// `whole` is the full option or CSV line and serves only the message, so that a bad field is shown
// in its context; `text` is the field that gets parsed. A value of exactly the bound is accepted.
double volts(std::string_view whole, std::string_view text) {
    const double value = parseNumber(text);
    if (std::fabs(value) > kMaxInputVolts) throw OptionError(quoted(whole) + ": " + quoted(text) + beyondBound());
    return value;
}

// Keeps empty fields and returns at least one part, even for empty text: "a,,b" gives three.
// Callers can therefore take front() unchecked and judge the form by the number of parts. The
// parts are views into `text` and live no longer than it does.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::string_view trimmed(std::string_view text) {
    // The carriage return counts as space because getline leaves it at the end of each line in a
    // file with CRLF endings.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

struct CsvPoint {
    double time, volts;
};

// The whole file, refused beyond kMaxCsvBytes (/dev/zero never ends).
std::string readCsv(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw OptionError("cannot open the CSV file " + quoted(path));
    std::string bytes;
    char chunk[65536];
    // The last read usually comes up short and fails the stream, yet gcount() still holds its
    // bytes; without that second test the file's tail would be lost. The read after it delivers
    // nothing and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<size_t>(in.gcount()));
        // Checked after each chunk, so an endless source is given up at most one chunk past the
        // bound.
        if (bytes.size() > kMaxCsvBytes)
            throw OptionError("the CSV file " + quoted(path) + " is longer than " + std::to_string(kMaxCsvBytes) +
                              " bytes, too long for an analogue input");
    }
    // Reaching the end sets the fail and eof bits but not bad, so this catches only a real read
    // error.
    if (in.bad()) throw OptionError("cannot read the CSV file " + quoted(path));
    return bytes;
}

std::function<double(double)> csvInput(const std::string& path) {
    std::istringstream in(readCsv(path));
    // Shared because std::function may be copied: the copies then use one table of points instead
    // of each duplicating it.
    auto points = std::make_shared<std::vector<CsvPoint>>();
    std::string line;
    // The count goes up for skipped blank and comment lines too, so the number in a message
    // matches what an editor shows.
    for (size_t number = 1; std::getline(in, line); ++number) {
        const std::string_view text = trimmed(line);
        if (text.empty() || text.front() == '#') continue;
        const auto fields = split(text, ',');
        const std::string where = path + " line " + std::to_string(number) + ": ";
        if (fields.size() != 2) throw OptionError(where + "expected \"time,volts\", got " + quoted(text));
        CsvPoint point{};
        try {
            point.time = parseSeconds(trimmed(fields[0]));
            point.volts = volts(text, trimmed(fields[1]));
        } catch (const OptionError& e) {
            throw OptionError(where + e.what());
        }
        // The search below needs the times sorted. Equal times are let through and make a step.
        if (!points->empty() && point.time < points->back().time)
            throw OptionError(where + "time " + std::string(trimmed(fields[0])) + " is earlier than the line before");
        points->push_back(point);
    }
    if (points->empty()) throw OptionError("the CSV file " + quoted(path) + " holds no \"time,volts\" line");
    return [points](double t) {
        const auto& p = *points;
        // Finds the first point strictly later than t, so a.time <= t < b.time and the division
        // below can't be by zero, even with repeated times. With points (0,0), (1,0), (1,5),
        // (2,5), t = 1 finds (2,5), takes (1,5) as `a` and gives 5: at a step the later line wins.
        const auto after = std::upper_bound(p.begin(), p.end(), t, [](double x, const CsvPoint& q) { return x < q.time; });
        if (after == p.begin()) return p.front().volts;
        if (after == p.end()) return p.back().volts;
        const CsvPoint& a = *(after - 1);
        const CsvPoint& b = *after;
        return a.volts + (b.volts - a.volts) * (t - a.time) / (b.time - a.time);
    };
}

bool parseLevel(std::string_view text) {
    if (text == "high" || text == "1") return true;
    if (text == "low" || text == "0") return false;
    throw OptionError("level " + quoted(text) + " is neither high nor low");
}

}  // namespace

double parseNumber(std::string_view text) {
    double value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes no leading space or plus sign and ignores the locale, so the decimal point
    // is a dot everywhere.
    const auto [end, error] = std::from_chars(first, last, value);
    if (text.empty() || error != std::errc() || end != last)
        throw OptionError(quoted(text) + " is not a number");
    // from_chars accepts "inf" and "nan" as valid numbers, so they have to be refused here.
    if (!std::isfinite(value)) throw OptionError(quoted(text) + " is not a finite number");
    return value;
}

double parseSeconds(std::string_view text) {
    const double value = parseNumber(text);
    if (value < 0) throw OptionError(quoted(text) + " is a negative time");
    if (value > 1e9) throw OptionError(quoted(text) + " seconds is too long a time");
    return value;
}

Cycles secondsToCycles(double seconds) {
    // Rounds to the nearest cycle; truncating could put a decimal time that a double holds
    // slightly too low one cycle early.
    return static_cast<Cycles>(std::llround(seconds * board::kCoreClockHz));
}

uint64_t parseCount(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An unsigned from_chars takes no minus sign, so "-1" fails here instead of wrapping to a huge
    // count; a value too big for 64 bits comes back as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0)
        throw OptionError(quoted(text) + " is not a whole number from 1 up");
    return value;
}

uint32_t parseRegisterValue(std::string_view text) {
    int base = 10;
    std::string_view digits = text;
    // from_chars doesn't recognise the prefix itself, so it is cut off first. A bare "0x" leaves
    // no digits and is refused below. A leading zero doesn't mean octal: "010" is ten.
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        throw OptionError(quoted(text) + " is not a 32-bit value (decimal, or hexadecimal with 0x)");
    return value;
}

// Text without a colon is a constant; otherwise the first field picks the form. The functions
// returned capture numbers or the shared points by value, so they may outlive `text`.
std::function<double(double)> parseAnalogInput(std::string_view text) {
    const auto parts = split(text, ':');
    const std::string_view kind = parts.front();
    if (parts.size() == 1) {
        try {
            (void)parseNumber(text);  // not a number at all: say which forms there are
        } catch (const OptionError&) {
            throw OptionError(quoted(text) + " is no analogue input: give VOLTS, sine:AMPL:FREQ[:OFFSET], "
                                           "ramp:FROM:TO:SECONDS or csv:PATH");
        }
        // Parsed a second time for the bound, so that a number out of range gets the message about
        // volts and not the list of forms.
        const double value = volts(text, text);
        return [value](double) { return value; };
    }
    if (kind == "sine") {
        if (parts.size() != 3 && parts.size() != 4) throw OptionError(quoted(text) + ": expected sine:AMPL:FREQ[:OFFSET]");
        const double amplitude = volts(text, parts[1]);
        const double frequency = parseNumber(parts[2]);
        const double offset = parts.size() == 4 ? volts(text, parts[3]) : 0.0;
        if (frequency < 0) throw OptionError(quoted(text) + ": the frequency is negative");
        if (frequency > kMaxInputHertz) throw OptionError(quoted(text) + ": the frequency is above 1 MHz");
        // Each part may pass alone while the peak doesn't: amplitude 60 with offset 50 reaches 110
        // V. Absolute values cover negative settings of either.
        if (std::fabs(amplitude) + std::fabs(offset) > kMaxInputVolts)
            throw OptionError(quoted(text) + ": the sine reaches beyond +-" +
                              std::to_string(static_cast<int>(kMaxInputVolts)) + " V");
        return [=](double t) { return offset + amplitude * std::sin(2 * std::numbers::pi * frequency * t); };
    }
    if (kind == "ramp") {
        if (parts.size() != 4) throw OptionError(quoted(text) + ": expected ramp:FROM:TO:SECONDS");
        const double from = volts(text, parts[1]);
        const double to = volts(text, parts[2]);
        const double duration = parseSeconds(parts[3]);
        if (duration == 0) throw OptionError(quoted(text) + ": the ramp lasts no time");
        // From 0 to 3.3 in 2 s, t = 0.5 gives 0 + 3.3 * 0.5 / 2 = 0.825 V.
        return [=](double t) { return t >= duration ? to : from + (to - from) * t / duration; };
    }
    if (kind == "csv") {
        // Cut from the whole text, not taken from parts[1], so that a path may itself contain
        // colons.
        const std::string_view path = text.substr(4);
        if (path.empty()) throw OptionError(quoted(text) + ": expected csv:PATH");
        return csvInput(std::string(path));
    }
    throw OptionError(quoted(text) + " is no analogue input: give VOLTS, sine:AMPL:FREQ[:OFFSET], "
                                   "ramp:FROM:TO:SECONDS or csv:PATH");
}

double checkedVolts(double volts) {
    // Has to be tested apart from the bound: every comparison with NaN is false, so NaN would pass
    // the next line.
    if (!std::isfinite(volts)) throw OptionError("the input must be a finite voltage");
    if (std::fabs(volts) > kMaxInputVolts) throw OptionError(std::to_string(volts) + beyondBound());
    return volts;
}

// Only cuts the path out, at the same place as parseAnalogInput does; it neither checks the text
// nor opens the file.
std::string analogInputFile(std::string_view text) {
    return text.starts_with("csv:") ? std::string(text.substr(4)) : std::string();
}

LevelScript parseLevelScript(std::string_view text) {
    LevelScript script;
    if (text.find('@') == std::string_view::npos) {
        script.initial = parseLevel(text);
        return script;
    }
    std::optional<Cycles> previous;
    bool level = true;
    for (std::string_view item : split(text, ',')) {
        const size_t at = item.find('@');
        if (at == std::string_view::npos) throw OptionError(quoted(item) + ": expected LEVEL@SECONDS");
        const bool next = parseLevel(item.substr(0, at));
        const Cycles when = secondsToCycles(parseSeconds(item.substr(at + 1)));
        // Compared in cycles after rounding, so two different times that fall on the same cycle
        // are refused too.
        if (previous && when <= *previous) throw OptionError(quoted(item) + " is not later than the change before it");
        // Only the first item sets the starting level: at time 0 it is that level itself, with no
        // edge; later, it is the opposite, so that the item makes an edge.
        if (!previous) level = script.initial = when == 0 ? next : !next;
        if (next != level) script.edges.emplace_back(when, next);
        level = next;
        previous = when;
    }
    return script;
}

ScriptedInput parseScriptedInput(std::string_view option) {
    const size_t at = option.rfind('@');
    if (at == std::string_view::npos) throw OptionError(quoted(option) + ": expected TEXT@SECONDS");
    ScriptedInput input;
    input.when = secondsToCycles(parseSeconds(option.substr(at + 1)));
    const std::string_view text = option.substr(0, at);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            input.bytes.push_back(text[i]);
            continue;
        }
        // Steps onto the character after the backslash; the loop's own increment then moves past
        // it.
        if (++i == text.size()) throw OptionError(quoted(option) + ": the text ends in a lone backslash");
        switch (text[i]) {
        case 'n': input.bytes.push_back('\n'); break;
        case 'r': input.bytes.push_back('\r'); break;
        case 't': input.bytes.push_back('\t'); break;
        case '\\': input.bytes.push_back('\\'); break;
        case 'x': {
            unsigned value = 0;
            const char* first = text.data() + i + 1;
            // Cut short at the end of the text so that the parse never reads beyond it; the length
            // test below then refuses "\x4". Exactly two digits are used, so "\x412" is the byte
            // 0x41 followed by the character 2.
            const char* last = first + std::min<size_t>(2, text.size() - i - 1);
            const auto [end, error] = std::from_chars(first, last, value, 16);
            if (error != std::errc() || end != last || last - first != 2)
                throw OptionError(quoted(option) + ": \\x needs two hexadecimal digits");
            input.bytes.push_back(static_cast<char>(value));
            i += 2;
            break;
        }
        default: throw OptionError(quoted(option) + ": unknown escape \\" + std::string(1, text[i]));
        }
    }
    if (input.bytes.empty()) throw OptionError(quoted(option) + ": no text before the @");
    return input;
}

UartTarget parseUartTarget(std::string_view text) {
    // The default UartTarget already means stdio; the other forms must clear that flag.
    if (text == "stdio") return {};
    if (text.starts_with("file:") && text.size() > 5) return {false, std::string(text.substr(5))};
    if (text == "pty") return {false, {}, true};
    throw OptionError(quoted(text) + ": expected stdio, file:PATH or pty");
}

board::UartRx parseUartRx(std::string_view text) {
    if (text == "line") return board::UartRx::Line;
    if (text == "hold") return board::UartRx::Hold;
    throw OptionError(quoted(text) + ": expected line or hold");
}

bool parseRealtime(std::string_view text) {
    if (text == "realtime") return true;
    if (text == "max") return false;
    throw OptionError(quoted(text) + ": expected realtime or max");
}

uint16_t parsePort(std::string_view text) {
    // Parsed wider than the result so that the range is tested before narrowing: 70000 is refused
    // rather than wrapping to 4464.
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535)
        throw OptionError(quoted(text) + " is not a TCP port (0-65535)");
    return static_cast<uint16_t>(value);
}

}  // namespace vostrel::emu
