// TextWatch.h - the board program's checks on what the firmware sends:
// texts expected one after another (--expect-text) and texts that fail the
// run wherever they appear (--fail-text). Each byte is heard once, as its
// stop bit leaves the line; a text is seen at the time of its last byte.
// The texts are the driven board's literal watches (OutputWatch).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OutputWatch.h"
#include "Time.h"

namespace vostrel::emu {

using board::Cycles;

struct TextSeen {
    std::string text;
    Cycles when = 0;
};

class TextWatch {
public:
    // Every text must be non-empty (the options refuse an empty one).
    TextWatch(std::vector<std::string> expected, std::vector<std::string> failing);

    // One byte sent. Returns true when this byte decided something: it
    // completed the next expected text or any fail text.
    bool hear(uint8_t byte, Cycles when);

    // The expected texts seen so far, in their order, with their times.
    const std::vector<TextSeen>& seen() const { return seen_; }
    // The text awaited next, or nullptr once all were seen.
    const std::string* awaited() const { return seen_.size() < expected_.size() ? &expected_[seen_.size()] : nullptr; }
    bool expectsAny() const { return !expected_.empty(); }
    // The first fail text that appeared.
    const std::optional<TextSeen>& failure() const { return failure_; }

private:
    std::vector<std::string> expected_;
    // One watch for each expected text, in their order, and one for all
    // the fail texts (the first of them that ends the output wins).
    std::vector<drive::OutputWatch> expectedWatches_;
    drive::OutputWatch failWatch_;
    std::vector<TextSeen> seen_;
    std::optional<TextSeen> failure_;
    // The last bytes sent, as many as the longest text needs.
    std::string tail_;
    size_t keep_ = 0;
    // Bytes since the last expected text ended: the next one lies wholly
    // after it, so its watch looks at those only.
    size_t sinceSeen_ = 0;
};

}  // namespace vostrel::emu
