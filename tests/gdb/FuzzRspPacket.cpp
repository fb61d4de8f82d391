// FuzzRspPacket.cpp - libFuzzer entry: arbitrary bytes from "GDB" into the
// packet decoder and a whole session against the fake target, arriving in
// chunks, some of them while the target runs. Beyond not crashing, every
// frame the session sends must decode with a good checksum and stay
// bounded, and encoding then decoding any payload must give it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "FakeTarget.h"
#include "GdbSession.h"
#include "RspPacket.h"

namespace {

using namespace vostrel::gdb;

// No reply is longer than a memory read's hex plus its frame, or the
// target description chunk with every byte escaped.
constexpr size_t kMaxFrame = 2 * kMaxPacketPayload + 16;

class CheckingLink final : public GdbLink {
public:
    CheckingLink(std::span<const uint8_t> input, size_t chunk) : input_(input), chunk_(chunk) {}

    void send(std::string_view bytes) override {
        if (bytes.size() > kMaxFrame) std::abort();
        std::vector<RspEvent> events;
        decoder_.feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, events);
        for (const RspEvent& e : events) {
            if (e.kind == RspEvent::Kind::BadChecksum || e.kind == RspEvent::Kind::Malformed) std::abort();
        }
    }
    bool poll(std::vector<uint8_t>& arrived) override {
        std::span<const uint8_t> next = take();
        arrived.insert(arrived.end(), next.begin(), next.end());
        return true;
    }
    std::span<const uint8_t> take() {
        std::span<const uint8_t> next = input_.first(std::min(chunk_, input_.size()));
        input_ = input_.subspan(next.size());
        return next;
    }
    bool drained() const { return input_.empty(); }

private:
    std::span<const uint8_t> input_;
    size_t chunk_;
    // What the session sent, as GDB would decode it. Its own frames may be
    // longer than GDB's PacketSize, so only broken ones count.
    RspDecoder decoder_;
};

void checkRoundTrip(std::span<const uint8_t> data) {
    std::string payload(reinterpret_cast<const char*>(data.data()), std::min(data.size(), kMaxPacketPayload / 2));
    std::string frame = encodePacket(payload);
    RspDecoder decoder;
    std::vector<RspEvent> events;
    decoder.feed({reinterpret_cast<const uint8_t*>(frame.data()), frame.size()}, events);
    if (events.size() != 1 || events[0].kind != RspEvent::Kind::Packet || events[0].payload != payload) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets how the rest is cut into reads.
    size_t chunk = 1 + data[0] % 64;
    std::span<const uint8_t> stream(data + 1, size - 1);
    checkRoundTrip(stream);

    vostrel::gdb::test::FakeTarget target;
    target.instructionBudget = 256;  // a continue that is not interrupted ends the program
    target.pollEvery = 8;
    target.storesAt[0x80040] = {0x40010, 1};
    CheckingLink link(stream, chunk);
    GdbSession session(target, link);
    while (!link.drained() && !session.finished()) session.receive(link.take());
    session.disconnected();
    if (!target.breakpoints.empty() || !target.watchpoints.empty()) std::abort();  // the session cleaned up
    return 0;
}
