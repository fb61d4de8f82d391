/*
 * Records warnings by key and drops repeats, so callers can report on every access. The register
 * helpers build a text with describe and a key with accessKey, then hand both to once.
 */
#include "Warnings.h"

#include <cstdio>

#include "RegisterNames.h"

namespace vostrel::board {

void Warnings::once(const std::string& key, const std::string& text) {
    // With kKeysKept keys held, a new key cannot be remembered and counts as suppressed every time
    // it comes; below that limit, the 101st distinct key counts only once.
    if (keys_.size() >= kKeysKept && !keys_.contains(key)) {
        ++suppressed_;
        return;
    }
    if (!keys_.insert(key).second) return;
    if (texts_.size() >= kKept) {
        ++suppressed_;
        return;
    }
    texts_.push_back(text);
    if (listener_) listener_(texts_.back());
}

void Warnings::readOnlyWrite(uint32_t address, Cycles now) {
    once(accessKey("read-only", address, true),
         "cycle " + std::to_string(now) + ": write to " + describe(address) +
             ", which only reads, is ignored (reported once)");
}

void Warnings::writeOnlyRead(uint32_t address, Cycles now) {
    once(accessKey("write-only", address, false),
         "cycle " + std::to_string(now) + ": read of " + describe(address) +
             ", which only takes writes, returns 0 (reported once)");
}

std::string Warnings::describe(uint32_t address) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", address);
    const char* name = registerName(address);
    return name ? std::string(name) + " (" + hex + ")" : std::string(hex);
}

// A write to 0xFFFF0008 gives "read-only:w:4294901768", for instance.
std::string Warnings::accessKey(const char* what, uint32_t address, bool write) {
    return std::string(what) + (write ? ":w:" : ":r:") + std::to_string(address);
}

}  // namespace vostrel::board
