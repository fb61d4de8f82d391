/*
 * Judges the output by its newest byte alone: a match that ended earlier does not count, so
 * stopsAt must be asked after each byte.
 */
#include "OutputWatch.h"

namespace vostrel::drive {

void OutputWatch::addLiteral(std::string text) {
    if (text.empty()) return;  // an empty text matches at once: the caller's search finds it
    // Taken before the move below; without this bit literalEndingAt could reject the text unseen.
    literalEnds_.set(static_cast<uint8_t>(text.back()));
    literals_.push_back(std::move(text));
}

void OutputWatch::addRegex(std::shared_ptr<const SerialRegex> regex) {
    if (regex) regexes_.push_back(std::move(regex));
}

bool OutputWatch::stopsAt(std::string_view output) const {
    if (output.empty()) return false;
    const auto last = static_cast<uint8_t>(output.back());
    if (stopBytes_.test(last)) return true;
    for (const auto& regex : regexes_)
        if (endsWithinWindow(*regex, output, 0, kOutputWindow)) return true;
    return literalEndingAt(output) != nullptr;
}

const std::string* OutputWatch::literalEndingAt(std::string_view output) const {
    if (output.empty() || !literalEnds_.test(static_cast<uint8_t>(output.back()))) return nullptr;
    // Order of adding decides, not length: for output "OK", "K" added before "OK" is the one
    // returned.
    for (const std::string& text : literals_)
        if (output.ends_with(text)) return &text;
    return nullptr;
}

}  // namespace vostrel::drive
