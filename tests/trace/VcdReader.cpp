/*
 * Turns VCD text into a Vcd in one pass over whitespace-separated words, so line breaks carry no
 * meaning. Declarations come first and tie each short code to a full dotted name; after
 * $enddefinitions, the same loop files value changes under those names, stamped with the latest
 * #time. Format trouble is added to problems and reading goes on, so a test should check that list
 * before it relies on the values. The lookups then scan a signal's changes in file order, and
 * bitsOf and realOf turn the stored text into numbers.
 */
#include "VcdReader.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vostrel::trace::test {
namespace {

// Everything up to the next "$end", as words.
std::vector<std::string> untilEnd(std::istringstream& in, std::vector<std::string>& problems) {
    std::vector<std::string> words;
    std::string w;
    while (in >> w) {
        // The $end itself is consumed but not returned, so the caller's next read starts after the
        // section.
        if (w == "$end") return words;
        words.push_back(w);
    }
    problems.push_back("a section is missing its $end");
    return words;
}

std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

}  // namespace

const VcdVar& Vcd::var(const std::string& name) const {
    auto it = vars.find(name);
    if (it == vars.end()) throw std::out_of_range("no VCD signal " + name);
    return it->second;
}

std::optional<std::string> Vcd::valueAt(const std::string& name, uint64_t time) const {
    std::optional<std::string> v;
    for (const VcdChange& c : var(name).changes) {
        // Stopping early relies on changes being in time order. With several changes at one time
        // the last wins; nullopt means the first change is still ahead.
        if (c.time > time) break;
        v = c.value;
    }
    return v;
}

std::optional<uint64_t> Vcd::bitsAt(const std::string& name, uint64_t time) const {
    const auto v = valueAt(name, time);
    // The result is nullopt both before the first change and while the value holds x or z; valueAt
    // tells the two apart.
    return v ? bitsOf(*v) : std::nullopt;
}

double Vcd::realAt(const std::string& name, uint64_t time) const {
    const auto v = valueAt(name, time);
    if (!v) throw std::out_of_range("no value of " + name + " yet");
    return realOf(*v);
}

std::optional<uint64_t> bitsOf(const std::string& value) {
    // An empty value is fine here: value[0] then reads the terminating null, digits stays empty
    // and the next line returns nullopt.
    std::string digits = value[0] == 'b' || value[0] == 'B' ? value.substr(1) : value;
    if (digits.empty() || digits.size() > 64) return std::nullopt;
    uint64_t bits = 0;
    for (char c : digits) {
        if (c != '0' && c != '1') return std::nullopt;
        // Most significant digit first: "b110" goes 1, 3, 6.
        bits = bits << 1 | static_cast<uint64_t>(c == '1');
    }
    return bits;
}

double realOf(const std::string& value) {
    if (value.empty() || (value[0] != 'r' && value[0] != 'R')) throw std::invalid_argument("not a real: " + value);
    // strtod, not stod: stod refuses subnormal numbers.
    const std::string digits = value.substr(1);
    char* end = nullptr;
    const double v = std::strtod(digits.c_str(), &end);
    // strtod stops at the first character it can't use, so end must reach the last digit; "r1.5x"
    // is refused rather than read as 1.5.
    if (digits.empty() || end != digits.c_str() + digits.size()) throw std::invalid_argument("not a real: " + value);
    return v;
}

