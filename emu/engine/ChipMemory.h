// ChipMemory.h - the chip's flash and SRAM as the host holds them: page
// aligned buffers the engine maps in place, loaded as reset finds them
// (the image, erased flash elsewhere, SRAM's fill or the contents given).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ElfImage.h"
#include "MemoryMap.h"

namespace vostrel::emu {

class ChipMemory {
public:
    // `sramContents`: kSramSize bytes, or empty for kSramFillPattern.
    // Throws std::invalid_argument for any other size.
    ChipMemory(const ElfImage& image, std::span<const uint8_t> sramContents);

    uint8_t* flash() { return flash_.get(); }  // kFlashSize bytes
    uint8_t* sram() { return sram_.get(); }    // kSramSize bytes
    std::span<const uint8_t> sram() const { return {sram_.get(), kSramSize}; }
    std::span<const uint8_t> initialSram() const { return initialSram_; }

    // A byte of flash, its alias or SRAM; false elsewhere.
    bool readByte(uint32_t address, uint8_t& byte) const;
    // `bytes` little-endian bytes; those elsewhere read as 0.
    uint32_t fetch(uint32_t address, unsigned bytes) const;
    std::optional<uint32_t> readWord(uint32_t address) const;
    bool peek(uint32_t address, std::span<uint8_t> out) const;
    // Bytes of [base, limit) below limit that differ from their contents
    // before reset, counted from the lowest changed word.
    uint32_t stackUse(uint32_t base, uint32_t limit) const;

private:
    struct Free {
        void operator()(uint8_t* pages) const { std::free(pages); }
    };
    std::unique_ptr<uint8_t, Free> flash_, sram_;
    std::vector<uint8_t> initialSram_;
};

}  // namespace vostrel::emu
