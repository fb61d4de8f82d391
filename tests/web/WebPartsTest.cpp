// The pieces of the web front end that take what a user or a page gives:
// the listening address, the Host and Origin checks, the page's commands,
// the report lines picked out of the UART output, the JSON written.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Json.h"
#include "OptionValues.h"
#include "PickedRegisters.h"
#include "ReportLines.h"
#include "TouchedRegisters.h"
#include "WebAddress.h"
#include "WebAssets.h"
#include "WebCommand.h"
#include "ioVostrel.h"

namespace vostrel::web {
namespace {

// The message parseWebAddress() refuses the text with, or "" where it takes it. An exception of
// another type is not caught here and fails the test that called.
std::string refusal(std::string_view text) {
    try {
        parseWebAddress(text);
        return "";
    } catch (const emu::OptionError& e) {
        return e.what();
    }
}

TEST(WebAddress, LoopbackUnlessAnotherAddressIsGiven) {
    struct Case {
        const char* text;
        const char* address;
        uint16_t port;
    };
    for (const Case& c : {Case{"8080", "127.0.0.1", 8080}, Case{"0", "127.0.0.1", 0},
                          Case{"localhost:80", "127.0.0.1", 80}, Case{"127.0.0.2:9", "127.0.0.2", 9},
                          Case{"0.0.0.0:8080", "0.0.0.0", 8080}, Case{"[::1]:8080", "::1", 8080},
                          Case{"[::]:1", "::", 1}}) {
        const WebAddress address = parseWebAddress(c.text);
        EXPECT_EQ(address.address, c.address) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
}

TEST(WebAddress, AnythingElseIsRefusedWithWhy) {
    // 65536 is one more than a uint16_t holds. Names other than localhost are refused rather than
    // looked up, brackets are for IPv6 alone, and spaces at either end are not trimmed.
    for (const char* bad : {"", ":", "65536", "-1", "80x", "host:80", "example.org:80", "1.2.3.4.5:80", "127.0.0.1:",
                            "::1:80", "[::1]", "[::1]80", "[127.0.0.1]:80", "[::1]:", " 80", "80 "})
        EXPECT_NE(refusal(bad), "") << bad;
    // Without brackets the last colon of "::1:80" could belong to the address or start the port,
    // so the message has to tell the user what to write.
    EXPECT_NE(refusal("::1:80").find("brackets"), std::string::npos);
    EXPECT_NE(refusal("127.0.0.1:").find("port is missing"), std::string::npos);
}

TEST(HostNames, LoopbackAnswersOnlyToItsLoopbackNames) {
    const HostNames names("127.0.0.1", 8080);
    // allows() takes the value of a request's Host header. [::1] is among the names here although
    // the address listened on is the IPv4 one.
    for (const char* good : {"127.0.0.1:8080", "localhost:8080", "[::1]:8080"}) EXPECT_TRUE(names.allows(good)) << good;
    // A name of another site that resolves to 127.0.0.1 (DNS rebinding),
    // another port, no port, and malformed values.
    for (const char* bad : {"evil.example:8080", "127.0.0.1:8081", "127.0.0.1", "localhost", "", "127.0.0.1:8080 ",
                            "user@127.0.0.1:8080", "127.0.0.1:8080/x"})
        EXPECT_FALSE(names.allows(bad)) << bad;
    EXPECT_EQ(names.url(), "http://127.0.0.1:8080/");
    // Another loopback address: the page is at that address, and answers there.
    const HostNames other("127.0.0.2", 8080);
    EXPECT_EQ(other.url(), "http://127.0.0.2:8080/");
    EXPECT_TRUE(other.allows("127.0.0.2:8080"));
    EXPECT_FALSE(other.allows("evil.example:8080"));
    // The address is given bare, and url() puts the brackets back that a URL needs around IPv6.
    EXPECT_EQ(HostNames("::1", 8080).url(), "http://[::1]:8080/");
}

TEST(HostNames, AGivenAddressAddsItself) {
    const HostNames given("192.0.2.7", 80);
    EXPECT_TRUE(given.allows("192.0.2.7:80"));
    EXPECT_FALSE(given.allows("192.0.2.8:80"));
    // The port is written out even where it is 80, the default for http.
    EXPECT_EQ(given.url(), "http://192.0.2.7:80/");
    const HostNames v6("2001:db8::1", 80);
    EXPECT_TRUE(v6.allows("[2001:db8::1]:80"));
    // This passes only if addresses are compared by value; a comparison of the text would refuse
    // it.
    EXPECT_TRUE(v6.allows("[2001:0db8:0::1]:80"));  // the same address, written out
    EXPECT_FALSE(v6.allows("[2001:db8::2]:80"));
}

// On every address as on one: only localhost and IP literals, with the port,
// so that no name another site makes resolve here (DNS rebinding) is served.
TEST(HostNames, OnlyLocalhostAndIpLiteralsWithThePort) {
    struct Case {
        const char* host;
        bool onEveryAddress;
        bool onLoopback;
    };
    for (const Case& c : {
             Case{"localhost:8080", true, true},
             Case{"LOCALHOST:8080", true, true},  // names are case-blind; browsers send lower case
             Case{"LocalHost:8080", true, true},
             Case{"127.0.0.1:8080", true, true},
             Case{"[::1]:8080", true, true},
             Case{"192.0.2.7:8080", true, false},       // this machine's address on a network
             Case{"[2001:db8::7]:8080", true, false},
             Case{"127.0.0.2:8080", true, false},       // loopback, but not the address listened on
             Case{"evil.example:8080", false, false},   // another site's name resolving here
             Case{"localhost.evil.example:8080", false, false},
             Case{"127.0.0.1.nip.io:8080", false, false},
             Case{"evil.localhost:8080", false, false},
             Case{"localhost:8081", false, false},      // another port
             Case{"127.0.0.1:80", false, false},
             Case{"127.0.0.1:08080", false, false},
             Case{"127.0.0.1:+8080", false, false},
             Case{"127.0.0.1", false, false},           // no port, and this is not port 80
             Case{"localhost", false, false},
             Case{"", false, false},
             Case{":8080", false, false},
             Case{"127.0.0.1:", false, false},
             Case{"127.0.0.1:8080:8080", false, false},
             Case{"127.1:8080", false, false},          // forms inet_pton does not take
             Case{"0x7f.0.0.1:8080", false, false},
             Case{"2130706433:8080", false, false},
             Case{"::1:8080", false, false},            // IPv6 only in brackets
             Case{"[127.0.0.1]:8080", false, false},    // IPv4 only without
             Case{"[::1:8080", false, false},
             Case{"[::1]8080", false, false},
             Case{"[evil.example]:8080", false, false},
             Case{"user@127.0.0.1:8080", false, false},
             Case{"127.0.0.1:8080/x", false, false},
             Case{"127.0.0.1:8080 ", false, false},
             Case{" 127.0.0.1:8080", false, false},
         }) {
        // Both wildcard addresses must give the same answer, for IPv4 and IPv6 literals alike, so
        // each row is tried on both.
        EXPECT_EQ(HostNames("0.0.0.0", 8080).allows(c.host), c.onEveryAddress) << c.host << " on 0.0.0.0";
        EXPECT_EQ(HostNames("::", 8080).allows(c.host), c.onEveryAddress) << c.host << " on ::";
        EXPECT_EQ(HostNames("127.0.0.1", 8080).allows(c.host), c.onLoopback) << c.host << " on 127.0.0.1";
    }
    // An overlong value has to come back as a plain refusal.
    EXPECT_FALSE(HostNames("0.0.0.0", 8080).allows(std::string(300, '1')));
    EXPECT_EQ(HostNames("0.0.0.0", 8080).url(), "http://127.0.0.1:8080/");
}

TEST(HostNames, ThePortMayBeLeftOutOnlyWhereItIs80) {
    // Browsers leave the port out of the Host header where it is the scheme's default, so at port
    // 80 a bare name must pass. A colon with nothing after it is still refused: the port is either
    // absent or complete.
    for (const char* address : {"0.0.0.0", "127.0.0.1"}) {
        const HostNames http(address, 80);
        for (const char* host : {"localhost", "127.0.0.1", "[::1]", "localhost:80"})
            EXPECT_TRUE(http.allows(host)) << host << " on " << address;
        for (const char* host : {"evil.example", "localhost:", "[::1]:"})
            EXPECT_FALSE(http.allows(host)) << host << " on " << address;
    }
}

TEST(Origin, OnlyThePageItself) {
    EXPECT_TRUE(originAllowed("http://127.0.0.1:8080", "127.0.0.1:8080"));
    for (const char* bad : {"", "null", "http://127.0.0.1:8081", "https://127.0.0.1:8080", "http://127.0.0.1:8080/",
                            "http://127.0.0.1:8080.evil", "http://evil.example", "xhttp://127.0.0.1:8080"})
        EXPECT_FALSE(originAllowed(bad, "127.0.0.1:8080")) << bad;
}

TEST(WebCommand, EachCommandAndItsValue) {
    struct Case {
        const char* message;
        WebCommand::Kind kind;
        const char* argument;
    };
    using K = WebCommand::Kind;
    // Just one space parts the command from its value, so "key  " types a space. The words adc0,
    // adc1 and gp2 all give the kind Input; which one was meant is told by the command's input
    // member.
    for (const Case& c : {Case{"key 3", K::Key, "3"}, Case{"key  ", K::Key, " "}, Case{"adc0 0.45", K::Input, "0.45"},
                          Case{"adc1 sine:0.1:2", K::Input, "sine:0.1:2"}, Case{"gp2 low", K::Input, "low"},
                          Case{"speed max", K::Speed, "max"}, Case{"pause", K::Pause, ""},
                          Case{"resume", K::Resume, ""}, Case{"reset", K::Reset, ""},
                          Case{"registers", K::Registers, ""}, Case{"registers DACDAT T1VAL", K::Registers, "DACDAT T1VAL"}}) {
        std::string error;
        const auto command = parseWebCommand(c.message, error);
        ASSERT_TRUE(command) << c.message << ": " << error;
        EXPECT_EQ(command->kind, c.kind) << c.message;
        EXPECT_EQ(command->argument, c.argument) << c.message;
        if (c.kind == K::Input) {
            ASSERT_TRUE(command->input) << c.message;
            // rfind() with position 0 is a test for a prefix: the option found must have the very
            // name the message starts with, so adc1 cannot end up as adc0.
            EXPECT_EQ(std::string(c.message).rfind(std::string(command->input->name) + " ", 0), 0u) << c.message;
        }
    }
}

TEST(WebCommand, RefusedWithWhy) {
    const std::string tooMany = "key " + std::string(kKeyBytesLimit + 1, 'k');
    // The list holds const char* throughout, hence the c_str(): with a std::string among them its
    // type could not be deduced. "reset " is refused for its trailing space and "Key 3" for its
    // capital, so command words are matched exactly.
    for (const std::string bad : {"", "adc0", "adc0 ", "pause now", "reset ", "Key 3", "launch missiles", tooMany.c_str()}) {
        std::string error;
        EXPECT_FALSE(parseWebCommand(bad, error)) << bad;
        EXPECT_NE(error, "") << bad;
    }
    // Exactly kKeyBytesLimit keys still pass; tooMany above is one more.
    std::string error;
    EXPECT_TRUE(parseWebCommand("key " + std::string(kKeyBytesLimit, 'k'), error));
}

TEST(WebCommand, Speeds) {
    // No value means no pace to keep, as fast as the machine goes. Bad input is thrown as an
    // OptionError here, not returned in a string as parseWebCommand() does it.
    EXPECT_FALSE(parseSpeed("max"));
    EXPECT_EQ(parseSpeed("1"), 1.0);
    EXPECT_EQ(parseSpeed("0.25"), 0.25);
    // "nan" needs care in the range check: it compares false with both bounds, so a check that
    // only asks "too low or too high" would accept it.
    for (const char* bad : {"0", "0.001", "1001", "-1", "fast", "", "nan"})
        EXPECT_THROW(parseSpeed(bad), emu::OptionError) << bad;
}

TEST(ReportLines, TheReadingAndGainOfEachWholeLine) {
    ReportLines lines;
    EXPECT_FALSE(lines.lastReport());
    // The newline ends the line; the two carriage returns after it come before the text of the
    // next one, which must be read all the same. lastLine() below keeps the trailing spaces but
    // not the newline.
    lines.add("Val0=000f4240 Cap0=0001e078 Val3=00000bb8 ADC0 02000000  0.150000000        1  \n\r\r");
    ASSERT_TRUE(lines.lastReport());
    EXPECT_EQ(lines.lastReport()->volts, 0.15);
    EXPECT_EQ(lines.lastReport()->gain, 1u);
    EXPECT_EQ(lines.lastLine(), "Val0=000f4240 Cap0=0001e078 Val3=00000bb8 ADC0 02000000  0.150000000        1  ");
    // A line in pieces, with an echo in front, a negative reading, a
    // gain field above 9.
    lines.add("3Val0=00000000 Cap0=00000000 Val3=00000000 ADC0 fe000000 -0.15000");
    EXPECT_EQ(lines.lastReport()->volts, 0.15);  // not whole yet
    // The pieces join in the middle of a number: "-0.15000" and "0000" make -0.150000000. The gain
    // is a hex digit, so c is 12.
    lines.add("0000        c  \n\r\r");
    EXPECT_EQ(lines.lastReport()->volts, -0.15);
    EXPECT_EQ(lines.lastReport()->gain, 12u);
}

TEST(ReportLines, OtherLinesLeaveTheLastReport) {
    ReportLines lines;
    lines.add("Val0=0 Cap0=0 Val3=0 ADC0 06000000  0.450000000        0  \n");
    for (const char* other : {"hello\n", "ADC0 0600000  0.45 0\n", "ADC0 06000000 x 0\n", "ADC0 06000000 0.5\n",
                              "ADC0 06000000 0.5 1 extra\n", "ADC0 0600000g 0.5 1\n", "ADC0 06000000 0.5 z\n"}) {
        lines.add(other);
        ASSERT_TRUE(lines.lastReport()) << other;
        EXPECT_EQ(lines.lastReport()->volts, 0.45) << other;
    }
    // A line past the limit is dropped whole, and the next one is read.
    lines.add(std::string(ReportLines::kLineLimit + 10, 'x') + "ADC0 01000000  0.075000000        0  \n");
    EXPECT_EQ(lines.lastReport()->volts, 0.45);
    lines.add("ADC0 01000000  0.075000000        0  \n");
    EXPECT_EQ(lines.lastReport()->volts, 0.075);
}

TEST(TouchedRegisters, EachOnceInAddressOrderTheUartsSharedAddressesByName) {
    TouchedRegisters touched;
    int asked = 0;
    // Makes the callback heard() asks for a register's name, counting the calls in asked. A null
    // name stands for an address with no register.
    const auto named = [&asked](const char* name) {
        return [&asked, name](uint32_t, bool) {
            ++asked;
            return name;
        };
    };
    const uint32_t comtx = MMR_BASE + Z_COMTX, dacdat = MMR_BASE + Z_DACDAT, t0val = MMR_BASE + Z_T0VAL;
    touched.heard(dacdat, true, named("DACDAT"));
    touched.heard(dacdat + 2, true, named("DACDAT"));  // a halfword of the same register
    touched.heard(t0val, false, named("T0VAL"));
    touched.heard(0xFFFFFFF0u, false, named(nullptr));  // unmapped: the board warns, nothing is listed
    // The divisor-access bit decides which register a write there reaches.
    touched.heard(comtx, true, named("COMDIV0"));
    touched.heard(comtx, true, named("COMTX"));
    touched.heard(comtx, false, named("COMRX"));
    std::vector<std::string> names;
    for (const TouchedRegisters::Register& each : touched.registers()) names.emplace_back(each.name);
    // Seven accesses leave five entries: the halfword at dacdat + 2 joins DACDAT and the unmapped
    // address is left out. The last three share one address and are ordered by name, since COMTX
    // was heard before COMRX.
    EXPECT_EQ(names, (std::vector<std::string>{"T0VAL", "DACDAT", "COMDIV0", "COMRX", "COMTX"}));
    EXPECT_EQ(touched.registers()[1].address, dacdat);

    // Once listed, a register's accesses ask for no name again; the shared
    // addresses always do.
    asked = 0;
    for (int i = 0; i < 100; ++i) {
        touched.heard(dacdat, true, named("DACDAT"));
        touched.heard(t0val, false, named("T0VAL"));
        // The answer "no register here" has to be remembered as well, or an unmapped address would
        // be asked about each time.
        touched.heard(0xFFFFFFF0u, false, named(nullptr));
    }
    EXPECT_EQ(asked, 0);
    // What this address means depends on the access and on the divisor bit, so a remembered name
    // could be wrong. Asking again adds no second COMTX.
    touched.heard(comtx, true, named("COMTX"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(touched.registers().size(), 5u);

    touched.clear();
    EXPECT_TRUE(touched.registers().empty());
    // clear() must forget which addresses are known along with the list; otherwise DACDAT would
    // count as listed already and never come back.
    touched.heard(dacdat, true, named("DACDAT"));
    EXPECT_EQ(touched.registers().size(), 1u);  // heard anew after a reset
}

TEST(PickedRegisters, NamesOfTheMapInAnyCaseEachOnce) {
    std::string error;
    // Spaces and commas both separate, in any number. The names keep the order they were given in,
    // are spelled as in the map, and the second DACDAT is dropped.
    const auto picked = pickRegisters(" dacdat,T1VAL  ComRx,DACDAT ", error);
    ASSERT_TRUE(picked) << error;
    std::vector<std::string> names;
    for (const TouchedRegisters::Register& each : *picked) names.emplace_back(each.name);
    EXPECT_EQ(names, (std::vector<std::string>{"DACDAT", "T1VAL", "COMRX"}));
    EXPECT_EQ(picked->front().address, MMR_BASE + Z_DACDAT);
    // One unknown name refuses the whole list, and so does a list with no name in it. Addresses
    // are not taken for names, and a semicolon does not separate.
    for (const char* bad : {"", " , ", "DACDAT NOSUCH", "r0", "DACDAT;T1VAL", "0xFFFF0604"}) {
        error.clear();
        EXPECT_FALSE(pickRegisters(bad, error)) << bad;
        EXPECT_NE(error, "") << bad;
    }
    pickRegisters(std::string(500, 'X'), error);
    EXPECT_LT(error.size(), 60u);  // the name is cut in the message
}

TEST(Json, BytesAsCharactersAndNumbers) {
    std::string out;
    appendJsonString(out, std::string_view("a\"\\\n\r\x01\x7f\xff<", 9));
    EXPECT_EQ(out, "\"a\\\"\\\\\\u000a\\u000d\\u0001\\u007f\\u00ff<\"");
    out.clear();
    appendJsonNumber(out, 0.45);
    out += ',';
    // JSON has no way to write NaN or an infinity; printed as numbers they would make the whole
    // message unreadable to a parser, so they become null.
    appendJsonNumber(out, std::numeric_limits<double>::quiet_NaN());
    out += ',';
    appendJsonNumber(out, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(out, "0.45,null,null");
}

TEST(WebAssets, OnlyExactPaths) {
    for (const char* path : {"/", "/board.js", "/board.css", "/lib/xterm.js", "/lib/xterm.css", "/lib/uPlot.js",
                             "/lib/uPlot.css"}) {
        const Asset* asset = findAsset(path);
        ASSERT_NE(asset, nullptr) << path;
        EXPECT_FALSE(asset->content.empty()) << path;
    }
    // The path is looked up as it stands, with no dots resolved, no slash trimmed and no case
    // folded. The page itself is known only as "/", not as "/index.html".
    for (const char* path : {"", "/index.html", "board.js", "/board.js/", "/./board.js", "/lib/../board.js", "/BOARD.JS"})
        EXPECT_EQ(findAsset(path), nullptr) << path;
    EXPECT_NE(findAsset("/")->content.find("<title>Vostrel board</title>"), std::string_view::npos);
}

}  // namespace
}  // namespace vostrel::web
