// ScriptedRegisterFile.h - a recording register file for exact access-trace
// tests of firmware code built for the host.
//
// Every register holds a value (0 until set or written). A read returns the
// register's script if it has one, else its value; a write stores into the
// value. Every access is recorded in order and can be compared as a whole
// with the expected trace.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

#include "Bus.h"

namespace vostrel::test {

struct Access {
    enum class Dir : uint8_t { Read, Write };
    Dir dir;
    unsigned width;
    uint32_t address;
    uint32_t value;

    static Access read32(uint32_t address, uint32_t value) { return {Dir::Read, 4, address, value}; }
    static Access write32(uint32_t address, uint32_t value) { return {Dir::Write, 4, address, value}; }
    static Access write8(uint32_t address, uint32_t value) { return {Dir::Write, 1, address, value}; }

    bool operator==(const Access&) const = default;
};

using Trace = std::vector<Access>;

void PrintTo(const Access& access, std::ostream* os);

class ScriptedRegisterFile : public Bus {
public:
    using ReadFn = std::function<uint32_t()>;
    using WriteFn = std::function<void(uint32_t value)>;

    // The register reads (and holds) this value until it is written.
    void set(uint32_t address, uint32_t value);
    // Successive reads return these values; the last one repeats.
    void sequence(uint32_t address, std::vector<uint32_t> values);
    // Every read returns what fn computes (it may look at value() of others).
    void onRead(uint32_t address, ReadFn fn);
    // fn runs after each write to the register (it may throw to end a run).
    void onWrite(uint32_t address, WriteFn fn);

    // The register's current value: last set or written.
    uint32_t value(uint32_t address) const;
    // How many times the register was written (any width).
    unsigned writes(uint32_t address) const;

    const Trace& trace() const { return trace_; }
    void clearTrace() { trace_.clear(); }
    // The trace restricted to one register.
    Trace traceOf(uint32_t address) const;

    uint32_t read(uint32_t address, unsigned width) override;
    void write(uint32_t address, unsigned width, uint32_t value) override;

private:
    struct Sequence {
        std::vector<uint32_t> values;
        size_t next = 0;
    };
    std::map<uint32_t, uint32_t> values_;
    std::map<uint32_t, Sequence> sequences_;
    std::map<uint32_t, ReadFn> readFns_;
    std::map<uint32_t, WriteFn> writeFns_;
    std::map<uint32_t, unsigned> writeCounts_;
    Trace trace_;
};

} // namespace vostrel::test
