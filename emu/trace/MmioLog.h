// MmioLog.h - one text line per register access, for reading and for grep:
//
//   # cycle seconds pc address register width dir value
//   1234567 0.120563184 0x00080abc 0xffff0508 ADC0CON 32 W 0x00008001
//
// cycle: virtual time in core clock cycles (exact); seconds: the same time
// rounded to the nanosecond; pc: the instruction making the access;
// register: its name for that direction ("COMRX" for a read of the shared
// UART address), "?" where nothing is mapped; width in bits; R or W; the
// value written or returned, in as many hex digits as the width has.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "Board.h"

namespace vostrel::trace {

class MmioLog {
public:
    // Writes the header line.
    explicit MmioLog(std::ostream& out);

    // Never throws (it runs inside the emulator's memory hook): a failing
    // stream is kept in error().
    void record(const board::AccessEvent& access, uint32_t pc, const char* registerName);

    // Flushes; throws std::runtime_error if any write failed.
    void finish();
    const std::string& error() const { return error_; }

    // The line record() writes, without the newline.
    static std::string line(const board::AccessEvent& access, uint32_t pc, const char* registerName);

private:
    std::ostream& out_;
    std::string error_;
};

}  // namespace vostrel::trace
