/*
 * Writes one text line per register access to a stream that must outlive the log. The first
 * failure stops further lines and is kept until finish() throws it.
 */
#include "MmioLog.h"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "CycleTime.h"

namespace vostrel::trace {

MmioLog::MmioLog(std::ostream& out) : out_(out) {
    out_ << "# cycle seconds pc address register width dir value\n";
}

std::string MmioLog::line(const board::AccessEvent& a, uint32_t pc, const char* registerName) {
    const unsigned bits = a.width * 8;
    // Two hex digits per byte, so a 2-byte 0x1a prints as 0x001a; an unexpected width gets 8.
    const int digits = a.width >= 1 && a.width <= 4 ? static_cast<int>(a.width * 2) : 8;
    // The placeholder keeps the column count the same for a null or empty name.
    const char* name = registerName && *registerName ? registerName : "?";
    char text[160];
    std::snprintf(text, sizeof text, "%" PRIu64 " %s 0x%08" PRIx32 " 0x%08" PRIx32 " %s %u %c 0x%0*" PRIx32,
                  a.time, secondsText(a.time).c_str(), pc, a.address, name, bits, a.write ? 'W' : 'R', digits,
                  a.value);
    return text;
}

void MmioLog::record(const board::AccessEvent& access, uint32_t pc, const char* registerName) {
    if (!error_.empty()) return;
    out_ << line(access, pc, registerName) << '\n';
    if (!out_.good()) error_ = "writing the register access log failed at cycle " + std::to_string(access.time);
}

void MmioLog::finish() {
    // A flush can reveal a write error that buffering had hidden.
    if (error_.empty()) {
        out_.flush();
        if (!out_.good()) error_ = "writing the register access log failed when flushing it";
    }
    if (!error_.empty()) throw std::runtime_error(error_);
}

}  // namespace vostrel::trace
