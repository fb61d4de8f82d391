/*
 * Turns declarations and timed values into a streamed VCD. Declarations collect as text, and the
 * first flush writes them out with the header. Each value call goes through at(), which flushes
 * the previous instant when time advances; the new value then waits in its signal's state, with
 * the signal listed in dirty_. flushInstant() writes the listed signals whose values changed.
 * Declarations must therefore precede the first flush, and finish() must come last to bring out
 * the final instant.
 */
#include "VcdWriter.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace vostrel::trace {
namespace {

bool knownTimescale(const VcdWriter::Timescale& t) {
    static constexpr const char* kUnits[] = {"s", "ms", "us", "ns", "ps", "fs"};
    if (t.magnitude != 1 && t.magnitude != 10 && t.magnitude != 100) return false;
    for (const char* unit : kUnits)
        if (t.unit == unit) return true;
    return false;
}

// Letters, digits and underscores: what every VCD reader takes as a plain
// name (GTKWave reads brackets as bit ranges, dots as scope separators).
bool plainName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Identifier codes use the 94 printable characters; counting in bijective
// base 94 gives every signal its own short code: "!" .. "~", "!!", ...
std::string codeFor(uint32_t index) {
    // The least significant character comes first. Index 93 gives "~"; index 94 gives "!", leaves
    // n at 1, which the decrement takes to 0, and so gains a second "!".
    std::string code;
    uint64_t n = index;
    for (;;) {
        code += static_cast<char>('!' + n % 94);
        n /= 94;
        if (n == 0) break;
        --n;
    }
    return code;
}

// Shifting a 64-bit value by 64 is undefined, so full width gets its own case.
uint64_t widthMask(unsigned width) { return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }

}  // namespace

VcdWriter::VcdWriter(std::ostream& out, Timescale timescale, std::string comment)
    : out_(out), timescale_(std::move(timescale)), comment_(std::move(comment)) {
    if (!knownTimescale(timescale_))
        throw std::invalid_argument("VCD time scale must be 1, 10 or 100 of s, ms, us, ns, ps or fs, not " +
                                    std::to_string(timescale_.magnitude) + " " + timescale_.unit);
    // The text would close the header's $comment section early and leave the rest to be parsed as
    // VCD.
    if (comment_.find("$end") != std::string::npos)
        throw std::invalid_argument("a VCD comment cannot contain $end");
}

void VcdWriter::requireDeclaring(std::string_view what) const {
    // Values set at time 0 don't end the declaring phase by themselves, because the header waits
    // for the first flush.
    if (headerWritten_ || finished_)
        throw std::logic_error("VCD: " + std::string(what) + " after values have been written");
}

void VcdWriter::beginScope(std::string_view name) {
    requireDeclaring("a scope");
    if (!plainName(name)) throw std::invalid_argument("VCD scope name '" + std::string(name) + "' is not a plain name");
    declarations_ += "$scope module ";
    declarations_ += name;
    declarations_ += " $end\n";
    ++depth_;
}

void VcdWriter::endScope() {
    requireDeclaring("the end of a scope");
    if (depth_ == 0) throw std::logic_error("VCD: endScope without a scope");
    declarations_ += "$upscope $end\n";
    --depth_;
}

VcdWriter::Signal VcdWriter::add(Kind kind, std::string_view name, unsigned width, bool known, uint64_t initial) {
    requireDeclaring("a signal");
    if (!plainName(name)) throw std::invalid_argument("VCD signal name '" + std::string(name) + "' is not a plain name");
    if (width == 0 || width > 64)
        throw std::invalid_argument("VCD signal '" + std::string(name) + "' must be 1 to 64 bits wide");
    // The handle is the signal's position in signals_, and its identifier code derives from the
    // same number, so entries must never be removed or reordered.
    const Signal index = static_cast<Signal>(signals_.size());
    State s{kind, width, codeFor(index), known, initial, initial};
    static constexpr const char* kTypes[] = {"wire", "reg", "real", "event"};
    declarations_ += "$var ";
    declarations_ += kTypes[static_cast<int>(kind)];
    declarations_ += ' ' + std::to_string(width) + ' ' + s.code + ' ';
    declarations_ += name;
    if ((kind == Kind::Wire || kind == Kind::Reg) && width > 1) declarations_ += " [" + std::to_string(width - 1) + ":0]";
    declarations_ += " $end\n";
    signals_.push_back(std::move(s));
    return index;
}

