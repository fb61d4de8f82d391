// RspPacket.cpp - the streaming packet decoder and the encoder.
//
// Escapes ('}' then the byte XOR 0x20) are undone on the way in. GDB never
// run-length encodes what it sends to a stub, and in binary data it leaves
// '*' unescaped, so '*' in an incoming packet is an ordinary byte.
#include "RspPacket.h"

#include "RspHex.h"

namespace vostrel::gdb {

namespace {
constexpr uint8_t kEscape = '}';
constexpr uint8_t kEscapeXor = 0x20;

bool mustEscape(char c) { return c == '#' || c == '$' || c == '}' || c == '*'; }
}  // namespace

uint8_t rspChecksum(std::string_view data) {
    uint8_t sum = 0;
    for (char c : data) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return sum;
}

std::string encodePacket(std::string_view payload) {
    std::string packet;
    packet.reserve(payload.size() + 4);
    packet.push_back('$');
    for (char c : payload) {
        if (mustEscape(c)) {
            packet.push_back(static_cast<char>(kEscape));
            packet.push_back(static_cast<char>(c ^ kEscapeXor));
        } else {
            packet.push_back(c);
        }
    }
    uint8_t sum = rspChecksum(std::string_view(packet).substr(1));
    packet.push_back('#');
    appendHexByte(packet, sum);
    return packet;
}

void RspDecoder::start() {
    state_ = State::Data;
    payload_.clear();
    rawLength_ = 0;
    sum_ = 0;
    checksumDigitsValid_ = true;
    danglingEscape_ = false;
}

void RspDecoder::take(uint8_t decoded) {
    // Bounded by the raw length (see push), so this never grows past the limit.
    if (rawLength_ <= kMaxPacketPayload) payload_.push_back(static_cast<char>(decoded));
}

RspEvent RspDecoder::finish(uint8_t received) {
    state_ = State::Idle;
    RspEvent event{RspEvent::Kind::Packet, {}};
    if (!checksumDigitsValid_ || received != sum_) {
        event.kind = RspEvent::Kind::BadChecksum;
    } else if (rawLength_ > kMaxPacketPayload) {
        event.kind = RspEvent::Kind::Oversized;
    } else if (danglingEscape_) {
        event.kind = RspEvent::Kind::Malformed;
    } else {
        event.payload = std::move(payload_);
    }
    payload_.clear();
    return event;
}

std::optional<RspEvent> RspDecoder::push(uint8_t byte) {
    switch (state_) {
    case State::Idle:
        switch (byte) {
        case '$': start(); return std::nullopt;
        case '+': return RspEvent{RspEvent::Kind::Ack, {}};
        case '-': return RspEvent{RspEvent::Kind::Nack, {}};
        case kInterruptByte: return RspEvent{RspEvent::Kind::Interrupt, {}};
        default: return std::nullopt;  // line noise between packets
        }
    case State::Data:
    case State::Escape:
        if (byte == '$') {
            // An unescaped '$' only ever starts a packet: the one before was
            // cut off. GDB times out on it and sends it again.
            start();
            return std::nullopt;
        }
        if (byte == '#') {
            danglingEscape_ = state_ == State::Escape;
            state_ = State::ChecksumHigh;
            return std::nullopt;
        }
        sum_ = static_cast<uint8_t>(sum_ + byte);
        ++rawLength_;
        if (state_ == State::Escape) {
            take(static_cast<uint8_t>(byte ^ kEscapeXor));
            state_ = State::Data;
        } else if (byte == kEscape) {
            state_ = State::Escape;
        } else {
            take(byte);
        }
        return std::nullopt;
    case State::ChecksumHigh: {
        int digit = hexDigitValue(static_cast<char>(byte));
        checksumDigitsValid_ = digit >= 0;
        checksumHigh_ = static_cast<uint8_t>(digit < 0 ? 0 : digit);
        state_ = State::ChecksumLow;
        return std::nullopt;
    }
    case State::ChecksumLow: {
        int digit = hexDigitValue(static_cast<char>(byte));
        if (digit < 0) checksumDigitsValid_ = false;
        return finish(static_cast<uint8_t>(checksumHigh_ << 4 | (digit < 0 ? 0 : digit)));
    }
    }
    return std::nullopt;
}

void RspDecoder::feed(std::span<const uint8_t> bytes, std::vector<RspEvent>& events) {
    for (uint8_t b : bytes) {
        if (auto event = push(b)) events.push_back(std::move(*event));
    }
}

}  // namespace vostrel::gdb
