/*
 * Filters warnings by key, storing a new one's text and passing it to the listener while both
 * limits allow.
 */
#include "Warnings.h"

namespace vostrel::board {

void Warnings::once(const std::string& key, const std::string& text) {
    if (keys_.size() >= kKeysKept && !keys_.contains(key)) {
        ++suppressed_;
        return;
    }
    if (!keys_.insert(key).second) return;
    // The key is already in, so repeats go uncounted.
    if (texts_.size() >= kKept) {
        ++suppressed_;
        return;
    }
    texts_.push_back(text);
    if (listener_) listener_(texts_.back());
}

std::string Warnings::accessKey(const char* what, uint32_t address, bool write) {
    return std::string(what) + (write ? ":w:" : ":r:") + std::to_string(address);
}

}  // namespace vostrel::board
