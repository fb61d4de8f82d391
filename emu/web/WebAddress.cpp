/*
 * Reads the address to serve on and decides which Host and Origin headers a request may carry.
 * parseWebAddress() yields an IP literal and port; HostNames is built from such an address and the
 * port in use, and checks hosts against them. originAllowed() only compares with a Host, so
 * allows() must have accepted that Host first.
 */
#include "WebAddress.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/address.hpp>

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
        // In "[::1]:8080" the match is at 4, so the host is the 3 characters from 1 and the port
        // starts at 6.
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
    // Written back from the parsed form, so different spellings of an address come out alike.
    result.address = ipAddress(host).to_string();
    return result;
}

HostNames::HostNames(const std::string& address, uint16_t port) : port_(port) {
    // Throws when `address` is not an IP literal; a name such as localhost must be resolved
    // beforehand.
    const auto ip = boost::asio::ip::make_address(address);
    anyAddress_ = ip.is_unspecified();
    own_ = ip.to_string();
    // An unspecified address can be listened on but is no place to browse to, so the link names
    // the loopback address.
    url_ = "http://" + (anyAddress_ ? std::string("127.0.0.1") : hostPart(ip)) + ":" + std::to_string(port) + "/";
}

bool HostNames::allows(std::string_view host) const {
    if (host.size() > 255) return false;
    std::string_view name = host;
    std::string_view port;
    bool bracketed = false;
    if (host.starts_with('[')) {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(1, close - 1);
        // Keeps whatever follows the bracket, colon included, so "[::1]x" fails the port
        // comparison below.
        port = host.substr(close + 1);
        bracketed = true;
    } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon);
    }
    // A browser leaves the port out only where it is http's own, 80.
    if (port.empty() ? port_ != 80 : port != ":" + std::to_string(port_)) return false;
    if (!bracketed && boost::algorithm::iequals(name, "localhost")) return true;
    return allowsAddress(name, bracketed);
}

// An IP literal exactly as inet_pton reads one (no "127.1", no
// "127.0.0.1.nip.io"): IPv6 only in brackets, IPv4 only without.
bool HostNames::allowsAddress(std::string_view literal, bool bracketed) const {
    boost::system::error_code error;
    const std::string text(literal);
    const auto ip = bracketed ? boost::asio::ip::address(boost::asio::ip::make_address_v6(text, error))
                              : boost::asio::ip::address(boost::asio::ip::make_address_v4(text, error));
    if (error) return false;
    if (anyAddress_) return true;
    // Compared in Boost's own spelling, as own_ is, so "[0:0:0:0:0:0:0:1]" counts as ::1.
    const std::string canonical = ip.to_string();
    return canonical == "127.0.0.1" || canonical == "::1" || canonical == own_;
}

bool originAllowed(std::string_view origin, std::string_view host) {
    constexpr std::string_view kScheme = "http://";
    // The length test keeps the prefix and suffix from overlapping or leaving a gap: for
    // "localhost:8080" the origin must have 7 + 14 = 21 characters. Case matters here.
    return origin.size() == kScheme.size() + host.size() && origin.starts_with(kScheme) && origin.ends_with(host);
}

}  // namespace vostrel::web