Vcd parseVcd(const std::string& text) {
    Vcd vcd;
    std::istringstream in(text);
    std::vector<std::string> scope;
    std::map<std::string, std::string> nameOfCode;
    std::set<std::string> names;
    bool definitions = true;
    uint64_t now = 0;
    bool haveTime = false;
    std::string w;

    // Shared by scalar, vector and real values. A change of an unknown code is reported and
    // dropped; one before any time stamp is reported but still kept, at time 0.
    auto change = [&](const std::string& code, std::string value) {
        auto it = nameOfCode.find(code);
        if (it == nameOfCode.end()) {
            vcd.problems.push_back("a change of undeclared code '" + code + "'");
            return;
        }
        if (!haveTime) vcd.problems.push_back("a change before the first time stamp");
        vcd.vars[it->second].changes.push_back({now, std::move(value)});
    };

    while (in >> w) {
        if (definitions) {
            if (w == "$timescale") {
                vcd.timescale = joined(untilEnd(in, vcd.problems));
            } else if (w == "$comment") {
                vcd.comments.push_back(joined(untilEnd(in, vcd.problems)));
            } else if (w == "$version" || w == "$date") {
                untilEnd(in, vcd.problems);
            } else if (w == "$scope") {
                const auto words = untilEnd(in, vcd.problems);
                if (words.size() != 2) vcd.problems.push_back("a malformed $scope");
                else scope.push_back(words[1]);
            } else if (w == "$upscope") {
                untilEnd(in, vcd.problems);
                if (scope.empty()) vcd.problems.push_back("$upscope outside any scope");
                else scope.pop_back();
            } else if (w == "$var") {
                const auto words = untilEnd(in, vcd.problems);
                if (words.size() < 4 || words.size() > 5) {
                    vcd.problems.push_back("a malformed $var");
                    // The signal stays undeclared, so later changes of its code are reported too.
                    continue;
                }
                VcdVar v{words[0], static_cast<unsigned>(std::stoul(words[1])), words[2], {}};
                std::string full;
                for (const std::string& s : scope) full += s + ".";
                full += words[3];
                // A 12-bit signal must say [11:0]. A missing range passes, and so does whatever
                // range a one-bit signal has.
                if (words.size() == 5 && v.width > 1 && words[4] != "[" + std::to_string(v.width - 1) + ":0]")
                    vcd.problems.push_back("the range of " + full + " does not match its width");
                if (!names.insert(full).second) vcd.problems.push_back("two signals named " + full);
                if (nameOfCode.count(v.code)) vcd.problems.push_back("two signals with code " + v.code);
                // On a duplicate code or name the later declaration takes over, after the problem
                // has been noted.
                nameOfCode[v.code] = full;
                vcd.vars[full] = v;
            } else if (w == "$enddefinitions") {
                untilEnd(in, vcd.problems);
                if (!scope.empty()) vcd.problems.push_back("scopes left open");
                definitions = false;
            } else {
                vcd.problems.push_back("unexpected '" + w + "' among the declarations");
            }
            continue;
        }
        if (w[0] == '#') {
            const uint64_t t = std::stoull(w.substr(1));
            // An equal stamp is reported as well, since each instant should appear once. Time
            // still moves to t, even backwards.
            if (haveTime && t <= now) vcd.problems.push_back("time " + std::to_string(t) + " does not move forward");
            now = t;
            haveTime = true;
            // $dumpvars only wraps ordinary value changes, so its contents go through the branches
            // below and its closing $end is simply accepted.
            vcd.stamps.push_back(t);
        } else if (w == "$dumpvars" || w == "$end") {
            if (w == "$dumpvars" && (!haveTime || now != 0)) vcd.problems.push_back("$dumpvars not at time 0");
        } else if (w[0] == 'b' || w[0] == 'B' || w[0] == 'r' || w[0] == 'R') {
            // Vectors and reals put a space before the code, as in "b100 !". If the text ends
            // here, code stays empty and is reported as undeclared.
            std::string code;
            in >> code;
            change(code, w);
        } else if (w[0] == '0' || w[0] == '1' || w[0] == 'x' || w[0] == 'X' || w[0] == 'z' || w[0] == 'Z') {
            // A scalar is glued to its code: "1!" is value "1" for code "!".
            change(w.substr(1), w.substr(0, 1));
        } else {
            vcd.problems.push_back("unexpected '" + w + "' among the values");
        }
    }
    if (definitions) vcd.problems.push_back("no $enddefinitions");
    return vcd;
}

Vcd readVcdFile(const std::string& path) {
    // Binary mode keeps the bytes as written, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return parseVcd(text.str());
}

}  // namespace vostrel::trace::test
