/*
 * Sets up the emulated chip's flash and SRAM in two page-aligned host buffers and answers reads of
 * them by chip address. The constructor fills both, lays the image's segments over the fill and
 * then sets a copy of SRAM aside. fetch, readWord and peek all go through readByte, which picks
 * the buffer, so flash and its alias yield the same bytes. stackUse compares live SRAM with the
 * copy.
 */
#include "ChipMemory.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vostrel::emu {
namespace {

constexpr size_t kPageAlignment = 4096;

// The buffer comes from aligned_alloc, so it must go back through std::free, as the header's Free
// deleter does.
uint8_t* allocatePages(size_t size) {
    void* memory = std::aligned_alloc(kPageAlignment, size);
    if (!memory) throw std::runtime_error("out of memory for the emulated chip's memory");
    return static_cast<uint8_t*>(memory);
}

}  // namespace

ChipMemory::ChipMemory(const ElfImage& image, std::span<const uint8_t> sramContents) {
    if (!sramContents.empty() && sramContents.size() != kSramSize)
        throw std::invalid_argument("MachineConfig: sramContents must hold " + std::to_string(kSramSize) + " bytes");
    flash_.reset(allocatePages(kFlashSize));
    sram_.reset(allocatePages(kSramSize));
    uint8_t* flash = flash_.get();
    uint8_t* sram = sram_.get();
    std::memset(flash, kErasedFlashByte, kFlashSize);
    if (sramContents.empty()) {
        for (uint32_t i = 0; i < kSramSize; i += 4) std::memcpy(sram + i, &kSramFillPattern, 4);
    } else {
        std::memcpy(sram, sramContents.data(), kSramSize);
    }
    for (const LoadSegment& segment : image.segments()) {
        const auto size = static_cast<uint32_t>(segment.bytes.size());
        if (inFlash(segment.loadAddress, size))
            std::memcpy(flash + (segment.loadAddress - kFlashBase), segment.bytes.data(), size);
        else if (inSram(segment.loadAddress, size))
            std::memcpy(sram + (segment.loadAddress - kSramBase), segment.bytes.data(), size);
    }
    // Copied only after the segments are in, so data the image loads into SRAM counts as unchanged
    // in stackUse.
    initialSram_.assign(sram, sram + kSramSize);
}

bool ChipMemory::readByte(uint32_t address, uint8_t& byte) const {
    if (inFlash(address)) byte = flash_.get()[address - kFlashBase];
    else if (inFlashAlias(address)) byte = flash_.get()[address - kFlashAliasBase];
    else if (inSram(address)) byte = sram_.get()[address - kSramBase];
    else return false;
    return true;
}

uint32_t ChipMemory::fetch(uint32_t address, unsigned bytes) const {
    uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        uint8_t byte = 0;
        // The result is ignored on purpose: a failed readByte leaves byte at 0. Bytes 0x34, 0x12
        // combine to 0x1234.
        readByte(address + i, byte);
        value |= uint32_t{byte} << (8 * i);
    }
    return value;
}

std::optional<uint32_t> ChipMemory::readWord(uint32_t address) const {
    uint8_t probe;
    // fetch cannot report a failure, so both ends of the word are probed first.
    if (!readByte(address, probe) || !readByte(address + 3, probe)) return std::nullopt;
    return fetch(address, 4);
}

bool ChipMemory::peek(uint32_t address, std::span<uint8_t> out) const {
    // Summed in 64 bits so a range running past the top of the address space is refused instead of
    // wrapping: 2 bytes at 0xFFFFFFFE pass this check, 3 do not.
    if (uint64_t{address} + out.size() > uint64_t{1} << 32) return false;
    for (size_t i = 0; i < out.size(); ++i)
        if (!readByte(address + static_cast<uint32_t>(i), out[i])) return false;
    return true;
}

uint32_t ChipMemory::stackUse(uint32_t base, uint32_t limit) const {
    base = std::max(base, kSramBase);
    limit = std::min(limit, kSramBase + kSramSize);
    for (uint32_t address = base; address + 4 <= limit; address += 4) {
        const uint32_t offset = address - kSramBase;
        // Scanning upwards, the first changed word is the deepest one the stack reached: in a
        // 0x400-byte range, a change first seen at base + 0x300 gives 0x100. A word rewritten with
        // its initial value goes unnoticed.
        if (std::memcmp(sram_.get() + offset, initialSram_.data() + offset, 4) != 0) return limit - address;
    }
    return 0;
}

}  // namespace vostrel::emu
