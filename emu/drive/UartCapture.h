// UartCapture.h - the UART output a program driving the board has not read
// yet, and the last bytes it did read, both bounded: a board that runs for
// hours while nobody reads keeps only the newest output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vostrel::drive {

class UartCapture {
public:
    static constexpr size_t kDefaultLimit = 1 << 20;  // unread bytes kept
    static constexpr size_t kRecentLimit = 4096;      // read bytes kept for a report

    explicit UartCapture(size_t limit = kDefaultLimit) : limit_(limit) {}

    void append(uint8_t byte);

    // Output not read yet, oldest first.
    std::string_view unread() const { return unread_; }
    // Marks the first `count` unread bytes (at most all) as read.
    void consume(size_t count);
    // The last bytes sent, read or not, for a failure report: up to
    // kRecentLimit read bytes followed by all unread ones.
    std::string recent() const { return recent_ + unread_; }

    // Unread bytes given up, oldest first, to stay within the limit.
    uint64_t dropped() const { return dropped_; }
    uint64_t total() const { return total_; }

private:
    void remember(std::string_view bytes);

    size_t limit_;
    std::string unread_;
    std::string recent_;
    uint64_t dropped_ = 0;
    uint64_t total_ = 0;
};

}  // namespace vostrel::drive
