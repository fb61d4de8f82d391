/*
 * Collects stream output in a fixed buffer and sends it to a descriptor when the buffer fills, on
 * a flush or at close. The first error sticks in the buffer object, and later flushes, failure
 * messages and the close answer from it. A process-wide callback decides whether a held-up write
 * may go on waiting. The free functions at the end put an option's name before whatever went
 * wrong.
 */
#include "TraceFile.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vostrel::trace {
namespace {

// While this is null, no interrupted write is given up.
std::atomic<bool (*)()> givesUpOnInterrupt{nullptr};

// How long a program that is stopping waits for room in a file.
constexpr int kStoppingWaitMs = 1000;

// A write a signal interrupted is given up when the program is stopping.
bool givingUp() {
    bool (*const stopping)() = givesUpOnInterrupt.load();
    return stopping && stopping();
}

}  // namespace

// Buffers bytes and writes them to the descriptor; after the first failed
// write it keeps the reason and takes no more.
class TraceFile::Buffer final : public std::streambuf {
public:
    // At least one byte of room, because overflow() stores a character right after draining.
    Buffer(int fd, bool owned, std::size_t bytes) : fd_(fd), owned_(owned), data_(bytes > 0 ? bytes : 1) {
        setp(data_.data(), data_.data() + data_.size());
    }
    ~Buffer() override { closeFd(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Loops because write may take only part of the bytes; the buffer ends up empty even on
    // failure, when the unwritten rest is dropped.
    bool drain() {
        const char* next = pbase();
        while (error_ == 0 && next < pptr()) {
            std::size_t bytes = static_cast<std::size_t>(pptr() - next);
            if (givingUp()) {
                // The signal came before this write: it would wait unwoken
                // for a reader that takes nothing. A little, as room allows.
                struct pollfd ready {fd_, POLLOUT, 0};
                if (::poll(&ready, 1, kStoppingWaitMs) == 0) {
                    error_ = EINTR;
                    break;
                }
                // On a blocking pipe, a longer write could sleep once it had filled the room poll
                // found.
                bytes = std::min<std::size_t>(bytes, PIPE_BUF);
            }
            const ssize_t n = ::write(fd_, next, bytes);
            if (n > 0) {
                next += n;
            } else if (n < 0 && errno == EINTR) {
                if (givingUp()) error_ = EINTR;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                struct pollfd ready {fd_, POLLOUT, 0};
                if (::poll(&ready, 1, -1) < 0 && errno == EINTR && givingUp()) error_ = EINTR;
            } else {
                // A write that returns zero sets no errno; EIO stands in, and keeps the loop from
                // spinning.
                error_ = n < 0 ? errno : EIO;
            }
        }
        setp(data_.data(), data_.data() + data_.size());
        return error_ == 0;
    }
    int error() const { return error_; }
    // Forgetting the descriptor makes a second call, from the destructor after close(), do
    // nothing; an earlier write error outranks one from closing.
    bool closeFd() {
        if (fd_ < 0) return true;
        const bool closed = !owned_ || ::close(fd_) == 0;
        if (!closed && error_ == 0) error_ = errno;
        fd_ = -1;
        return closed;
    }

protected:
    // With a 4-byte buffer, the fifth character drains four and lands at index 0; an eof argument
    // only drains.
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    int fd_;
    bool owned_;
    std::vector<char> data_;
    int error_ = 0;
};

namespace {

int openForWriting(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot create '" + path + "': " + std::strerror(errno));
    return fd;
}

}  // namespace

TraceFile::TraceFile(const std::string& path) : TraceFile(openForWriting(path), path, true) {}

// buffer_ is declared before out_, so it exists when the stream takes its pointer, and outlives
// the stream.
TraceFile::TraceFile(int fd, std::string name, bool owned, std::size_t bufferBytes)
    : name_(std::move(name)), buffer_(std::make_unique<Buffer>(fd, owned, bufferBytes)), out_(buffer_.get()) {}

// Defined here, where Buffer is complete, as unique_ptr's deleter needs.
TraceFile::~TraceFile() = default;

bool TraceFile::flush() {
    if (closed_) return !failure();
    out_.flush();
    return buffer_->error() == 0;
}

std::optional<std::string> TraceFile::failure() const {
    const int error = buffer_->error();
    if (error == 0) return std::nullopt;
    return "writing '" + name_ + "' failed: " +
           (error == EINTR ? "a signal stopped the program while the file took no more; the rest is not written"
                           : std::strerror(error));
}

void TraceFile::giveUpInterruptedWritesWhen(bool (*stopping)()) { givesUpOnInterrupt.store(stopping); }

void TraceFile::close() {
    if (closed_) return;
    // Set before anything can throw, so a later close() returns quietly while failure() still
    // gives the reason.
    closed_ = true;
    out_.flush();
    buffer_->closeFd();
    if (const auto why = failure()) throw std::runtime_error(*why);
}

std::unique_ptr<TraceFile> openOutput(const char* option, const std::string& path, int fd) {
    // The path then serves only as the name in messages.
    if (fd >= 0) return std::make_unique<TraceFile>(fd, path, true);
    try {
        return std::make_unique<TraceFile>(path);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(option) + ": " + e.what());
    }
}

std::optional<std::string> finishOutput(const char* option, TraceFile& file, const std::function<void()>& write) {
    try {
        write();
        file.close();
        return std::nullopt;
    } catch (const std::exception& e) {
        // The file knows why a write failed; a writer's own message may not
        // name the file.
        if (const auto why = file.failure()) return std::string(option) + ": " + *why;
        const std::string what = e.what();
        // For a file out.txt, "bad row" becomes "out.txt: bad row" after the option, while a
        // message already holding the path stays as it is.
        return std::string(option) + ": " + (what.find(file.path()) == std::string::npos ? file.path() + ": " + what : what);
    }
}

}  // namespace vostrel::trace
