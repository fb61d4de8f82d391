// TraceFile.h - an output file for a trace, log, plot or the UART's bytes
// that reports, rather than hides, a file that cannot be created or written.
// It writes to a file descriptor itself, so that the first failed write is
// known with its reason at once (a full disk, a reader that went away),
// not only when the file is closed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

namespace vostrel::trace {

class TraceFile {
public:
    static constexpr std::size_t kDefaultBuffer = std::size_t{1} << 20;  // traces are long

    // Creates or truncates `path`. Throws std::runtime_error naming the file
    // and the reason when it cannot be opened for writing.
    explicit TraceFile(const std::string& path);
    // Writes to an open descriptor (closed by close() when `owned`); `name`
    // is the file as messages call it.
    TraceFile(int fd, std::string name, bool owned, std::size_t bufferBytes = kDefaultBuffer);
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    ~TraceFile();  // closes without reporting; call close() to learn of errors

    std::ostream& stream() { return out_; }
    const std::string& path() const { return name_; }

    // Writes out what is buffered. False once any write has failed.
    bool flush();
    // "writing 'NAME' failed: REASON" after the first failed write.
    std::optional<std::string> failure() const;

    // Flushes and closes. Throws std::runtime_error naming the file when any
    // write failed: a truncated trace is never silent.
    void close();

    // For every file: while `stopping` (callable from a signal's return)
    // says the program is stopping, a write that a signal interrupts is
    // given up, as a failed write, and so is one that finds no room within
    // a second; otherwise, and without one, a write waits as long as it
    // must. So a reader that takes nothing (a pipe nobody reads) cannot
    // hold a program that was asked to stop.
    static void giveUpInterruptedWritesWhen(bool (*stopping)());

private:
    class Buffer;
    std::string name_;
    std::unique_ptr<Buffer> buffer_;
    std::ostream out_;
    bool closed_ = false;
};

// An output of the board program: `fd` taken over when it is open (the
// program opened every output before the run), else `path` created.
// Throws std::runtime_error that names the option.
std::unique_ptr<TraceFile> openOutput(const char* option, const std::string& path, int fd);

// Lets `write` finish the file's contents and closes it. Whatever failed
// comes back as one line naming the option, the file and why; nullopt when
// the file was written whole.
std::optional<std::string> finishOutput(const char* option, TraceFile& file, const std::function<void()>& write);

}  // namespace vostrel::trace
