/*
 * Turns annotation text into the calls, recursion and origin maps, one line at a time. addFile
 * reads a file of limited size and hands its text to addText, which refuses odd bytes, cuts
 * comments and goes by the first word left. Further files add to the same maps. A bad line throws
 * with its place, and what earlier lines added stays in the maps.
 */
#include "Annotations.h"

#include <charconv>
#include <sstream>

#include "InputFile.h"

namespace vostrel::stack {
namespace {

constexpr size_t kMaxFileSize = size_t{1024} * 1024;
constexpr unsigned kMaxDepth = 1000;

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

}  // namespace

void Annotations::addFile(const std::string& path) {
    addText(readInputFile<AnnotationError>(path, kMaxFileSize, "an annotation file",
                                           "larger than 1 MiB, not an annotation file"),
            path);
}

void Annotations::addText(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    std::string line;
    unsigned number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string where = name + ":" + std::to_string(number);
        // This runs before the comment is cut, so comments must be ASCII too. The carriage return
        // of a CRLF line passes, and words() drops it as white space.
        for (const char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') || static_cast<unsigned char>(c) >= 0x7F)
                throw AnnotationError(where + ": a control or non-ASCII byte; names are plain symbol names");
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const auto w = words(line);
        if (w.empty()) continue;
        if (w[0] == "calls") {
            if (w.size() < 3) throw AnnotationError(where + ": 'calls' needs a function and at least one target");
            // Lines for the same function add up: "calls f a" and then "calls f b" leave both
            // targets.
            auto& targets = calls[w[1]];
            targets.insert(targets.end(), w.begin() + 2, w.end());
            origin.emplace(w[1], where);
        } else if (w[0] == "recursion") {
            unsigned depth = 0;
            const auto& d = w.size() == 3 ? w[2] : std::string();
            const auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), depth);
            // from_chars takes no sign, and end must reach the end of the word, so "-1", "12x",
            // "0" and "1001" are all refused.
            if (w.size() != 3 || ec != std::errc() || end != d.data() + d.size() || depth < 1 || depth > kMaxDepth)
                throw AnnotationError(where + ": 'recursion' needs a function and a depth from 1 to " +
                                      std::to_string(kMaxDepth));
            if (recursion.count(w[1])) throw AnnotationError(where + ": a second recursion depth for " + w[1]);
            recursion[w[1]] = depth;
            origin.emplace(w[1], where);
        } else {
            throw AnnotationError(where + ": unknown line '" + w[0] + "' (expected 'calls' or 'recursion')");
        }
    }
}

}  // namespace vostrel::stack
