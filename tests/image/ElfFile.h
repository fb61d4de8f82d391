// ElfFile.h - read-only view of a 32-bit ELF file for the image checks:
// its header, sections by name, symbols by name and words by address.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::test {

struct Section {
    std::string name;
    uint32_t address;
    uint32_t size;
    uint32_t type;
    uint32_t flags;
    std::vector<uint8_t> bytes;  // empty for sections without file contents
};

struct Segment {
    uint32_t type;
    uint32_t address;  // physical (load) address
    uint32_t fileSize;
    uint32_t memorySize;
};

class ElfFile {
public:
    // Throws std::runtime_error with the path and the reason on failure.
    explicit ElfFile(const std::string& path);

    uint16_t type() const { return type_; }
    uint16_t machine() const { return machine_; }
    uint32_t entry() const { return entry_; }

    const Section* section(const std::string& name) const;
    const std::vector<Section>& sections() const { return sections_; }
    const std::vector<Segment>& segments() const { return segments_; }
    std::optional<uint32_t> symbol(const std::string& name) const;
    bool hasUndefined(const std::string& name) const;
    // The 32-bit little-endian word at an address inside a section with contents.
    std::optional<uint32_t> word(uint32_t address) const;

private:
    uint16_t type_ = 0;
    uint16_t machine_ = 0;
    uint32_t entry_ = 0;
    std::vector<Section> sections_;
    std::vector<Segment> segments_;
    std::map<std::string, uint32_t> symbols_;
    std::vector<std::string> undefined_;
};

}  // namespace vostrel::test
