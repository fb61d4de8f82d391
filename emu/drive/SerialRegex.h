// SerialRegex.h - a regular expression over the bytes the UART sends, run by
// RE2 with one byte to a character (Latin-1). RE2 takes time linear in the
// bytes it reads, whatever the pattern, so no pattern can stall a run; it
// has no backreferences and no lookaround, and refuses a pattern with them.
//
// A wait asks two things: at each new byte, whether a match ends with it
// (endsAt, which RE2 answers by reading backwards from the end and stopping
// where no match can reach, often after a few bytes), and once one does,
// where the first match is (search).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vostrel::drive {

// Where a match or one of its groups lies; both -1 for a group that took no
// part in the match.
struct Span {
    std::ptrdiff_t start = -1, end = -1;
    bool operator==(const Span&) const = default;
};

class SerialRegex {
public:
    // Throws std::invalid_argument with RE2's reason for a pattern that is
    // not valid or that it cannot take.
    explicit SerialRegex(std::string pattern);
    // The pattern that matches exactly `text`.
    static SerialRegex literal(std::string_view text);
    SerialRegex(SerialRegex&&) noexcept;
    SerialRegex& operator=(SerialRegex&&) noexcept;
    ~SerialRegex();

    const std::string& pattern() const { return pattern_; }
    int groupCount() const;
    const std::map<std::string, int>& groupNumbers() const;  // (?P<name>...) groups

    // Whether a match ends at the very end of `text` and starts at `from`
    // or later. The bytes before `from` are only context: ^ matches at the
    // start of `text` alone, \b sees the byte before `from`. It reads
    // text[from, end) and that byte at most, usually far fewer.
    bool endsAt(std::string_view text, size_t from) const;
    // The leftmost match starting at `from` or later (as Python's
    // search(text, from)): the whole match, then each group.
    std::optional<std::vector<Span>> search(std::string_view text, size_t from = 0) const;

private:
    std::string pattern_;
    std::unique_ptr<re2::RE2> anywhere_;  // the pattern itself
    std::unique_ptr<re2::RE2> atEnd_;     // the pattern, then the end of the text
};

}  // namespace vostrel::drive
