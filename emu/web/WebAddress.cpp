#include "WebAddress.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

#include "OptionValues.h"

namespace vostrel::web {
namespace {

using emu::OptionError;

boost::asio::ip::address ipAddress(const std::string& text) {
    boost::system::error_code error;
    auto address = boost::asio::ip::make_address(text, error);
    if (error) throw OptionError("\"" + text + "\" is not an IP address (give one such as 127.0.0.1, or localhost)");
    return address;
}

std::string hostPart(const boost::asio::ip::address& address) {
    return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

}  // namespace

WebAddress parseWebAddress(std::string_view text) {
    WebAddress result;
    std::string_view port = text;
    std::string host = "127.0.0.1";
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find("]:");
        if (close == std::string_view::npos) throw OptionError("expected [IPV6-ADDRESS]:PORT, not \"" + std::string(text) + "\"");
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        if (!ipAddress(host).is_v6()) throw OptionError("\"" + host + "\" in brackets is not an IPv6 address");
    } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        if (host.find(':') != std::string::npos)
            throw OptionError("an IPv6 address goes in brackets: [" + host + "]:" + std::string(port));
        if (host == "localhost") host = "127.0.0.1";
        else if (!ipAddress(host).is_v4()) throw OptionError("\"" + host + "\" is not an IPv4 address");
    }
    if (port.empty()) throw OptionError("a port is missing in \"" + std::string(text) + "\"");
    result.port = emu::parsePort(port);
    result.address = ipAddress(host).to_string();
    return result;
}

HostNames::HostNames(const std::string& address, uint16_t port) {
    const auto ip = boost::asio::ip::make_address(address);
    const std::string suffix = ":" + std::to_string(port);
    anyHost_ = ip.is_unspecified();
    names_ = {"127.0.0.1" + suffix, "localhost" + suffix, "[::1]" + suffix};
    // The address itself too: 127.0.0.2 is loopback as well, and the
    // address the page is given must be one the server answers to.
    const std::string own = hostPart(ip) + suffix;
    if (!anyHost_ && std::find(names_.begin(), names_.end(), own) == names_.end()) names_.push_back(own);
    url_ = "http://" + (anyHost_ ? "127.0.0.1" + suffix : own) + "/";
}

bool HostNames::allows(std::string_view host) const {
    if (host.empty() || host.size() > 255) return false;
    for (const char c : host)
        if (c <= ' ' || c >= 0x7f || c == '/' || c == '\\' || c == '@') return false;
    if (anyHost_) return true;
    for (const std::string& name : names_)
        if (host == name) return true;
    return false;
}

bool originAllowed(std::string_view origin, std::string_view host) {
    constexpr std::string_view kScheme = "http://";
    return origin.size() == kScheme.size() + host.size() && origin.starts_with(kScheme) && origin.ends_with(host);
}

}  // namespace vostrel::web