VcdWriter::Signal VcdWriter::addWire(std::string_view name, unsigned width, std::optional<uint64_t> initial) {
    return add(Kind::Wire, name, width, initial.has_value(), initial.value_or(0) & widthMask(width));
}

VcdWriter::Signal VcdWriter::addReg(std::string_view name, unsigned width, std::optional<uint64_t> initial) {
    return add(Kind::Reg, name, width, initial.has_value(), initial.value_or(0) & widthMask(width));
}

VcdWriter::Signal VcdWriter::addReal(std::string_view name, double initial) {
    return add(Kind::Real, name, 64, true, std::bit_cast<uint64_t>(initial));
}

VcdWriter::Signal VcdWriter::addEvent(std::string_view name) { return add(Kind::Event, name, 1, true, 0); }

bool VcdWriter::at(uint64_t time) {
    if (finished_ || !error_.empty()) return false;
    if (time > static_cast<uint64_t>(INT64_MAX)) {
        error_ = "VCD time " + std::to_string(time) + " is past the largest time a viewer can show; trace stopped at " +
                 std::to_string(now_);
        return false;
    }
    // A late value is accepted into the current instant, where it replaces any value pending for
    // the same signal. Time stamps in the file thus never run backwards.
    if (time < now_) {
        ++lateValues_;
        return true;
    }
    if (time > now_) {
        // Must run before now_ moves, since flushInstant() stamps the gathered values with now_.
        flushInstant();
        now_ = time;
    }
    return true;
}

void VcdWriter::setBits(uint64_t time, Signal signal, uint64_t value) {
    if (signal >= signals_.size() || !at(time)) return;
    State& s = signals_[signal];
    if (s.kind != Kind::Wire && s.kind != Kind::Reg) return;
    s.pending = value & widthMask(s.width);
    // The flag keeps a signal in dirty_ once per instant, however often it is set; later calls
    // just replace pending.
    if (!s.dirty) {
        s.dirty = true;
        dirty_.push_back(signal);
    }
}

void VcdWriter::setReal(uint64_t time, Signal signal, double value) {
    if (signal >= signals_.size() || !at(time)) return;
    State& s = signals_[signal];
    if (s.kind != Kind::Real) return;
    s.pending = std::bit_cast<uint64_t>(value);
    if (!s.dirty) {
        s.dirty = true;
        dirty_.push_back(signal);
    }
}

void VcdWriter::trigger(uint64_t time, Signal signal) {
    if (signal >= signals_.size() || !at(time)) return;
    State& s = signals_[signal];
    // Several triggers within one instant merge into a single change.
    if (s.kind != Kind::Event || s.dirty) return;
    s.dirty = true;
    dirty_.push_back(signal);
}

void VcdWriter::writeValue(const State& s, uint64_t value) {
    line_.clear();
    switch (s.kind) {
    case Kind::Event:
        line_ = '1';
        break;
    case Kind::Real: {
        char text[32];
        // The shortest round-trip form of a double takes at most 24 characters, so the buffer
        // suffices and the result needs no check. to_chars adds no terminator, hence the append up
        // to r.ptr.
        const auto r = std::to_chars(text, text + sizeof text, std::bit_cast<double>(value));
        line_ = 'r';
        line_.append(text, r.ptr);
        line_ += ' ';
        break;
    }
    case Kind::Wire:
    case Kind::Reg:
        if (s.width == 1) {
            line_ = value ? '1' : '0';
        } else {
            line_ = 'b';
            // Leading zeros are left out, as VCD readers extend a vector with zeros on the left.
            // For 6, countl_zero gives 61, so top is 2 and the text is "b110". Zero would make top
            // -1 and print no digit, so it is set to 0.
            const int top = value == 0 ? 0 : 63 - std::countl_zero(value);
            for (int bit = top; bit >= 0; --bit) line_ += ((value >> bit) & 1) ? '1' : '0';
            line_ += ' ';
        }
        break;
    }
    line_ += s.code;
    line_ += '\n';
    out_ << line_;
}

