// Semihosting.h - the debug host's side of ARM semihosting, as far as a
// firmware for this board uses it: console output and the exit report.
//
// SYS_EXIT takes its reason code in r1, as 32-bit ARM code passes it. A
// value that is no ADP_Stopped reason code (0x20000-0x20031) but points
// at readable memory is taken as the two-word block {reason, subcode}
// that SYS_EXIT_EXTENDED always passes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel::emu {

namespace semihosting {
constexpr uint32_t kArmSvc = 0x123456;  // SVC immediate in ARM state
constexpr uint32_t kThumbSvc = 0xAB;    // and in Thumb state

constexpr uint32_t kSysWriteC = 0x03;
constexpr uint32_t kSysWrite0 = 0x04;
constexpr uint32_t kSysWrite = 0x05;
constexpr uint32_t kSysClock = 0x10;
constexpr uint32_t kSysErrno = 0x13;
constexpr uint32_t kSysExit = 0x18;
constexpr uint32_t kSysExitExtended = 0x20;

constexpr uint32_t kApplicationExit = 0x20026;  // ADP_Stopped_ApplicationExit
}  // namespace semihosting

struct SemihostingOutcome {
    std::optional<uint32_t> r0;  // the result, when the operation gives one
    bool exit = false;
    uint32_t reason = 0;
    uint32_t subcode = 0;
    std::string warning;  // an operation this host does not serve, or bad memory
};

class Semihosting {
public:
    // readByte: false when the address holds no memory.
    // output: the text for the host's console, with the file number it was
    // written to (SYS_WRITEC and SYS_WRITE0 write to 1).
    Semihosting(std::function<bool(uint32_t address, uint8_t& byte)> readByte,
                std::function<void(int fd, std::string_view text)> output);

    // One call: r0 holds the operation, r1 its parameter; `centiseconds` is
    // the virtual time, for SYS_CLOCK.
    SemihostingOutcome call(uint32_t operation, uint32_t parameter, uint64_t centiseconds);

    // Longest text SYS_WRITE0 copies before it gives up on a missing NUL.
    static constexpr size_t kMaxString = size_t{64} * 1024;

private:
    std::optional<uint32_t> readWord(uint32_t address) const;

    std::function<bool(uint32_t, uint8_t&)> readByte_;
    std::function<void(int, std::string_view)> output_;
};

}  // namespace vostrel::emu
