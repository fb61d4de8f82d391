// RspPacketTest.cpp - framing: checksums, escapes, control bytes, streams cut
// anywhere, and packets too long to keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RspHex.h"
#include "RspPacket.h"

namespace vostrel::gdb {
namespace {

using Kind = RspEvent::Kind;

// Each call builds a new decoder and feeds it the whole stream at once, so nothing carries over
// from one call to the next. Tests that split the input or ask for idle() drive RspDecoder
// themselves.
std::vector<RspEvent> decode(std::string_view stream) {
    RspDecoder decoder;
    std::vector<RspEvent> events;
    // The bytes go in as pointer and size, so a zero byte in the stream does not end it.
    decoder.feed({reinterpret_cast<const uint8_t*>(stream.data()), stream.size()}, events);
    return events;
}

// Frames the payload exactly as given, without escaping, so that a test can put raw control bytes
// or a dangling '}' on the wire. "g" becomes "$g#67", since the sum of its one character is 0x67.
std::string frame(std::string_view rawPayload) {
    std::string out(1, '$');
    out.append(rawPayload).append(1, '#');
    appendHexByte(out, rspChecksum(rawPayload));
    return out;
}

TEST(RspHex, Parses32BitNumbersOnly) {
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    };
    const Case cases[] = {
        {"0", 0u},
        {"80000", 0x80000u},
        {"FfFf", 0xFFFFu},
        {"ffffffff", 0xFFFFFFFFu},
        {"000000000000080000", 0x80000u},  // leading zeros are not overflow
        {"100000000", std::nullopt},
        {"fffffffff", std::nullopt},
        {"", std::nullopt},
        {"12g", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
    };
    // The limit is on the value and not on the digit count: eighteen digits with leading zeros
    // pass, while 100000000 is 2^32, one more than 32 bits hold.
    for (const Case& c : cases) EXPECT_EQ(parseHex32(c.text), c.value) << '"' << c.text << '"';
}

TEST(RspHex, RegisterWordsAreLittleEndian) {
    std::string hex;
    appendHexWordLe(hex, 0x12345678);
    EXPECT_EQ(hex, "78563412");
    EXPECT_EQ(parseHexWordLe("78563412"), 0x12345678u);
    // A register word takes exactly eight digits, so seven, nine, or eight with a stray letter
    // give no value. parseHexBytes accepts other lengths, but not half a byte.
    EXPECT_EQ(parseHexWordLe("7856341"), std::nullopt);
    EXPECT_EQ(parseHexWordLe("785634123"), std::nullopt);
    EXPECT_EQ(parseHexWordLe("7856341x"), std::nullopt);
    EXPECT_EQ(parseHexBytes("0a1"), std::nullopt);
    EXPECT_EQ(parseHexBytes("0aff"), (std::vector<uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(hexNumber(0), "0");
    EXPECT_EQ(hexNumber(0x40010), "40010");
}

TEST(RspDecoder, KnownFramesDecode) {
    // Checksums as GDB computes them: the sum of the data characters.
    auto events = decode("$g#67$qC#b4$?#3f");
    // The size is asserted because indexing a shorter vector would be undefined. The second sum is
    // 0x71 + 0x43 = 0xb4.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Kind::Packet);
    EXPECT_EQ(events[0].payload, "g");
    EXPECT_EQ(events[1].payload, "qC");
    EXPECT_EQ(events[2].payload, "?");
    // Upper-case checksum digits are as good.
    events = decode("$qC#B4");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Packet);
}

TEST(RspDecoder, ChecksumMismatchIsReported) {
    // A wrong value, a missing digit, two bad digits, one bad digit, and an empty payload whose
    // sum is 0 and not 1. With the added "0" the second stream reads "$g#60", which still differs
    // from 0x67.
    for (const char* stream : {"$g#68", "$g#6", "$g#zz", "$g#6z", "$#01"}) {
        auto events = decode(std::string(stream) + "0");  // a trailing byte completes "#6" too
        ASSERT_FALSE(events.empty()) << stream;
        EXPECT_EQ(events[0].kind, Kind::BadChecksum) << stream;
    }
}

TEST(RspDecoder, ControlBytesBetweenPacketsAndNoiseIgnored) {
    auto events = decode("+-\x03xyz\r\n$g#67+");
    std::vector<Kind> kinds;
    for (auto& e : events) kinds.push_back(e.kind);
    // The letters and the line end leave no event. The last '+' counts as Ack again because the
    // two checksum digits have closed the packet.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Ack, Kind::Nack, Kind::Interrupt, Kind::Packet, Kind::Ack}));
}

TEST(RspDecoder, ControlBytesInsidePacketsAreData) {
    // 0x03, '+', '-' and '*' inside a packet are binary data, not control
    // bytes or run-length markers.
    std::string payload = "X0,4:\x03+-*";
    // frame() does not escape, so the decoder meets the four data bytes raw.
    auto events = decode(frame(payload));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Packet);
    EXPECT_EQ(events[0].payload, payload);
}

TEST(RspDecoder, EscapesAreUndoneAndChecksummedRaw) {
    // "}]" is '}' escaped; "}\x03" is '#', "}\x04" is '$'. The checksum
    // covers the escaped form.
    auto events = decode(frame("X0,3:}]}\x03}\x04"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Packet);
    // The byte after '}' is XORed with 0x20: 0x5d gives 0x7d, 0x03 gives 0x23 and 0x04 gives 0x24.
    EXPECT_EQ(events[0].payload, "X0,3:}#$");
}

TEST(RspDecoder, EveryByteValueSurvivesEncodeAndDecode) {
    std::string payload;
    for (int i = 0; i < 256; ++i) payload.push_back(static_cast<char>(i));
    std::string packet = encodePacket(payload);
    // Nothing in the frame may look like its end or a new start.
    std::string_view inner = std::string_view(packet).substr(1, packet.size() - 4);
    // The four characters left out are the leading '$', the '#' and the two checksum digits. '*'
    // must be escaped as well, because GDB takes it for a run-length marker in a reply.
    EXPECT_EQ(inner.find_first_of("#$*"), std::string_view::npos);
    auto events = decode(packet);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Packet);
    EXPECT_EQ(events[0].payload, payload);
}

TEST(RspDecoder, StreamCutAtAnyPointGivesTheSameEvents) {
    std::string stream(1, '+');
    stream.append(frame("m80000,20")).append("\x03").append(frame("X40000,2:}]*")).append("-").append(frame("g"));
    const auto whole = decode(stream);
    // The six are Ack, the m packet, Interrupt, the X packet, Nack and the g packet.
    ASSERT_EQ(whole.size(), 6u);
    // Both ends are included, so one of the two feeds is empty at the first and last cut. Between
    // them the cut also falls inside an escape and between checksum digits, where the decoder has
    // to remember its place.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        RspDecoder decoder;
        std::vector<RspEvent> events;
        auto bytes = reinterpret_cast<const uint8_t*>(stream.data());
        decoder.feed({bytes, cut}, events);
        decoder.feed({bytes + cut, stream.size() - cut}, events);
        ASSERT_EQ(events.size(), whole.size()) << "cut at " << cut;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, whole[i].kind) << "cut at " << cut;
            EXPECT_EQ(events[i].payload, whole[i].payload) << "cut at " << cut;
        }
    }
}

