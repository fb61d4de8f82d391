// TcpLink.h - a GdbLink over a connected TCP socket.
//
// poll() is what the running target calls every few thousand instructions,
// so it asks the kernel at most once a millisecond and otherwise returns
// at once: Ctrl-C still lands within a millisecond of host time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "GdbSession.h"

namespace vostrel::gdb {

class TcpLink final : public GdbLink {
public:
    explicit TcpLink(int fd) : fd_(fd) {}

    void send(std::string_view bytes) override;
    bool poll(std::vector<uint8_t>& arrived) override;

    // Waits for bytes; an empty result means the connection has closed.
    std::vector<uint8_t> receive();
    bool closed() const { return closed_; }

private:
    int fd_;
    bool closed_ = false;
    std::chrono::steady_clock::time_point lastPoll_{};
};

}  // namespace vostrel::gdb
