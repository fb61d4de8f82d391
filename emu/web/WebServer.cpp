/*
 * Serves the board's page and its live connection, and paces the board, all from handlers of one
 * io_context. An accepted socket becomes an HttpSession, which answers from the asset table or
 * hands its stream to a PageSession on an upgrade. A timer beat runs the board for a slice of
 * time; what the board reports meanwhile collects in each page's feed and is sent at the end of
 * the beat. Sessions are kept alive by their pending handlers, while the Hub holds weak pointers
 * to pages. There are no locks, so the io_context must be run by one thread.
 */
#include "WebServer.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>

#include "WebAssets.h"

namespace vostrel::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr size_t kHeaderLimit = 8192;
constexpr auto kRequestTime = 10s;
constexpr auto kPageQuiet = 30s;  // a page that answers no ping for this long is gone
constexpr auto kBeat = 20ms;
// Leaves about 5 ms of a 20 ms beat to the sockets, which share the thread.
constexpr auto kRunBudget = 15ms;  // of each beat, for the board
constexpr auto kStateEvery = 100ms;
constexpr const char* kServerName = "vostrel-board";
constexpr const char* kPagePath = "/board";
// The page's own script and files only; styles set by the terminal and
// the plot themselves; no frames, forms or other sites.
constexpr const char* kContentPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// This Boost's own string_view, as the standard one.
std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

// The answer to a request that could not be read, before the connection
// closes; none when the connection itself failed, timed out or ended in the
// middle of a request, and there is no one to answer.
struct Refusal {
    http::status status;
    const char* text;
};
// Errors of the HTTP parser share one category, and bad_target merely serves to name it; socket
// errors and timeouts belong to others. partial_message is of the parser's category too, but means
// that the peer stopped midway. So is end_of_stream, which the caller must sort out before.
std::optional<Refusal> refusalOf(beast::error_code error) {
    if (error.category() != http::make_error_code(http::error::bad_target).category() ||
        error == http::error::partial_message)
        return std::nullopt;
    if (error == http::error::header_limit || error == http::error::buffer_overflow)
        return Refusal{http::status::request_header_fields_too_large, "A request's headers are at most 8 KiB.\n"};
    if (error == http::error::unexpected_body) return Refusal{http::status::payload_too_large, "A request has no body.\n"};
    return Refusal{http::status::bad_request, "That is not an HTTP/1.1 request.\n"};
}

// One connection of the at most Hub::kConnectionLimit, for as long as it lives.
class ConnectionSlot {
public:
    explicit ConnectionSlot(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) { ++hub_->connectionCount(); }
    // Moving empties the other slot's pointer, so its destructor counts nothing down and the
    // connection stays counted once.
    ConnectionSlot(ConnectionSlot&& other) noexcept = default;
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() {
        if (hub_) --hub_->connectionCount();
    }
    const std::shared_ptr<Hub>& hub() const { return hub_; }

private:
    std::shared_ptr<Hub> hub_;
};

}  // namespace

// A page's live connection: its feed goes out one message at a time, its
// commands come in.
class PageSession : public std::enable_shared_from_this<PageSession> {
public:
    PageSession(beast::tcp_stream&& stream, ConnectionSlot slot) : ws_(std::move(stream)), slot_(std::move(slot)) {}
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;
    // Needed when the io_context is destroyed with handlers still pending: the session then goes
    // without close() having run, and the hub must still hear of it.
    ~PageSession() {
        if (open_) slot_.hub()->left(this);
    }

    void start(http::request<http::empty_body> request) {
        request_ = std::move(request);
        // The WebSocket layer keeps its own timeouts from here on; the TCP stream's timer must not
        // run beside them.
        beast::get_lowest_layer(ws_).expires_never();
        auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeout.handshake_timeout = kRequestTime;
        timeout.idle_timeout = kPageQuiet;
        // Beast pings a connection that has been quiet for half the idle time, so a page with
        // nothing to say stays connected as long as it answers.
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, kServerName); }));
        // A longer message fails the read, and got() then closes the page.
        ws_.read_message_max(Hub::kMessageLimit);
        ws_.text(true);
        // shared_from_this() needs a shared_ptr that already owns the session, so this cannot be
        // done in the constructor.
        ws_.async_accept(request_, [self = shared_from_this()](beast::error_code error) { self->accepted(error); });
    }

    ClientFeed& feed() { return feed_; }

    // A WebSocket stream takes one write at a time, and out_ must stay untouched until that write
    // completes. News arriving meanwhile waits in the feed for a later flush, from the next beat
    // or after the next command; the write's handler does not start another.
    void flush() {
        if (!open_ || writing_ || !feed_.pending()) return;
        out_ = feed_.take();
        writing_ = true;
        ws_.async_write(net::buffer(out_), [self = shared_from_this()](beast::error_code error, size_t) {
            self->writing_ = false;
            if (error) self->close();
        });
    }

