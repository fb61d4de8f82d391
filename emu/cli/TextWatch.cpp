/*
 * Follows the sent bytes in a bounded tail and matches them against two independent sets of texts:
 * expected ones in order, and failing ones anywhere.
 */
#include "TextWatch.h"

#include <algorithm>

namespace vostrel::emu {

TextWatch::TextWatch(std::vector<std::string> expected, std::vector<std::string> failing)
    : expected_(std::move(expected)) {
    for (const std::string& text : expected_) {
        expectedWatches_.emplace_back().addLiteral(text);
        keep_ = std::max(keep_, text.size());
    }
    for (std::string& text : failing) {
        keep_ = std::max(keep_, text.size());
        failWatch_.addLiteral(std::move(text));
    }
}

bool TextWatch::hear(uint8_t byte, Cycles when) {
    if (keep_ == 0) return false;
    tail_.push_back(static_cast<char>(byte));
    // Trimmed only now and then, so that a byte costs no copy of the tail.
    if (tail_.size() > 2 * keep_ + 64) tail_.erase(0, tail_.size() - keep_);
    ++sinceSeen_;
    const std::string_view tail = tail_;
    bool decided = false;
    // Only the first failure is kept; expected texts are still matched after it.
    if (!failure_) {
        if (const std::string* text = failWatch_.literalEndingAt(tail)) {
            failure_ = TextSeen{*text, when};
            decided = true;
        }
    }
    // With "ab" then "bc" expected, "abc" completes only the first: the count restarts after "b",
    // so the second watch sees just "c". The min covers a tail trimmed shorter than the count.
    if (const std::string* next = awaited();
        next && expectedWatches_[seen_.size()].stopsAt(tail.substr(tail.size() - std::min(sinceSeen_, tail.size())))) {
        seen_.push_back({*next, when});
        sinceSeen_ = 0;
        decided = true;
    }
    return decided;
}

}  // namespace vostrel::emu
