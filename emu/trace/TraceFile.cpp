/*
 * Puts a large buffer under an output file and turns a failed open, flush or close into an
 * exception.
 */
#include "TraceFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vostrel::trace {
namespace {
constexpr std::size_t kBufferBytes = 1 << 20;

std::string reason() {
    return errno != 0 ? std::strerror(errno) : "unknown error";
}
}  // namespace

TraceFile::TraceFile(std::string path) : path_(std::move(path)), buffer_(new char[kBufferBytes]) {
    // libstdc++ ignores a buffer offered once the file is open, so this comes before open().
    out_.rdbuf()->pubsetbuf(buffer_.get(), kBufferBytes);
    errno = 0;
    out_.open(path_, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out_.is_open()) throw std::runtime_error("cannot create '" + path_ + "': " + reason());
}

TraceFile::~TraceFile() {
    if (!closed_) out_.close();
}

void TraceFile::close() {
    if (closed_) return;
    closed_ = true;
    errno = 0;
    out_.flush();
    const bool flushed = out_.good();
    // Taken before out_.close(), which can overwrite errno.
    const std::string why = reason();
    out_.close();
    if (!flushed || out_.fail()) throw std::runtime_error("writing '" + path_ + "' failed: " + why);
}

}  // namespace vostrel::trace