private:
    void accepted(beast::error_code error) {
        // open_ is still false, so the hub is not told of a page it never knew; the session ends
        // with this handler.
        if (error) return;
        open_ = true;
        slot_.hub()->joined(shared_from_this());
        read();
    }

    void read() {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code error, size_t) { self->got(error); });
    }

    void got(beast::error_code error) {
        // A page closing normally is reported as an error as well.
        if (error) {
            close();
            return;
        }
        // The message is copied out before the buffer is emptied, because the next read appends to
        // the same buffer.
        const std::string message = beast::buffers_to_string(in_.data());
        in_.consume(in_.size());
        if (ws_.got_text()) slot_.hub()->received(*this, message);
        else feed_.notice("commands are text messages");
        // Sends a notice at once instead of with the next beat.
        flush();
        read();
    }

    // May be called twice, since closing the socket also fails the other pending operation; open_
    // lets the first call alone through. It runs from completion handlers, not inside forEachPage,
    // whose list left() changes.
    void close() {
        if (!open_) return;
        open_ = false;
        slot_.hub()->left(this);
        beast::get_lowest_layer(ws_).close();
    }

    websocket::stream<beast::tcp_stream> ws_;
    ConnectionSlot slot_;
    http::request<http::empty_body> request_;
    beast::flat_buffer in_;
    ClientFeed feed_;
    std::string out_;
    bool open_ = false;
    bool writing_ = false;
};

namespace {

// One HTTP connection: the page's files, or the upgrade to a PageSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, std::shared_ptr<Hub> hub)
        : stream_(std::move(socket)), slot_(std::move(hub)), buffer_(kHeaderLimit) {}

    void start() { read(); }

private:
    void read() {
        // A parser reads a single message, so each request needs a new one. The buffer stays, as
        // it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        // The time also covers an idle wait on a kept connection and the writing of the answer, as
        // respond() does not renew it.
        stream_.expires_after(kRequestTime);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code error, size_t) { self->got(error); });
    }

    void got(beast::error_code error) {
        if (error == http::error::end_of_stream) {
            stream_.socket().shutdown(tcp::socket::shutdown_send, error);
            return;
        }
        if (error) {
            if (const std::optional<Refusal> refusal = refusalOf(error)) respond(refusal->status, refusal->text);
            return;
        }
        const http::request<http::empty_body>& request = parser_->get();
        const Hub& hub = *slot_.hub();
        // HTTP/1.1 asks for exactly one Host; a second could say otherwise
        // to whatever reads the other one.
        if (request.count(http::field::host) != 1)
            return respond(http::status::bad_request, "A request names exactly one Host.\n");
        const std::string_view host = view(request[http::field::host]);
        // A foreign site's name pointed at this address still arrives in Host as that name, and is
        // refused here.
        if (!hub.names().allows(host)) return respond(http::status::misdirected_request, "This server does not serve that host.\n");
        if (websocket::is_upgrade(request)) {
            if (view(request.target()) != kPagePath) return respond(http::status::not_found, "No such connection.\n");
            // Browsers let a page of any site open a WebSocket to any other, and name the page's
            // site in Origin; hence this check.
            if (!originAllowed(view(request[http::field::origin]), host))
                return respond(http::status::forbidden, "Only the board's own page may connect.\n");
            if (!hub.roomForPage()) return respond(http::status::service_unavailable, "Too many pages are open.\n");
            stream_.expires_never();
            // The checks come before this line because request and host refer into the parser,
            // whose message is moved out here. After the next line stream_ and slot_ are empty
            // too, so the session must end.
            http::request<http::empty_body> upgrade = parser_->release();
            const auto page = std::make_shared<PageSession>(std::move(stream_), std::move(slot_));
            page->start(std::move(upgrade));
            return;
        }
        if (request.method() != http::verb::get) return respond(http::status::method_not_allowed, "Only GET.\n");
        const std::string_view target = view(request.target());
        // "/board.js?v=2" looks up "/board.js"; without a '?', find gives npos and the whole
        // target is used.
        const Asset* asset = findAsset(target.substr(0, target.find('?')));
        if (!asset) return respond(http::status::not_found, "Not found.\n");
        respond(http::status::ok, asset->content, asset->contentType);
    }

    void respond(http::status status, std::string_view body, const char* type = "text/plain; charset=utf-8") {
        // After a failed read the parser has no complete request to ask; the status test comes
        // first and skips it. Any answer but 200 ends the connection, so what is left of a refused
        // request is not read as another.
        const bool keepAlive = status == http::status::ok && parser_->get().keep_alive();
        // A member, because it must outlive the write; cleared so that no header of the previous
        // answer remains.
        response_ = {};
        response_.version(11);
        response_.result(status);
        response_.set(http::field::server, kServerName);
        response_.set(http::field::content_type, type);
        response_.set(http::field::cache_control, "no-store");
        response_.set("X-Content-Type-Options", "nosniff");
        response_.set("Content-Security-Policy", kContentPolicy);
        response_.set("Referrer-Policy", "no-referrer");
        if (status == http::status::method_not_allowed) response_.set(http::field::allow, "GET");
        response_.keep_alive(keepAlive);
        response_.body().assign(body);
        // Sets Content-Length from the body, so it must follow the assignment.
        response_.prepare_payload();
        http::async_write(stream_, response_, [self = shared_from_this(), keepAlive](beast::error_code error, size_t) {
            if (error) return;
            if (keepAlive) {
                // The next request is read only once this answer is out, which keeps answers in
                // order.
                self->read();
            } else {
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, error);
            }
        });
    }

    beast::tcp_stream stream_;
    ConnectionSlot slot_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::response<http::string_body> response_;
};

}  // namespace

