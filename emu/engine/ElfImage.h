// ElfImage.h - a firmware image for the chip, read from an ELF file and
// checked before anything of it reaches the emulated memory: a 32-bit
// little-endian ARM executable whose loadable segments fit flash and SRAM.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::emu {

// Why a file cannot be run; the message names the file and the problem.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LoadSegment {
    uint32_t loadAddress;        // where its bytes go (the physical address)
    std::vector<uint8_t> bytes;  // the file's part of the segment
};

struct ImageSymbol {
    std::string name;
    uint32_t address;  // Thumb functions with bit 0 cleared
    uint32_t size;
    bool function;
};

class ElfImage {
public:
    // Files larger than this cannot be images for a 64 KiB flash, whatever
    // debug information they carry.
    static constexpr size_t kMaxFileSize = size_t{64} * 1024 * 1024;

    // Both throw ImageError.
    static ElfImage fromFile(const std::string& path);
    static ElfImage fromBytes(std::vector<uint8_t> bytes, const std::string& name);

    const std::string& name() const { return name_; }
    uint32_t entry() const { return entry_; }
    const std::vector<LoadSegment>& segments() const { return segments_; }
    const std::vector<ImageSymbol>& symbols() const { return symbols_; }

    std::optional<uint32_t> symbolAddress(std::string_view name) const;
    // The symbol that starts exactly at address, functions first; empty if none.
    std::string symbolAt(uint32_t address) const;
    // "main+0x1c" for the symbol that covers address, else "0x000801c4".
    std::string describe(uint32_t address) const;

private:
    std::string name_;
    uint32_t entry_ = 0;
    std::vector<LoadSegment> segments_;
    std::vector<ImageSymbol> symbols_;
};

std::string hex32(uint32_t value);  // "0x0008003c"

}  // namespace vostrel::emu
