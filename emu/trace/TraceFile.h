// TraceFile.h - an output file for a trace, log or plot that reports, rather
// than hides, a file that cannot be created or written.
#pragma once

#include <fstream>
#include <memory>
#include <string>

namespace vostrel::trace {

class TraceFile {
public:
    // Creates or truncates `path`. Throws std::runtime_error naming the file
    // and the reason when it cannot be opened for writing.
    explicit TraceFile(std::string path);
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    ~TraceFile();  // closes without reporting; call close() to learn of errors

    std::ostream& stream() { return out_; }
    const std::string& path() const { return path_; }

    // Flushes and closes. Throws std::runtime_error naming the file when any
    // write failed (a full disk, say): a truncated trace is never silent.
    void close();

private:
    std::string path_;
    std::unique_ptr<char[]> buffer_;  // larger than the default: traces are long
    std::ofstream out_;
    bool closed_ = false;
};

}  // namespace vostrel::trace