// Pages already destroyed are skipped. The callback must not add or remove pages, as the loop runs
// over the list itself.
template <typename Each>
void Hub::forEachPage(Each each) {
    for (const std::weak_ptr<PageSession>& weak : pages_)
        if (const std::shared_ptr<PageSession> page = weak.lock()) each(*page);
}

void Hub::joined(const std::shared_ptr<PageSession>& page) {
    pages_.push_back(page);
    board_.setWatched(true, BoardHost::Clock::now());
    // Fills the new page's feed alone.
    board_.replay(page->feed());
    page->flush();
}

void Hub::left(const PageSession* page) {
    std::erase_if(pages_, [page](const std::weak_ptr<PageSession>& weak) {
        const std::shared_ptr<PageSession> open = weak.lock();
        // A page calling from its destructor can no longer be locked; its entry is found as an
        // expired one.
        return !open || open.get() == page;
    });
    board_.setWatched(!pages_.empty(), BoardHost::Clock::now());
}

void Hub::received(PageSession& page, std::string_view message) {
    std::string error;
    const std::optional<WebCommand> command = parseWebCommand(message, error);
    if (command) error = board_.apply(*command, BoardHost::Clock::now());
    if (!error.empty()) page.feed().notice(error);
    // Done for a refused command too. With the time at zero, the 100 ms count as passed.
    lastState_ = {};  // the pages see the change with the next beat
}

void Hub::beat() {
    const auto now = BoardHost::Clock::now();
    // Runs first, so that output and samples it produces go out with this beat's flush and the
    // state is taken after the run.
    board_.advance(now, kRunBudget);
    if (now - lastState_ >= kStateEvery) {
        lastState_ = now;
        const std::string state = board_.stateJson();
        forEachPage([&](PageSession& page) { page.feed().state(state); });
    }
    forEachPage([](PageSession& page) { page.flush(); });
}

// Called by the board as its listener, like the two below; they only fill the feeds, and sending
// is left to flush().
void Hub::uartOutput(std::string_view bytes) {
    forEachPage([&](PageSession& page) { page.feed().uart(bytes); });
}

void Hub::sampled(const Sample& sample) {
    forEachPage([&](PageSession& page) { page.feed().sample(sample); });
}

void Hub::restarted() {
    forEachPage([](PageSession& page) { page.feed().reset(); });
}

WebServer::WebServer(net::io_context& io, BoardHost& board, const WebAddress& address)
    : io_(io), acceptor_(io), timer_(io) {
    const tcp::endpoint endpoint(net::ip::make_address(address.address), address.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(static_cast<int>(Hub::kConnectionLimit));
    // Read back after binding: with port 0 the system picks one, and the host names need the real
    // number.
    port_ = acceptor_.local_endpoint().port();
    hub_ = std::make_shared<Hub>(board, HostNames(address.address, port_));
    board.setListener(hub_.get());
    // Both calls run inside the constructor: the first accept is queued and the first beat runs at
    // once, so hub and listener must be set by now.
    accept();
    beat();
}

void WebServer::stop() {
    // Set first, because cancelling does not recall a handler that is already queued with success;
    // that handler sees the flag and returns.
    stopped_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    timer_.cancel();
    // The board holds a plain pointer to the hub, which must not outlast it.
    hub_->board().setListener(nullptr);
}

void WebServer::accept() {
    // The handler holds a bare this, so the server must exist for as long as the io_context runs.
    acceptor_.async_accept(io_, [this](beast::error_code error, tcp::socket socket) {
        if (stopped_) return;
        if (!error) {
            if (hub_->connections() >= Hub::kConnectionLimit) {
                socket.close(error);
            } else {
                // Small messages go out at once instead of waiting to be joined with later ones.
                socket.set_option(tcp::no_delay(true), error);
                std::make_shared<HttpSession>(std::move(socket), hub_)->start();
            }
        }
        accept();
    });
}

// Beats start kBeat apart, however long the board's share took, so that it
// runs kRunBudget of every kBeat and not of kBeat more.
void WebServer::beat() {
    if (stopped_) return;
    const auto start = boost::asio::steady_timer::clock_type::now();
    hub_->beat();
    // A beat that ends after 16 ms is followed by a 4 ms wait. One that ends after 27 ms finds the
    // time already past: the next comes as soon as the io_context gets to it, and the lost 7 ms
    // are not made up.
    timer_.expires_at(start + kBeat);
    timer_.async_wait([this](beast::error_code error) {
        if (!error) beat();
    });
}

}  // namespace vostrel::web
