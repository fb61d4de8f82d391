#include "SerialRegex.h"

#include <re2/re2.h>

#include <stdexcept>

namespace vostrel::drive {
namespace {

std::unique_ptr<re2::RE2> compiled(const std::string& pattern) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);  // a byte is a character, whatever its value
    options.set_log_errors(false);                       // the caller says what was wrong
    return std::make_unique<re2::RE2>(pattern, options);
}

}  // namespace

SerialRegex::SerialRegex(std::string pattern) : pattern_(std::move(pattern)), anywhere_(compiled(pattern_)) {
    if (!anywhere_->ok()) throw std::invalid_argument(anywhere_->error());
    // A pattern that compiles alone has its groups closed, so only an open
    // \Q quote can reach past it and take the end anchor in: refused.
    atEnd_ = compiled("(?:" + pattern_ + ")\\z");
    if (!atEnd_->ok() || atEnd_->NumberOfCapturingGroups() != anywhere_->NumberOfCapturingGroups())
        throw std::invalid_argument("a \\Q quote runs to the end of the pattern: end it with \\E");
}

SerialRegex SerialRegex::literal(std::string_view text) { return SerialRegex(RE2::QuoteMeta(text)); }

SerialRegex::SerialRegex(SerialRegex&&) noexcept = default;
SerialRegex& SerialRegex::operator=(SerialRegex&&) noexcept = default;
SerialRegex::~SerialRegex() = default;

int SerialRegex::groupCount() const { return anywhere_->NumberOfCapturingGroups(); }

const std::map<std::string, int>& SerialRegex::groupNumbers() const { return anywhere_->NamedCapturingGroups(); }

bool SerialRegex::endsAt(std::string_view text, size_t from) const {
    if (from > text.size()) return false;
    // Unanchored with the end anchored: RE2 runs its reverse automaton from
    // the end, which stops as soon as no match can extend further back.
    return atEnd_->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, nullptr, 0);
}

std::optional<std::vector<Span>> SerialRegex::search(std::string_view text, size_t from) const {
    if (from > text.size()) return std::nullopt;
    if (text.data() == nullptr) text = "";  // so that an empty group has an address to tell it by
    std::vector<re2::StringPiece> groups(static_cast<size_t>(groupCount()) + 1);
    if (!anywhere_->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, groups.data(),
                          static_cast<int>(groups.size())))
        return std::nullopt;
    std::vector<Span> spans;
    spans.reserve(groups.size());
    for (const re2::StringPiece& group : groups) {
        if (group.data() == nullptr) {
            spans.emplace_back();
            continue;
        }
        const std::ptrdiff_t start = group.data() - text.data();
        spans.push_back({start, start + static_cast<std::ptrdiff_t>(group.size())});
    }
    return spans;
}

}  // namespace vostrel::drive
