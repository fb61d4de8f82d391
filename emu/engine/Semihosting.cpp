/*
 * Serves one semihosting call at a time: call() picks the operation, fetches its text or parameter
 * block byte by byte through readByte_, and hands console text to output_. Nothing carries over
 * from one call to the next. The core itself is not touched here: a result for r0, an exit request
 * or a complaint about bad memory only goes back in the SemihostingOutcome.
 */
#include "Semihosting.h"

#include <cstdio>

namespace vostrel::emu {
namespace {

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

bool isStoppedReason(uint32_t value) { return value >= 0x20000 && value <= 0x20031; }

}  // namespace

Semihosting::Semihosting(std::function<bool(uint32_t, uint8_t&)> readByte,
                         std::function<void(int, std::string_view)> output)
    : readByte_(std::move(readByte)), output_(std::move(output)) {}

// Builds the word lowest byte first, so 26 00 02 00 gives 0x20026. The address need not be
// aligned, and one missing byte fails the whole word.
std::optional<uint32_t> Semihosting::readWord(uint32_t address) const {
    uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        uint8_t byte;
        if (!readByte_(address + i, byte)) return std::nullopt;
        value |= uint32_t{byte} << (8 * i);
    }
    return value;
}

SemihostingOutcome Semihosting::call(uint32_t operation, uint32_t parameter, uint64_t centiseconds) {
    using namespace semihosting;
    // r0 stays empty for SYS_WRITEC, SYS_WRITE0 and the exits, which give no result.
    SemihostingOutcome outcome;
    switch (operation) {
    case kSysWriteC: {
        uint8_t byte;
        if (!readByte_(parameter, byte)) {
            outcome.warning = "SYS_WRITEC with r1 = " + hex(parameter) + ", which is no memory";
            break;
        }
        const char c = static_cast<char>(byte);
        output_(1, std::string_view(&c, 1));
        break;
    }
    case kSysWrite0: {
        std::string text;
        uint8_t byte = 0;
        uint32_t address = parameter;
        bool readable = true;
        // The size test comes first, so at the limit no further byte is read and `byte` still
        // holds the last character; being nonzero, it triggers the warning below.
        while (text.size() < kMaxString && (readable = readByte_(address, byte)) && byte != 0) {
            text.push_back(static_cast<char>(byte));
            ++address;
        }
        output_(1, text);
        if (!readable && text.empty())
            outcome.warning = "SYS_WRITE0 string at " + hex(parameter) + ", which is not in memory";
        else if (!readable || byte != 0)
            outcome.warning = "SYS_WRITE0 string at " + hex(parameter) + " has no terminating NUL in memory";
        break;
    }
    case kSysWrite: {
        const auto fd = readWord(parameter), data = readWord(parameter + 4), length = readWord(parameter + 8);
        if (!fd || !data || !length) {
            outcome.warning = "SYS_WRITE with r1 = " + hex(parameter) + ", which is no parameter block";
            outcome.r0 = 0xFFFFFFFF;
            break;
        }
        std::string text;
        uint32_t done = 0;
        uint8_t byte;
        while (done < *length && text.size() < kMaxString && readByte_(*data + done, byte)) {
            text.push_back(static_cast<char>(byte));
            ++done;
        }
        output_(static_cast<int>(*fd), text);
        // With length 10 and only 6 readable bytes this is 4; 0 means everything was written.
        outcome.r0 = *length - done;  // the number of bytes not written
        if (done < *length) outcome.warning = "SYS_WRITE of " + std::to_string(*length) + " bytes from " +
                                               hex(*data) + " reaches beyond memory";
        break;
    }
    // Keeps the low 32 bits, so the count wraps after about 497 days of virtual time.
    case kSysClock: outcome.r0 = static_cast<uint32_t>(centiseconds); break;
    case kSysErrno: outcome.r0 = 0; break;
    case kSysExit:
    case kSysExitExtended: {
        outcome.exit = true;
        outcome.reason = parameter;
        // The reason codes lie outside flash and SRAM, so 0x20026 cannot be a block's address
        // there. If a plain SYS_EXIT's block is unreadable, r1 itself stays the reason, with
        // subcode 0 and no warning.
        const bool block = operation == kSysExitExtended || !isStoppedReason(parameter);
        if (block) {
            const auto reason = readWord(parameter), subcode = readWord(parameter + 4);
            if (reason && subcode) {
                outcome.reason = *reason;
                outcome.subcode = *subcode;
            } else if (operation == kSysExitExtended) {
                outcome.warning = "SYS_EXIT_EXTENDED with r1 = " + hex(parameter) + ", which is no parameter block";
            }
        }
        break;
    }
    default:
        outcome.r0 = 0xFFFFFFFF;
        outcome.warning = "semihosting operation " + hex(operation) + " is not served; it returned -1";
        break;
    }
    return outcome;
}

}  // namespace vostrel::emu
