// putchar, the console's character output: waits for the transmitter before
// and after each character and follows a line feed with a carriage return.
//
// On the host the C library's printf does not reach this putchar, so the
// console route is proven here at putchar itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "Bus.h"
#include "ScriptedRegisterFile.h"

// The driver's putchar. The host build names it VostrelPutchar, so that the C
// library's putchar keeps serving the test program's own output.
extern "C" int VostrelPutchar(int iChar);

namespace {

using vostrel::ScopedBus;
using vostrel::test::Access;
using vostrel::test::ScriptedRegisterFile;
using vostrel::test::Trace;

constexpr uint32_t kCOMTX = 0xFFFF0700;
constexpr uint32_t kCOMSTA0 = 0xFFFF0714;
constexpr uint32_t kReady = 0x61;  // bit 6 set, with bits that must not matter

int driverPutchar(int iChar) { return VostrelPutchar(iChar); }

// COMSTA0 of a transmitter that is busy for a scripted series of status reads
// at first and again after each character it takes, and ready otherwise.
class Transmitter {
public:
    Transmitter(ScriptedRegisterFile& rf, std::vector<std::vector<uint32_t>> busyPhases)
        : phases_(std::move(busyPhases)) {
        nextPhase();
        rf.onRead(kCOMSTA0, [this] {
            if (pending_.empty()) return kReady;
            const uint32_t status = pending_.front();
            pending_.pop_front();
            return status;
        });
        rf.onWrite(kCOMTX, [this](uint32_t) { nextPhase(); });
    }

private:
    void nextPhase() {
        pending_.clear();
        if (phase_ < phases_.size()) pending_.assign(phases_[phase_].begin(), phases_[phase_].end());
        ++phase_;
    }

    std::vector<std::vector<uint32_t>> phases_;
    size_t phase_ = 0;
    std::deque<uint32_t> pending_;
};

Access status(uint32_t value) { return Access::read32(kCOMSTA0, value); }
Access sent(uint32_t value) { return Access::write32(kCOMTX, value); }

TEST(Putchar, LineFeedWaitsWritesWaitsThenWritesCarriageReturnAtOnce) {
    ScriptedRegisterFile rf;
    ScopedBus bus(rf);
    // Busy values include every bit but bit 6, so a wrong mask shows.
    Transmitter tx(rf, {{0x00, 0x20, 0xFFFFFFBF}, {0x3F, 0xFFFFFFBF}, {0x00}});

    EXPECT_EQ(driverPutchar(10), 10);

    EXPECT_EQ(rf.trace(), (Trace{
                              status(0x00), status(0x20), status(0xFFFFFFBF), status(kReady),
                              sent(10),
                              status(0x3F), status(0xFFFFFFBF), status(kReady),
                              sent(13),  // no status read before or after it
                          }));
}

TEST(Putchar, OtherCharactersGoAloneAsWholeWords) {
    // 0x10A and 0xFFFFFF0A end in the line feed's byte but are not 10.
    for (const int character : {13, 0x10A, static_cast<int>(0xFFFFFF0Au), int{'A'}, 0, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE("putchar(" + std::to_string(character) + ")");
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        Transmitter tx(rf, {{0x20}, {0x00, 0xFFFFFFBF}});

        EXPECT_EQ(driverPutchar(character), character);

        EXPECT_EQ(rf.trace(), (Trace{
                                  status(0x20), status(kReady),
                                  sent(static_cast<uint32_t>(character)),
                                  status(0x00), status(0xFFFFFFBF), status(kReady),
                              }));
    }
}

TEST(Putchar, NextCharacterWaitsForTheCarriageReturnToBeTaken) {
    ScriptedRegisterFile rf;
    ScopedBus bus(rf);
    // Busy for one read at first and after each character the UART takes.
    Transmitter tx(rf, {{0x00}, {0x00}, {0x00}, {0x00}, {0x00}});

    EXPECT_EQ(driverPutchar('A'), 'A');
    EXPECT_EQ(driverPutchar('\n'), '\n');
    EXPECT_EQ(driverPutchar('B'), 'B');

    EXPECT_EQ(rf.trace(), (Trace{
                              status(0x00), status(kReady), sent('A'), status(0x00), status(kReady),
                              status(kReady), sent('\n'), status(0x00), status(kReady), sent('\r'),
                              status(0x00), status(kReady), sent('B'), status(0x00), status(kReady),
                          }));
}

}  // namespace
