// VcdWriter.h - a Value Change Dump written as it goes: scopes and signals
// first, then values in time order, each signal only when it changes.
//
// The file is streamed, so an hour-long run costs the writer only a few
// words per signal. Values given for one instant are gathered and written
// together when time moves on; a signal set twice at one instant keeps the
// last value, and one set back to the value already written adds nothing.
// Values at time 0 go into the $dumpvars block.
//
// The value methods never throw: they run inside the emulator's callbacks.
// Trouble (a failing stream, a time past the limit) is kept and reported by
// error() and by finish().
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::trace {

class VcdWriter {
public:
    struct Timescale {
        unsigned magnitude;  // 1, 10 or 100
        std::string unit;    // s, ms, us, ns, ps or fs
    };
    using Signal = uint32_t;

    // Throws std::invalid_argument for a time scale VCD readers don't know.
    // `comment`, if not empty, goes into the header (what a tick means, say).
    VcdWriter(std::ostream& out, Timescale timescale, std::string comment = {});
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // Declarations, before the first value. Names are VCD identifiers: no
    // spaces, printable ASCII. Throws std::invalid_argument for a bad name
    // or width, std::logic_error once values have begun.
    void beginScope(std::string_view name);
    void endScope();
    // A vector of 1-64 bits, `wire` or `reg`; `initial` empty = unknown (x).
    Signal addWire(std::string_view name, unsigned width, std::optional<uint64_t> initial = {});
    Signal addReg(std::string_view name, unsigned width, std::optional<uint64_t> initial = {});
    Signal addReal(std::string_view name, double initial = 0.0);
    Signal addEvent(std::string_view name);

    // Values at `time`, in time-scale ticks. A time earlier than one already
    // given counts as that later time (and lateValues() counts it); bits
    // above a vector's width are dropped; a value of the wrong kind for the
    // signal, or for no signal, is ignored. A time above INT64_MAX ticks
    // (GTKWave's limit) is refused: error() says so, later values are ignored.
    void setBits(uint64_t time, Signal signal, uint64_t value);
    void setReal(uint64_t time, Signal signal, double value);
    void trigger(uint64_t time, Signal signal);

    // Writes what is pending and a last time stamp at `endTime` (if later),
    // so viewers show the whole run, then flushes. Throws std::runtime_error
    // with error() if anything went wrong. Nothing may be set afterwards.
    void finish(uint64_t endTime);
    // finish() for a trace that keeps trouble of its own beside the
    // writer's (`earlier`, empty while all is well): that is what it throws.
    void finishAfter(uint64_t endTime, const std::string& earlier);

    // Empty while all is well.
    const std::string& error() const { return error_; }
    uint64_t lateValues() const { return lateValues_; }
    // The identifier code of a signal, as written in the file.
    const std::string& code(Signal signal) const { return signals_.at(signal).code; }

private:
    enum class Kind : uint8_t { Wire, Reg, Real, Event };
    struct State {
        Kind kind;
        unsigned width;
        std::string code;
        bool known;          // written value is not x
        uint64_t written;    // bits, or a double's bit pattern
        uint64_t pending;
        bool dirty = false;
    };

    Signal add(Kind kind, std::string_view name, unsigned width, bool known, uint64_t initial);
    void requireDeclaring(std::string_view what) const;
    bool at(uint64_t time);  // moves to `time`; false when values are refused
    void flushInstant();
    void writeHeader();
    void writeValue(const State& s, uint64_t value);
    void checkStream();

    std::ostream& out_;
    Timescale timescale_;
    std::string comment_;
    std::string declarations_;
    unsigned depth_ = 0;
    std::vector<State> signals_;
    std::vector<Signal> dirty_;
    bool headerWritten_ = false;
    bool finished_ = false;
    uint64_t now_ = 0;
    std::optional<uint64_t> stamp_;  // the last time stamp written
    uint64_t lateValues_ = 0;
    std::string error_;
    std::string line_;  // scratch for one value change
};

}  // namespace vostrel::trace