// At time 0 the pending values become the initial ones of $dumpvars.
void VcdWriter::writeHeader() {
    headerWritten_ = true;
    out_ << "$version vostrel-board $end\n";
    if (!comment_.empty()) out_ << "$comment " << comment_ << " $end\n";
    out_ << "$timescale " << timescale_.magnitude << ' ' << timescale_.unit << " $end\n";
    out_ << declarations_;
    // Scopes the caller left open are closed here, keeping the header balanced.
    for (; depth_ > 0; --depth_) out_ << "$upscope $end\n";
    out_ << "$enddefinitions $end\n#0\n$dumpvars\n";
    for (State& s : signals_) {
        // An event has no value to dump. One triggered at time 0 stays dirty, and flushInstant()
        // writes it after the block, still under #0.
        if (s.kind == Kind::Event) continue;
        if (now_ == 0 && s.dirty) {
            s.written = s.pending;
            s.known = true;
            s.dirty = false;
        }
        if (s.known) {
            writeValue(s, s.written);
        } else {
            out_ << (s.width == 1 ? "x" : "bx ") << s.code << '\n';
        }
    }
    out_ << "$end\n";
    stamp_ = 0;
    // Swapping with an empty string releases the memory, which clear() would normally keep.
    std::string().swap(declarations_);
}

void VcdWriter::flushInstant() {
    if (!headerWritten_) writeHeader();
    for (Signal index : dirty_) {
        State& s = signals_[index];
        if (!s.dirty) continue;  // folded into $dumpvars
        s.dirty = false;
        // Reals are compared by bit pattern too, so 0.0 and -0.0 count as different while a
        // repeated identical NaN adds nothing.
        if (s.kind != Kind::Event && s.known && s.pending == s.written) continue;
        // The stamp waits for the first real change, so an instant without one leaves no trace in
        // the file.
        if (stamp_ != now_) {
            out_ << '#' << now_ << '\n';
            stamp_ = now_;
        }
        writeValue(s, s.pending);
        s.written = s.pending;
        s.known = true;
    }
    dirty_.clear();
    checkStream();
}

void VcdWriter::checkStream() {
    // The first error is kept, since later ones are usually its consequence.
    if (!out_.good() && error_.empty())
        error_ = "writing the VCD failed at time " + std::to_string(now_) + " (disk full?)";
}

void VcdWriter::finish(uint64_t endTime) {
    if (finished_) return;
    // What was gathered before any trouble is still written out.
    at(endTime);
    // Set only after at(), which refuses any time once finished_ is true.
    finished_ = true;
    flushInstant();
    if (stamp_ != now_) out_ << '#' << now_ << '\n';
    out_.flush();
    checkStream();
    if (!error_.empty()) throw std::runtime_error(error_);
}

void VcdWriter::finishAfter(uint64_t endTime, const std::string& earlier) {
    // finish() runs even when there was earlier trouble, so pending values still reach the stream.
    // Its own exception passes through only if `earlier` is empty; otherwise `earlier` is thrown
    // instead.
    try {
        finish(endTime);
    } catch (const std::runtime_error&) {
        if (earlier.empty()) throw;
    }
    if (!earlier.empty()) throw std::runtime_error(earlier);
}

}  // namespace vostrel::trace
