// RspPacket.h - framing of GDB's remote serial protocol: "$payload#cc"
// packets with a modulo-256 checksum, '+'/'-' acknowledgements and the
// 0x03 interrupt byte between packets.
//
// The decoder takes bytes as they come off the connection, in chunks of any
// size, and turns them into events. It never holds more than
// kMaxPacketPayload bytes of one packet: a longer packet is still read to
// its end (so the stream stays in step) but its contents are dropped and it
// comes out as Oversized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::gdb {

// What the server announces as PacketSize: the most data characters
// (escapes counted, frame and checksum not) a packet from GDB may hold.
constexpr size_t kMaxPacketPayload = 4096;
constexpr uint8_t kInterruptByte = 0x03;

struct RspEvent {
    enum class Kind {
        Packet,       // checksum good; payload holds the data, escapes undone
        BadChecksum,  // a whole packet whose checksum did not match: answer '-'
        Oversized,    // checksum good, but longer than kMaxPacketPayload
        Malformed,    // checksum good, but it ends inside an escape
        Interrupt,    // 0x03 between packets: GDB wants the running target stopped
        Ack,          // '+'
        Nack,         // '-': resend the last packet
    };
    Kind kind;
    std::string payload;  // Packet only
};

class RspDecoder {
public:
    // One byte in; an event when it completes one.
    std::optional<RspEvent> push(uint8_t byte);
    // A chunk in; its events appended to `events` in stream order.
    void feed(std::span<const uint8_t> bytes, std::vector<RspEvent>& events);
    // Between packets: the next byte starts a new one or is a control byte.
    bool idle() const { return state_ == State::Idle; }

private:
    enum class State { Idle, Data, Escape, ChecksumHigh, ChecksumLow };

    void start();
    void take(uint8_t decoded);
    RspEvent finish(uint8_t received);

    State state_ = State::Idle;
    std::string payload_;
    size_t rawLength_ = 0;
    uint8_t sum_ = 0;
    uint8_t checksumHigh_ = 0;
    bool checksumDigitsValid_ = true;
    bool danglingEscape_ = false;
};

uint8_t rspChecksum(std::string_view data);

// The framed packet for `payload`. '#', '$', '}' and '*' are escaped, so
// binary data (qXfer replies) survives and no byte reads as a run-length
// marker; the replies that are plain text never contain them.
std::string encodePacket(std::string_view payload);

}  // namespace vostrel::gdb
