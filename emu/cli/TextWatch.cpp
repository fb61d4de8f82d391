#include "TextWatch.h"

#include <algorithm>

namespace vostrel::emu {

TextWatch::TextWatch(std::vector<std::string> expected, std::vector<std::string> failing)
    : expected_(std::move(expected)), failing_(std::move(failing)) {
    for (const auto* texts : {&expected_, &failing_})
        for (const std::string& text : *texts) keep_ = std::max(keep_, text.size());
}

bool TextWatch::endsWith(const std::string& text) const {
    return tail_.size() >= text.size() && tail_.compare(tail_.size() - text.size(), text.size(), text) == 0;
}

bool TextWatch::hear(uint8_t byte, Cycles when) {
    if (keep_ == 0) return false;
    tail_.push_back(static_cast<char>(byte));
    // Trimmed only now and then, so that a byte costs no copy of the tail.
    if (tail_.size() > 2 * keep_ + 64) tail_.erase(0, tail_.size() - keep_);
    ++sinceSeen_;
    bool decided = false;
    if (!failure_) {
        for (const std::string& text : failing_)
            if (endsWith(text)) {
                failure_ = TextSeen{text, when};
                decided = true;
                break;
            }
    }
    if (const std::string* next = awaited(); next && sinceSeen_ >= next->size() && endsWith(*next)) {
        seen_.push_back({*next, when});
        sinceSeen_ = 0;
        decided = true;
    }
    return decided;
}

}  // namespace vostrel::emu
