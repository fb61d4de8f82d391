// ElfCode.h - what the stack analysis needs of a linked image: its
// read-only bytes (code, literal pools, constant tables), its function
// symbols with their instruction set, and the mapping symbols that tell
// ARM code, Thumb code and data apart.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::stack {

// A file that is not a linked 32-bit little-endian ARM image; the message
// names the file and the problem.
class ElfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Function {
    std::string name;      // as in the symbol table
    std::string readable;  // demangled where it is a C++ name
    uint32_t address = 0;  // bit 0 cleared
    uint32_t size = 0;     // from the symbol, else up to the next function
    bool thumb = false;
    std::vector<std::string> aliases;  // readable names of other symbols at the same address
};

enum class Contents : uint8_t { Arm, Thumb, Data };

class ElfCode {
public:
    static constexpr size_t kMaxFileSize = size_t{64} * 1024 * 1024;

    static ElfCode fromFile(const std::string& path);  // throws ElfError

    const std::string& path() const { return path_; }
    uint32_t entry() const { return entry_; }
    bool entryThumb() const { return entryThumb_; }
    const std::vector<Function>& functions() const { return functions_; }

    // The function whose range holds address, or null.
    const Function* functionAt(uint32_t address) const;
    const Function* functionNamed(std::string_view name) const;
    std::optional<uint32_t> symbol(std::string_view name) const;
    // What the mapping symbols say about address; nothing where they are absent.
    std::optional<Contents> contentsAt(uint32_t address) const;

    // Bytes of the image that no program can change (allocated, not
    // writable); nothing for any other address.
    std::optional<uint32_t> readOnly(uint32_t address, unsigned width) const;

private:
    struct Block {
        uint32_t address;
        std::vector<uint8_t> bytes;
    };
    std::string path_;
    uint32_t entry_ = 0;
    bool entryThumb_ = false;
    std::vector<Block> readOnly_;
    std::vector<Function> functions_;  // by address
    std::map<std::string, uint32_t, std::less<>> symbols_;
    std::map<uint32_t, Contents> mapping_;  // each mapping symbol's start
};

std::string hex32(uint32_t value);  // "0x0008003c"

// An address inside f, for messages: "main+0x1c", and with the address
// itself, "main+0x1c (0x000801c4)".
std::string offsetIn(const Function& f, uint32_t address);
std::string placeIn(const Function& f, uint32_t address);

}  // namespace vostrel::stack
