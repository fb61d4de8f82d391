// WebServer.h - the board's page over HTTP and its live connection over a
// WebSocket (Boost.Beast), on one thread with the board.
//
// Safe by default: it answers only GET for the page's own files
// (WebAssets.h: an exact match, nothing from a path reaches the file
// system), only to the Host names it serves (WebAddress.h), and takes a
// WebSocket only at /board with that page's own Origin. Every request is
// bounded (8 KiB of headers, no body, 10 s to arrive; one past those bounds,
// or no HTTP at all, is answered 431, 413 or 400 and its connection closed),
// every message from a page too (1 KiB), and so are the connections (16 at
// once, 4 of them pages). A page that reads slowly or not at all holds up
// nothing: what it has still to be sent is bounded (ClientFeed.h), and a
// connection that stops answering is closed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <string>
#include <vector>

#include "BoardHost.h"
#include "WebAddress.h"

namespace vostrel::web {

class PageSession;

// The pages open now and the board they watch.
class Hub : public BoardListener, public std::enable_shared_from_this<Hub> {
public:
    static constexpr size_t kConnectionLimit = 16;
    static constexpr size_t kPageLimit = 4;
    static constexpr size_t kMessageLimit = 1024;

    Hub(BoardHost& board, HostNames names) : board_(board), names_(std::move(names)) {}

    const HostNames& names() const { return names_; }
    BoardHost& board() { return board_; }
    size_t connections() const { return connections_; }
    size_t& connectionCount() { return connections_; }
    bool roomForPage() const { return pages_.size() < kPageLimit; }

    void joined(const std::shared_ptr<PageSession>& page);
    void left(const PageSession* page);
    void received(PageSession& page, std::string_view message);
    // One beat: the board runs on, the pages get the news.
    void beat();

    void uartOutput(std::string_view bytes) override;
    void sampled(const Sample& sample) override;
    void restarted() override;

private:
    template <typename Each>
    void forEachPage(Each each);

    BoardHost& board_;
    HostNames names_;
    size_t connections_ = 0;
    std::vector<std::weak_ptr<PageSession>> pages_;
    BoardHost::Clock::time_point lastState_{};
};

class WebServer {
public:
    // Binds at once; throws boost::system::system_error.
    WebServer(boost::asio::io_context& io, BoardHost& board, const WebAddress& address);

    const HostNames& names() const { return hub_->names(); }
    uint16_t port() const { return port_; }
    // Stops accepting and the beat; open connections end with the io_context.
    void stop();

private:
    void accept();
    void beat();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::shared_ptr<Hub> hub_;
    boost::asio::steady_timer timer_;
    bool stopped_ = false;
};

}  // namespace vostrel::web
