#include "UnreadOutput.h"

#include <algorithm>

namespace vostrel::drive {
namespace {

// Where lines start: after a line feed and the carriage returns right
// after it (the firmware may end a line with "\r\n" or "\n\r").
struct LineTracker {
    bool afterFeed = false;
    // With the next byte: whether a line starts at it, and, as it is a
    // carriage return after a feed, whether it belongs to no line.
    struct Step {
        bool starts, between;
    };
    Step next(uint8_t byte) {
        const Step step{afterFeed && byte != '\r', afterFeed && byte == '\r'};
        afterFeed = byte == '\n' || step.between;
        return step;
    }
};

}  // namespace

void UnreadOutput::keep(uint8_t byte) {
    ++sinceTaken_;
    LineTracker tracker{afterFeed_};
    const LineTracker::Step step = tracker.next(byte);
    afterFeed_ = tracker.afterFeed;
    store_.append(byte);
    const size_t size = bytes().size();
    if (step.starts) lineStart_ = size - 1;
    if (step.between) lineStart_ = size;
    // Dropped in large pieces, so that a byte costs no copy of the rest.
    if (keepFrom_ >= kLimit / 2) drop(keepFrom_, false);
    if (bytes().size() > kLimit) drop(bytes().size() - kLimit / 2, true);
}

bool UnreadOutput::afterFeedBefore(size_t at) const {
    const std::string_view kept = bytes();
    while (at > 0 && kept[at - 1] == '\r') --at;
    return at == 0 ? startAfterFeed_ : kept[at - 1] == '\n';
}

size_t UnreadOutput::lineStartOf(size_t at) const {
    const std::string_view kept = bytes();
    const size_t feed = at == 0 ? std::string_view::npos : kept.rfind('\n', at - 1);
    if (feed == std::string_view::npos) return 0;
    size_t start = feed + 1;
    while (start < at && kept[start] == '\r') ++start;
    return start;
}

// `count` is a line's start unless `cut`.
void UnreadOutput::drop(size_t count, bool cut) {
    startAfterFeed_ = afterFeedBefore(count);
    lineCut_ = cut && !(startAfterFeed_ && bytes()[count] != '\r');
    store_.consume(count);
    const auto less = [count](size_t at) { return at > count ? at - count : 0; };
    taken_ = less(taken_);
    keepFrom_ = less(keepFrom_);
    lineStart_ = less(lineStart_);
}

bool UnreadOutput::regexEndsAt(const SerialRegex& regex, size_t line, size_t end) const {
    // Where the line's start is gone, ^ must not take the first byte kept.
    return endsWithinWindow(regex, bytes().substr(line, end - line), taken_ > line ? taken_ - line : 0,
                            kRegexWindow, lineCut_ && line == 0);
}

void UnreadOutput::takeTo(size_t end) {
    taken_ = end;
    keepFrom_ = lineStartOf(end);
    sinceTaken_ = bytes().size() - end;
    anyTaken_ = true;
}

bool UnreadOutput::takeText(const std::string& text) {
    if (bytes().size() - taken_ < text.size() || !bytes().ends_with(text)) return false;
    takeTo(bytes().size());
    return true;
}

bool UnreadOutput::takeRegex(const SerialRegex& regex) {
    if (!regexEndsAt(regex, lineStart_, bytes().size())) return false;
    takeTo(bytes().size());
    return true;
}

bool UnreadOutput::takeEarlierText(const std::string& text) {
    const size_t at = bytes().find(text, taken_);
    if (at == std::string_view::npos) return false;
    takeTo(at + text.size());
    return true;
}

bool UnreadOutput::takeEarlierRegex(const SerialRegex& regex) {
    // The bytes again as they came, each line found as keep() found it.
    LineTracker tracker{startAfterFeed_};
    const std::string_view kept = bytes();
    size_t line = 0;
    for (size_t at = 0; at < kept.size(); ++at) {
        const LineTracker::Step step = tracker.next(static_cast<uint8_t>(kept[at]));
        if (step.starts) line = at;
        if (step.between) line = at + 1;
        if (at >= taken_ && line <= at && regexEndsAt(regex, line, at + 1)) {
            takeTo(at + 1);
            return true;
        }
    }
    return false;
}

}  // namespace vostrel::drive
