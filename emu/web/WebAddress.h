// WebAddress.h - where the board's page is served: "[ADDRESS:]PORT", the
// loopback address unless another is given, and which Host and Origin
// headers a request to it may carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::web {

struct WebAddress {
    std::string address;  // an IP literal: "127.0.0.1", "::1", "0.0.0.0"
    uint16_t port = 0;    // 0: any free one
};

// "8080", "127.0.0.1:8080", "localhost:8080", "[::1]:8080", "0.0.0.0:8080".
// Throws emu::OptionError saying what is wrong (without the option's name).
WebAddress parseWebAddress(std::string_view text);

// The Host values a request may name, once the port is known: the host is
// `localhost` (in any case) or an IP literal, and the port is the server's
// (left out only where it is 80, as a browser leaves it out), so that a page
// of another site cannot reach the board through a name of its own that it
// makes resolve to this machine (DNS rebinding). A server on every address
// (0.0.0.0, ::) takes any IP literal; one on a given address only the
// loopback ones (127.0.0.1, [::1]) and its own.
class HostNames {
public:
    HostNames(const std::string& address, uint16_t port);
    bool allows(std::string_view host) const;
    // The page's address as the user should open it.
    const std::string& url() const { return url_; }

private:
    bool allowsAddress(std::string_view literal, bool bracketed) const;

    bool anyAddress_ = false;
    std::string own_;  // the address listened on, as Boost writes it
    uint16_t port_ = 0;
    std::string url_;
};

// A WebSocket upgrade is taken only from the page itself: its Origin is
// exactly "http://" followed by the Host it was sent to (already allowed).
bool originAllowed(std::string_view origin, std::string_view host);

}  // namespace vostrel::web