TEST(RspDecoder, UnescapedDollarStartsAgain) {
    auto events = decode("$m8000$g#67");
    // The unfinished m packet is dropped without an event of its own.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Packet);
    EXPECT_EQ(events[0].payload, "g");
}

TEST(RspDecoder, EscapeRightBeforeTheEndIsMalformed) {
    auto events = decode(frame("X0,1:}"));
    ASSERT_EQ(events.size(), 1u);
    // The checksum is right, so the dangling escape alone decides the kind. The '#' still ends the
    // packet and is not taken as the escaped character.
    EXPECT_EQ(events[0].kind, Kind::Malformed);
}

TEST(RspDecoder, PacketSizeLimitCountsEscapedCharacters) {
    std::string atLimit(kMaxPacketPayload, 'a');
    auto events = decode(frame(atLimit));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Packet);
    EXPECT_EQ(events[0].payload.size(), kMaxPacketPayload);

    // One more raw character, even as the second half of an escape.
    std::string escapedOver(kMaxPacketPayload - 1, 'a');
    // This makes kMaxPacketPayload + 1 raw characters, although they would decode to exactly
    // kMaxPacketPayload.
    escapedOver += "}]";
    events = decode(frame(escapedOver) + frame("g"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::Oversized);
    EXPECT_TRUE(events[0].payload.empty());
    // The stream is still in step after it.
    EXPECT_EQ(events[1].kind, Kind::Packet);
    EXPECT_EQ(events[1].payload, "g");
}

TEST(RspDecoder, HugePacketIsReadThroughWithoutKeepingIt) {
    RspDecoder decoder;
    std::vector<RspEvent> events;
    std::vector<uint8_t> chunk(64 * 1024, 'z');
    const uint8_t start = '$';
    decoder.feed({&start, 1}, events);
    uint8_t sum = 0;
    for (int i = 0; i < 64; ++i) {  // 4 MiB of data in one packet
        decoder.feed(chunk, events);
        // The sum wraps modulo 256 like the checksum on the wire. A chunk of 65536 equal bytes
        // adds a multiple of 256, so the tail comes out as "#00".
        for (size_t j = 0; j < chunk.size(); ++j) sum = static_cast<uint8_t>(sum + 'z');
    }
    // Passing the limit gives no event yet; the Oversized event comes once the checksum has been
    // read, and until then the decoder is not idle.
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(decoder.idle());
    std::string tail = "#";
    appendHexByte(tail, sum);
    decoder.feed({reinterpret_cast<const uint8_t*>(tail.data()), tail.size()}, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Oversized);
    EXPECT_TRUE(decoder.idle());
}

TEST(RspEncoder, FramesWithChecksumAndEscapes) {
    EXPECT_EQ(encodePacket("OK"), "$OK#9a");
    EXPECT_EQ(encodePacket(""), "$#00");
    // '}' becomes "}]": 0x7d + 0x5d = 0xda.
    EXPECT_EQ(encodePacket("}"), "$}]#da");
    // '*' is 0x2a and 0x2a ^ 0x20 is 0x0a, hence the newline. The checksum is taken over the
    // escaped text.
    EXPECT_EQ(encodePacket("a*b"), "$a}\nb#" + [] {
        std::string s;
        appendHexByte(s, rspChecksum("a}\nb"));
        return s;
    }());
}

}  // namespace
}  // namespace vostrel::gdb
