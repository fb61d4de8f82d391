// Timer driver: exact register access traces and results of TCfg, TMod, TGo,
// TCap and TClr against a recording register file.
//
// Register addresses are written out here rather than taken from the driver's
// helpers, so a wrong block rule or offset in the driver cannot hide itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Bus.h"
#include "LibTimPell.h"
#include "ScriptedRegisterFile.h"

namespace {

using vostrel::ScopedBus;
using vostrel::test::Access;
using vostrel::test::ScriptedRegisterFile;
using vostrel::test::Trace;

// Timer x's block: 0x20 bytes from 0xFFFF0320 + 0x20 * x.
constexpr uint32_t block(uint32_t x) { return 0xFFFF0320u + 0x20u * x; }
// These offsets hold for each timer, so con(2) is 0xFFFF0360 + 8 = 0xFFFF0368. cap(1) can be
// computed too, as 0xFFFF0350, but timer 1 has no register there.
constexpr uint32_t ld(uint32_t x) { return block(x) + 0x00; }
constexpr uint32_t val(uint32_t x) { return block(x) + 0x04; }
constexpr uint32_t con(uint32_t x) { return block(x) + 0x08; }
constexpr uint32_t clri(uint32_t x) { return block(x) + 0x0C; }
constexpr uint32_t cap(uint32_t x) { return block(x) + 0x10; }
// Used as an exclusive upper bound for a block and as the modulus that reduces an address to its
// offset inside a block.
constexpr uint32_t kBlockSize = 0x20;

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Values that read back distinctly, so a read of the wrong register shows.
constexpr uint32_t kValMark = 0x0BADCAFE;
// Has to differ from kValMark: TGo returns the count and TCap the capture register, and equal
// marks would hide a mix-up of the two.
constexpr uint32_t kCapMark = 0x0CA9CA90;

// The longest result is "0x" with eight digits and the terminator, 11 bytes, so the buffer never
// truncates.
std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// ---------------------------------------------------------------- TCfg

struct TcfgCase {
    // The low value goes to bits 0-3, periodic to bit 6 and select to bits 9-10, which together
    // make the mask 0x64F. Low 5, select 1 and periodic 1 give 0x005 + 0x200 + 0x040 = 0x245.
    int timer, low, select, periodic;
    uint32_t field;  // ORed into TxCON after 0x64F is cleared
};

// Rows that tell the field rules apart: the select substitution (low 1 with
// select 2), timer 2's loss of bits 0-1, and bit 6 only for iPeriodic == 1.
constexpr TcfgCase kTcfgCases[] = {
    {0, 8, 0, 1, 0x048},
    {1, 0, 0, 1, 0x040},
    {0, 1, 2, 0, 0x601},  // select 2 written as 3 because low is 1
    {0, 1, 2, 1, 0x641},
    {0, 1, 2, -1, 0x601},
    {1, 1, 2, 0, 0x601},
    {3, 1, 2, 1, 0x641},
    {2, 1, 2, 1, 0x440},  // timer 2: low 1 becomes 0, so select stays 2
    {2, 1, 2, 0, 0x400},
    {2, 15, 3, 0, 0x60C},  // timer 2: 15 becomes 12
    {2, 13, 0, 0, 0x00C},
    {2, 5, 1, 1, 0x244},
    {2, 3, 2, 0, 0x400},  // low 3 becomes 0 on timer 2, no substitution
    {1, 15, 3, 1, 0x64F},
    {3, 15, 3, 1, 0x64F},
    {0, 5, 1, 2, 0x205},  // iPeriodic 2 leaves bit 6 at 0
    {0, 5, 1, 0, 0x205},
    {0, 5, 1, -1, 0x205},
    {0, 5, 1, 1, 0x245},
    {0, 0, 0, 0x101, 0x000},  // only exactly 1 sets bit 6
    {0, 1, 1, 0, 0x201},      // select 1 is never substituted
    {0, 1, 3, 0, 0x601},
    {0, 2, 2, 0, 0x402},      // low 2 is not 1: select stays 2
    {3, 3, 2, 0, 0x403},
    {0, 0, 0, 0, 0x000},  // on all-ones: 0xFFFFF9B0, only 0x64F cleared
};

TEST(TimerCfg, WritesTheFieldIntoTxconReadModifyWrite) {
    for (const TcfgCase& c : kTcfgCases) {
        // On all-zero TxCON the field is all that is written; on all-ones the
        // bits outside 0x64F must survive (TCfg(0,0,0,0) -> 0xFFFFF9B0).
        for (const uint32_t before : {0u, kAllOnes}) {
            SCOPED_TRACE("TCfg(" + std::to_string(c.timer) + ", " + std::to_string(c.low) + ", " +
                         std::to_string(c.select) + ", " + std::to_string(c.periodic) + ") on " + hex(before));
            const uint32_t x = static_cast<uint32_t>(c.timer);
            // 0xFFFFF9B0 is the complement of 0x64F. For the first row, field 0x048 on all-ones
            // gives 0xFFFFF9F8; an implementation that ORs without clearing first would write
            // 0xFFFFFFFF.
            const uint32_t expected = before == 0 ? c.field : 0xFFFFF9B0u | c.field;
            ScriptedRegisterFile rf;
            ScopedBus bus(rf);
            rf.set(con(x), before);

            const int result = TCfg(c.timer, c.low, c.select, c.periodic);

            // The trace is compared whole and in order, so a second read or an extra write fails
            // too. The result must equal the word written, although TxCON is not read back after
            // the write.
            EXPECT_EQ(rf.trace(), (Trace{Access::read32(con(x), before), Access::write32(con(x), expected)}));
            EXPECT_EQ(static_cast<uint32_t>(result), expected);
        }
    }
}

struct TcfgRejectCase {
    int timer, low, select, periodic;
};

// The accepted ranges are 0 to 15 for low and 0 to 3 for select. The rows {3, 15, 4, 1} and {1,
// 16, 3, 0} keep one argument at its upper limit and push the other one past it, so each limit is
// tested by itself.
constexpr TcfgRejectCase kTcfgRejects[] = {
    {0, 16, 0, 1},  {0, 0, 4, 1},  {0, -1, 0, 1},         {0, 0, -1, 1},
    {2, 16, 0, 1},  // the range test comes before timer 2's masking
    {3, 0x7FFFFFFF, 0, 0}, {1, 0, 0x7FFFFFFF, 1}, {3, 15, 4, 1}, {1, 16, 3, 0},
};

// With a valid timer, a rejected TCfg still reads TxCON and returns it, whereas a rejected TMod
// makes no access. Callers therefore get the unchanged control word and cannot tell the rejection
// from the result's form.
TEST(TimerCfg, RejectedArgumentsReadTxconOnceAndReturnIt) {
    constexpr uint32_t kBefore = 0x12345678;
    for (const TcfgRejectCase& c : kTcfgRejects) {
        SCOPED_TRACE("TCfg(" + std::to_string(c.timer) + ", " + std::to_string(c.low) + ", " +
                     std::to_string(c.select) + ", " + std::to_string(c.periodic) + ")");
        const uint32_t x = static_cast<uint32_t>(c.timer);
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        rf.set(con(x), kBefore);

        const int result = TCfg(c.timer, c.low, c.select, c.periodic);

        EXPECT_EQ(rf.trace(), (Trace{Access::read32(con(x), kBefore)}));
        EXPECT_EQ(static_cast<uint32_t>(result), kBefore);
    }
}

// ---------------------------------------------------------------- TMod

struct TmodCase {
    // The flag sets or clears bit 8 and the mode goes to bits 4-5, and other bits are kept. Flag 1
    // and mode 0 on 0x48 give 0x148; flag 0 and mode 0 on 0x1F0 give 0x0C0.
    int timer, flag, mode;
    uint32_t firstRead, secondRead;  // TxCON as the two reads see it
    uint32_t written;                // formed from the first read
};

// On timer 3 bits 4-5 are cleared whatever valid mode is passed: all-ones with flag 1 and mode 3
// becomes 0xFFFFFFCF, with bit 8 set and bits 4-5 at 0.
constexpr TmodCase kTmodCases[] = {
    {0, 1, 0, 0x48, 0x48, 0x148},
    {3, 1, 3, kAllOnes, kAllOnes, 0xFFFFFFCF},  // timer 3: mode never reaches bits 4-5
    {3, 0, 2, 0x30, 0x30, 0x000},
    {3, 1, 0, 0x000, 0x000, 0x100},
    {1, 0, 0, 0x1F0, 0x1F0, 0x0C0},
    {2, 0, 3, kAllOnes, kAllOnes, 0xFFFFFEFF},
    {0, 1, 1, 0x000, 0x000, 0x110},
    {0, 2, 1, 0x000, 0x000, 0x110},  // any non-zero flag sets bit 8
    {0, -1, 1, 0x000, 0x000, 0x110},
    {0, 0x100, 2, 0x000, 0x000, 0x120},
    {1, 0, 2, 0x130, 0x130, 0x020},
    // The two reads differ: the new value comes from the first, the result
    // is the second (TxCON just before the write).
    {0, 1, 2, 0x48, 0x5A5A, 0x168},
    {1, 0, 3, kAllOnes, 0x0, 0xFFFFFEFF},
    {2, 1, 1, 0x0, kAllOnes, 0x110},
};

TEST(TimerMod, ReadsTwiceThenWritesAndReturnsTheSecondRead) {
    for (const TmodCase& c : kTmodCases) {
        SCOPED_TRACE("TMod(" + std::to_string(c.timer) + ", " + std::to_string(c.flag) + ", " +
                     std::to_string(c.mode) + ") reads " + hex(c.firstRead) + ", " + hex(c.secondRead));
        const uint32_t x = static_cast<uint32_t>(c.timer);
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        // The scripted reads are handed out in order, which makes the two reads distinguishable.
        // With a plain preset value both would be equal, and the test could not say which one
        // feeds the write and which one is returned.
        rf.sequence(con(x), {c.firstRead, c.secondRead});

        const int result = TMod(c.timer, c.flag, c.mode);

        EXPECT_EQ(rf.trace(), (Trace{Access::read32(con(x), c.firstRead), Access::read32(con(x), c.secondRead),
                                     Access::write32(con(x), c.written)}));
        // TMod returns the control word from before its write, unlike TCfg, which returns the new
        // one.
        EXPECT_EQ(static_cast<uint32_t>(result), c.secondRead);
    }
}

TEST(TimerMod, RejectedCallsMakeNoAccess) {
    struct Call {
        int timer, flag, mode;
    };
    // Either a mode outside 0 to 3 or a timer outside 0 to 3 is enough for rejection. The return
    // value is not checked here; the next test fixes it for one such call.
    for (const Call c : {Call{3, 1, 4}, Call{0, 0, 4}, Call{0, 1, -1}, Call{2, 0, 0x7FFFFFFF}, Call{4, 0, 0},
                         Call{-1, 0, 0}, Call{0x7FFFFFFF, 1, 1}}) {
        SCOPED_TRACE("TMod(" + std::to_string(c.timer) + ", " + std::to_string(c.flag) + ", " +
                     std::to_string(c.mode) + ")");
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        TMod(c.timer, c.flag, c.mode);
        EXPECT_TRUE(rf.trace().empty());
    }
}

TEST(TimerMod, RejectedModeOnTimer3Returns3) {
    ScriptedRegisterFile rf;
    ScopedBus bus(rf);
    // A driver that returned TxCON would give -1 here, which cannot be confused with the expected
    // 3.
    rf.set(con(3), kAllOnes);
    EXPECT_EQ(TMod(3, 1, 4), 3);
    EXPECT_TRUE(rf.trace().empty());
}

// ---------------------------------------------------------------- TGo

TEST(TimerGo, StopKeepsBits0To6ThenReadsTheCount) {
    // Stopping writes TxCON & 0x7F, so it drops more than the enable bit 7: 0x291C8 becomes 0x48,
    // losing the flag in bit 8 and the event in bits 12-17, and the select in bits 9-10 goes as
    // well. Starting again sets only bit 7, so those settings have to be made anew with TCfg, TMod
    // and TCap.
    struct Case {
        int timer;
        uint32_t before, written;
    };
    for (const Case c : {Case{1, 0x3F6FF, 0x7F}, Case{0, kAllOnes, 0x7F}, Case{3, 0x291C8, 0x48},
                         Case{2, 0x80, 0x00}}) {
        // The load argument must have no effect on a stop: the expected trace has no write to the
        // load register for any of these values.
        for (const int load : {0, 0x1234, -1}) {
            SCOPED_TRACE("TGo(" + std::to_string(c.timer) + ", " + std::to_string(load) + ", 0) on " + hex(c.before));
            const uint32_t x = static_cast<uint32_t>(c.timer);
            ScriptedRegisterFile rf;
            ScopedBus bus(rf);
            rf.set(con(x), c.before);
            rf.set(val(x), kValMark);

            const int result = TGo(c.timer, load, 0);

            EXPECT_EQ(rf.trace(), (Trace{Access::read32(con(x), c.before), Access::write32(con(x), c.written),
                                         Access::read32(val(x), kValMark)}));
            EXPECT_EQ(static_cast<uint32_t>(result), kValMark);
        }
    }
}

// Starting keeps the other control bits and only adds bit 7. Control is written before the load
// register, and the count is read last and returned; the ordered trace fixes that sequence.
TEST(TimerGo, StartSetsBit7ThenWritesTheLoadThenReadsTheCount) {
    struct Case {
        int timer, load;
        uint32_t before, written;
    };
    // The rows include a timer whose bit 7 is already set: it is written and loaded again all the
    // same. A load of -1 must arrive as 0xFFFFFFFF, and a load of 0 is still written.
    for (const Case c : {Case{1, 0x12345678, 0x40, 0xC0}, Case{0, 0x100000, 0x291C8 & ~0x80u, 0x291C8},
                         Case{2, -1, 0xFFFFFF7F, kAllOnes}, Case{3, 0, kAllOnes, kAllOnes}}) {
        SCOPED_TRACE("TGo(" + std::to_string(c.timer) + ", " + hex(static_cast<uint32_t>(c.load)) + ", 1) on " +
                     hex(c.before));
        const uint32_t x = static_cast<uint32_t>(c.timer);
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        rf.set(con(x), c.before);
        rf.set(val(x), kValMark);

        const int result = TGo(c.timer, c.load, 1);

        EXPECT_EQ(rf.trace(),
                  (Trace{Access::read32(con(x), c.before), Access::write32(con(x), c.written),
                         Access::write32(ld(x), static_cast<uint32_t>(c.load)), Access::read32(val(x), kValMark)}));
        EXPECT_EQ(static_cast<uint32_t>(result), kValMark);
    }
}

TEST(TimerGo, OtherActionsOnlyReadTheCount) {
    // Some of these values have bit 0 set and others have it clear, so a driver that looked at the
    // low bit instead of comparing with exactly 0 and 1 would show an extra access.
    for (const int action : {2, 3, -1, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
        for (const int timer : {0, 3}) {
            SCOPED_TRACE("TGo(" + std::to_string(timer) + ", v, " + std::to_string(action) + ")");
            const uint32_t x = static_cast<uint32_t>(timer);
            ScriptedRegisterFile rf;
            ScopedBus bus(rf);
            rf.set(con(x), kAllOnes);
            rf.set(val(x), kValMark);

            const int result = TGo(timer, 0x5555, action);

            EXPECT_EQ(rf.trace(), (Trace{Access::read32(val(x), kValMark)}));
            EXPECT_EQ(static_cast<uint32_t>(result), kValMark);
        }
    }
}

// ---------------------------------------------------------------- TCap

// Bits 12-17 of TxCON after TCap(x, iEvent), iEvent 0 to 19.
constexpr uint32_t kEventBitsInPlace[20] = {
    0x00000, 0x01000, 0x02000, 0x21000, 0x22000, 0x23000, 0x24000, 0x25000, 0x26000, 0x27000,
    0x28000, 0x29000, 0x2A000, 0x2B000, 0x2C000, 0x2D000, 0x2E000, 0x2F000, 0x30000, 0x31000,
};

TEST(TimerCap, EventTableOnTimers0And3) {
    for (const int timer : {0, 3}) {
        const uint32_t x = static_cast<uint32_t>(timer);
        for (int event = 0; event < 20; ++event) {
            // Events 0 to 2 are stored as they are in bits 12-16. From 3 on, bit 17 is set and the
            // field holds the event less 2: event 11 gives field 9, so 0x20000 + 0x9000 = 0x29000,
            // and event 19 gives field 17, so 0x31000.
            const uint32_t bits = kEventBitsInPlace[event];
            // All-ones shows that bits outside 12-17 survive and that bits
            // 12-17 are cleared first (TCap(0,19) on all-ones -> 0xFFFF1FFF).
            for (const uint32_t before : {0u, kAllOnes}) {
                SCOPED_TRACE("TCap(" + std::to_string(timer) + ", " + std::to_string(event) + ") on " + hex(before));
                const uint32_t expected = before == 0 ? bits : 0xFFFC0FFFu | bits;
                ScriptedRegisterFile rf;
                ScopedBus bus(rf);
                rf.set(con(x), before);
                rf.set(cap(x), kCapMark);

                const int result = TCap(timer, event);

                // Control is written before the capture register is read, and the result is the
                // captured value, not the control word.
                EXPECT_EQ(rf.trace(), (Trace{Access::read32(con(x), before), Access::write32(con(x), expected),
                                             Access::read32(cap(x), kCapMark)}));
                EXPECT_EQ(static_cast<uint32_t>(result), kCapMark);
            }
        }
    }
}

// An event outside 0 to 19 leaves TxCON alone, without even a read, yet still returns the capture
// value. The result therefore does not tell the caller that the event was refused.
TEST(TimerCap, EventOutOfRangeOnlyReadsTheCaptureRegister) {
    for (const int timer : {0, 3}) {
        for (const int event : {20, 21, -1, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
            SCOPED_TRACE("TCap(" + std::to_string(timer) + ", " + std::to_string(event) + ")");
            const uint32_t x = static_cast<uint32_t>(timer);
            ScriptedRegisterFile rf;
            ScopedBus bus(rf);
            rf.set(con(x), kAllOnes);
            rf.set(cap(x), kCapMark);

            const int result = TCap(timer, event);

            EXPECT_EQ(rf.trace(), (Trace{Access::read32(cap(x), kCapMark)}));
            EXPECT_EQ(static_cast<uint32_t>(result), kCapMark);
        }
    }
}

TEST(TimerCap, Timers1And2NeverWriteAndTimer1ReadsNoUndefinedPlace) {
    for (const int timer : {1, 2}) {
        for (const int event : {0, 1, 3, 11, 19, 20, -1}) {
            SCOPED_TRACE("TCap(" + std::to_string(timer) + ", " + std::to_string(event) + ")");
            ScriptedRegisterFile rf;
            ScopedBus bus(rf);
            TCap(timer, event);
            // Looser than the other traces: it forbids writes and the place at cap(1) but fixes
            // neither the number of reads nor the result. An empty trace passes as well.
            for (const Access& a : rf.trace()) {
                EXPECT_EQ(a.dir, Access::Dir::Read) << ::testing::PrintToString(a);
                // Timer 1 has no register at its capture place.
                EXPECT_NE(a.address, cap(1)) << ::testing::PrintToString(a);
            }
        }
    }
}

// ---------------------------------------------------------------- TClr

TEST(TimerClr, WritesTheTimerIndexToItsClearRegister) {
    for (uint32_t x = 0; x < 4; ++x) {
        SCOPED_TRACE("TClr(" + std::to_string(x) + ")");
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        TClr(static_cast<int>(x));
        // The value written is the timer's own index, so timer 3 writes 3 to 0xFFFF038C and timer
        // 0 writes 0. No read goes with it.
        EXPECT_EQ(rf.trace(), (Trace{Access::write32(clri(x), x)}));
    }
}

TEST(TimerClr, OutOfRangeIndexMakesNoAccess) {
    for (const int timer : {4, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE("TClr(" + std::to_string(timer) + ")");
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        TClr(timer);
        EXPECT_TRUE(rf.trace().empty());
    }
}

// ---------------------------------------------------------------- all functions

struct NamedCall {
    // Label for failure messages, in which x stands for the timer index passed to call. The
    // results of the calls are discarded, since the tests using this list look at the trace alone.
    const char* name;
    std::function<void(int timer)> call;
};

// Accepted and rejected argument sets of every function.
const std::vector<NamedCall>& everyCall() {
    // Built on the first use and kept until the program ends, so the returned reference stays
    // valid for both tests that loop over it. A new driver function needs an entry here to be
    // covered by them.
    static const std::vector<NamedCall> calls = {
        {"TCfg(x, 5, 1, 1)", [](int t) { TCfg(t, 5, 1, 1); }},
        {"TCfg(x, 1, 2, 1)", [](int t) { TCfg(t, 1, 2, 1); }},
        {"TCfg(x, 16, 0, 1)", [](int t) { TCfg(t, 16, 0, 1); }},
        {"TMod(x, 1, 2)", [](int t) { TMod(t, 1, 2); }},
        {"TMod(x, 0, 4)", [](int t) { TMod(t, 0, 4); }},
        {"TGo(x, v, 0)", [](int t) { TGo(t, 0x1111, 0); }},
        {"TGo(x, v, 1)", [](int t) { TGo(t, 0x2222, 1); }},
        {"TGo(x, v, 2)", [](int t) { TGo(t, 0x3333, 2); }},
        {"TCap(x, 11)", [](int t) { TCap(t, 11); }},
        {"TCap(x, -1)", [](int t) { TCap(t, -1); }},
        {"TClr(x)", [](int t) { TClr(t); }},
    };
    return calls;
}

TEST(Timers, EveryCallTouchesOnlyItsOwnTimersBlock) {
    for (uint32_t x = 0; x < 4; ++x) {
        for (const NamedCall& c : everyCall()) {
            SCOPED_TRACE(std::string(c.name) + " with x = " + std::to_string(x));
            ScriptedRegisterFile rf;
            ScopedBus bus(rf);
            for (uint32_t y = 0; y < 4; ++y) rf.set(con(y), kAllOnes);

            c.call(static_cast<int>(x));

            // The bound is half-open: for timer 1, addresses from 0xFFFF0340 up to but not
            // including 0xFFFF0360 pass. A call that makes no access passes too.
            for (const Access& a : rf.trace())
                EXPECT_TRUE(a.address >= block(x) && a.address < block(x) + kBlockSize)
                    << ::testing::PrintToString(a);
        }
    }
}

// An index outside 0 to 3 would reach words outside the timer blocks; the
// driver rejects such calls without any access, whatever the other arguments.
TEST(Timers, OutOfRangeIndexTouchesNoRegister) {
    // The extreme values matter because 0x20 * x wraps in 32 bits. For 0x80000000 the product is
    // 0, so an unchecked index would land on timer 0's block, and -1 would reach 0xFFFF0300, just
    // below it.
    for (const int timer : {4, 5, -1, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
        for (const NamedCall& c : everyCall()) {
            SCOPED_TRACE(std::string(c.name) + " with x = " + std::to_string(timer));
            ScriptedRegisterFile rf;
            ScopedBus bus(rf);
            c.call(timer);
            EXPECT_TRUE(rf.trace().empty()) << ::testing::PrintToString(rf.trace());
        }
    }
}

// ---------------------------------------------------------------- start-up

TEST(Timers, ApplicationStartUpSequenceFromZeroRegisters) {
    // One register file serves the whole sequence, so each call works on what the previous ones
    // left in TxCON. For timer 0 the word grows from 0x48 (TCfg) to 0x148 (TMod), 0x29148 (TCap)
    // and 0x291C8 (TGo).
    ScriptedRegisterFile rf;
    ScopedBus bus(rf);

    TCfg(0, 8, 0, 1);
    TCfg(1, 0, 0, 1);
    TCfg(2, 0, 0, 1);
    TCfg(3, 0, 0, 1);
    TMod(0, 1, 0);
    TCap(0, 11);
    TGo(0, 0x100000, 1);
    TMod(1, 0, 0);
    TGo(1, 0x10000, 1);
    TMod(2, 0, 0);
    TGo(2, 0x2000, 1);
    TMod(3, 0, 0);
    TGo(3, 0x3000, 1);

    // 0x291C8: low field 8, periodic, enabled, flag, event 11 (field 9 with bit 17).
    EXPECT_EQ(rf.value(con(0)), 0x291C8u);
    // The periodic bit 0x40 from TCfg and the enable bit 0x80 from TGo. TMod with flag 0 and mode
    // 0 adds nothing to these three.
    for (uint32_t x = 1; x < 4; ++x) EXPECT_EQ(rf.value(con(x)), 0xC0u) << "T" << x << "CON";
    EXPECT_EQ(rf.value(ld(0)), 0x100000u);
    EXPECT_EQ(rf.value(ld(1)), 0x10000u);
    EXPECT_EQ(rf.value(ld(2)), 0x2000u);
    EXPECT_EQ(rf.value(ld(3)), 0x3000u);
    for (uint32_t x = 0; x < 4; ++x) {
        // One load per timer, from its TGo with action 1, and the clear registers stay untouched
        // during start-up.
        EXPECT_EQ(rf.writes(ld(x)), 1u) << "T" << x << "LD";
        EXPECT_EQ(rf.writes(clri(x)), 0u) << "T" << x << "CLRI";
    }
    // Nothing but control and load registers is written.
    for (const Access& a : rf.trace()) {
        if (a.dir != Access::Dir::Write) continue;
        // Reduces the address to its place inside a block: T2CON at 0xFFFF0368 is 0x48 past timer
        // 0's base and leaves 0x08. The remainder does not show which block was hit;
        // EveryCallTouchesOnlyItsOwnTimersBlock covers that.
        const uint32_t offset = (a.address - block(0)) % kBlockSize;
        EXPECT_TRUE(offset == 0x00 || offset == 0x08) << ::testing::PrintToString(a);
    }
}

}  // namespace
