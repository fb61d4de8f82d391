// InputFile.h - the whole of a file the tool was given, read as a stream
// (so that pipes and devices work too) but never more than a limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace vostrel::stack {

// Throws Error, its message the path and the problem; kind: what the file
// should have been ("an image file"), tooLarge: why more than limit bytes
// are refused.
template <class Error>
std::string readInputFile(const std::string& path, size_t limit, std::string_view kind, std::string_view tooLarge) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw Error(path + ": is a directory, not " + std::string(kind));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot open the file");
    std::string text;
    char chunk[64 * 1024];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(in.gcount()));
        if (text.size() > limit) throw Error(path + ": " + std::string(tooLarge));
    }
    if (in.bad()) throw Error(path + ": cannot read the file");
    return text;
}

}  // namespace vostrel::stack
