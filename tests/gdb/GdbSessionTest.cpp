// GdbSessionTest.cpp - every command against the fake target, through the
// framing, including what GDB should never send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArmTargetDescription.h"
#include "FakeTarget.h"
#include "GdbSession.h"
#include "RspHex.h"
#include "RspPacket.h"
#include "ScriptedLink.h"

namespace vostrel::gdb {
namespace {

using test::FakeTarget;
using test::ScriptedLink;
using Reason = StopEvent::Reason;

// Drives a GdbSession with raw protocol bytes and checks both what it answers and what it did to
// the fake target. A test's payload is framed by send(), handed to session.receive() by feed(),
// and the answer lands in link.sent, where output() decodes and empties it; ask() joins these for
// the usual one ack and one reply. A resume runs to its stop inside receive(), so scripted stops,
// stores and link input must be in place before the resuming packet goes in. Replies and target
// state are checked separately, since a refused command must also change nothing.
std::string hexWord(uint32_t value) {
    std::string s;
    appendHexWordLe(s, value);
    return s;
}

// Keeps the bytes in the order given, where hexWord puts a word's lowest byte first. The view
// carries its own length, so a zero byte inside is converted too.
std::string hexOf(std::string_view bytes) {
    std::string s;
    appendHexBytes(s, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    return s;
}

// Sets only the reason and address; a test that needs a watch kind, exit code or signal fills in
// that field before queueing the stop.
StopEvent stopOf(Reason reason, uint32_t address = 0) {
    StopEvent stop{reason};
    stop.address = address;
    return stop;
}

// GoogleTest builds a new fixture for each test, so breakpoints, registers and the last stop do
// not carry over from one test to the next.
class GdbSessionTest : public ::testing::Test {
protected:
    // Raw bytes in, as if from the socket.
    void feed(std::string_view bytes) {
        session.receive({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }
    void send(std::string_view payload) { feed(encodePacket(payload)); }

    // Everything the session sent since the last call, decoded.
    std::vector<RspEvent> output() {
        // A new decoder for each call means a frame has to be complete in link.sent; half a frame
        // would not be joined to its rest later.
        RspDecoder decoder;
        std::vector<RspEvent> events;
        decoder.feed({reinterpret_cast<const uint8_t*>(link.sent.data()), link.sent.size()}, events);
        // Emptied so that the next call sees only newer replies. Otherwise the second ask() of a
        // test would find four events, not two, and fail.
        link.sent.clear();
        for (const RspEvent& e : events) {
            // EXPECT, because the ASSERT macros return without a value and do not compile in a
            // function that returns one.
            EXPECT_TRUE(e.kind == RspEvent::Kind::Packet || e.kind == RspEvent::Kind::Ack ||
                        e.kind == RspEvent::Kind::Nack)
                << "the session sent a broken frame";
        }
        return events;
    }

    // One command: its acknowledgement, then exactly one reply.
    std::string ask(std::string_view payload) {
        send(payload);
        auto events = output();
        // The count is tested first, so neither index is reached on a short list. It also catches
        // a second reply, which a look at events[1] alone would miss.
        if (events.size() != 2 || events[0].kind != RspEvent::Kind::Ack || events[1].kind != RspEvent::Kind::Packet) {
            ADD_FAILURE() << "'" << payload << "' did not get an ack and one reply (" << events.size() << " events)";
            // Not an empty string, because that is a real reply, the one for an unsupported
            // command.
            return "<none>";
        }
        return events[1].payload;
    }

    // target and link come before session because members are built in declaration order and
    // session's constructor takes both.
    FakeTarget target;
    ScriptedLink link;
    GdbSession session{target, link};
};

TEST_F(GdbSessionTest, AnnouncesPacketSizeTargetDescriptionAndStopReasons) {
    // The features are searched for one by one, so their order in the reply is free. PacketSize is
    // in hex: 1000 is 4096 bytes.
    std::string reply = ask("qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+;xmlRegisters=i386");
    EXPECT_NE(reply.find("PacketSize=1000"), std::string::npos) << reply;
    for (const char* feature : {"qXfer:features:read+", "swbreak+", "hwbreak+"}) {
        EXPECT_NE(reply.find(feature), std::string::npos) << feature << " missing from " << reply;
    }
}

TEST_F(GdbSessionTest, TargetDescriptionReadsInChunks) {
    std::string xml;
    // Bounds the loop at 100 reads, so a server that never marks a last chunk cannot hang the
    // test.
    for (int guard = 0; guard < 100; ++guard) {
        // The offset is the number of bytes already received, in hex like the length, so 40 asks
        // for 64 bytes. A short chunk does no harm: the next request starts where it ended.
        std::string reply = ask("qXfer:features:read:target.xml:" + hexNumber(static_cast<uint32_t>(xml.size())) + ",40");
        ASSERT_FALSE(reply.empty());
        // The first character is a marker, 'm' for more to come and 'l' for the last chunk, and
        // not part of the document. Hence the size less one and the substr(1) below.
        ASSERT_TRUE(reply[0] == 'm' || reply[0] == 'l') << reply;
        EXPECT_LE(reply.size() - 1, 0x40u);
        xml += reply.substr(1);
        if (reply[0] == 'l') break;
    }
    EXPECT_EQ(xml, armTargetXml());
    EXPECT_NE(xml.find("org.gnu.gdb.arm.core"), std::string::npos);
    EXPECT_NE(xml.find(R"(<reg name="cpsr" bitsize="32" regnum="25"/>)"), std::string::npos);
    // Reading past the end is a normal finish with no data, a document name the session does not
    // have is E00, and a request without both offset and length is E01.
    EXPECT_EQ(ask("qXfer:features:read:target.xml:ffff,40"), "l");
    EXPECT_EQ(ask("qXfer:features:read:arm-fpa.xml:0,40"), "E00");
    EXPECT_EQ(ask("qXfer:features:read:target.xml:0"), "E01");
    EXPECT_EQ(ask("qXfer:features:read:target.xml"), "E01");
}

TEST_F(GdbSessionTest, HaltedBeforeTheFirstInstruction) {
    // Signal 5 is SIGTRAP. The empty resume list shows that the answer came without running the
    // core.
    EXPECT_EQ(ask("?"), "S05");
    EXPECT_TRUE(target.resumes.empty());
}

TEST_F(GdbSessionTest, GPacketHoldsTheSeventeenRegistersInOrder) {
    // Each register gets its own top and low byte, such as 0x01000000 for r0 and 0x1000000F for
    // r15, so swapped registers or a wrong byte order would show.
    for (unsigned i = 0; i < kArmRegisterCount; ++i) target.registers[i] = 0x01000000u * (i + 1) + i;
    std::string reply = ask("g");
    // Fatal, because the substr offsets below count on all 136 digits being there.
    ASSERT_EQ(reply.size(), 17u * 8);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(reply.substr(8 * i, 8), hexWord(target.registers[i])) << "r" << i;
    // cpsr follows pc directly here, in slot 16, although its number in a single-register packet
    // is 25.
    EXPECT_EQ(reply.substr(16 * 8), hexWord(target.reg(ArmRegister::Cpsr)));
    // The fake's reset values, as GDB would read them.
    target = FakeTarget();
    reply = ask("g");
    EXPECT_EQ(reply.substr(13 * 8, 8), "00020400");  // sp 0x40200
    EXPECT_EQ(reply.substr(15 * 8, 8), "00000800");  // pc 0x80000
    EXPECT_EQ(reply.substr(16 * 8, 8), "df000000");  // cpsr 0xdf
}

TEST_F(GdbSessionTest, GWritesEveryRegisterOrNone) {
    std::string hex;
    for (unsigned i = 0; i < kArmRegisterCount; ++i) appendHexWordLe(hex, 0xA0000000u + i);
    EXPECT_EQ(ask("G" + hex), "OK");
    for (unsigned i = 0; i < kArmRegisterCount; ++i) EXPECT_EQ(target.registers[i], 0xA0000000u + i);

    // Other values, so that a write of the good part would show.
    auto before = target.registers;
    std::string other;
    for (unsigned i = 0; i < kArmRegisterCount; ++i) appendHexWordLe(other, 0xB0000000u + i);
    std::string badDigit = other;
    // A copy of the 136 hex digits of `other`, which cppcheck takes for empty.
    // cppcheck-suppress containerOutOfBounds
    badDigit[100] = 'x';
    // In turn: one register short, one too many, an odd number of digits, and a bad digit. Digit
    // 100 lies in register 12 (100 / 8), so a session that stored values while parsing would
    // already have changed r0 to r11.
    for (const std::string& bad : {other.substr(0, other.size() - 8), other + "00000000", other.substr(1), badDigit}) {
        EXPECT_EQ(ask("G" + bad), "E01");
        EXPECT_EQ(target.registers, before) << "a rejected G changed a register";
    }
}

TEST_F(GdbSessionTest, SingleRegistersByGdbNumber) {
    target.reg(ArmRegister::R0) = 0x11223344;
    target.reg(ArmRegister::Lr) = 0x80123;
    struct Case {
        const char* packet;
        std::string reply;
    };
    // Numbers are hex, so pe is lr and pf is pc. ffffffff still fits 32 bits and is a well-formed
    // number with no register behind it, E02; 100000000 does not fit and is malformed, E01.
    const Case cases[] = {
        {"p0", "44332211"},
        {"pe", hexWord(0x80123)},
        {"pf", hexWord(FakeTarget::kFlashBase)},
        {"p19", hexWord(FakeTarget::kInitialCpsr)},  // cpsr is GDB's 25
        {"p10", "E02"},                               // 16-24: not in the description
        {"p18", "E02"},
        {"p1a", "E02"},
        {"pffffffff", "E02"},
        {"p", "E01"},
        {"pzz", "E01"},
        {"p100000000", "E01"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.packet), c.reply) << c.packet;

    // Values come lowest byte first, as in the reads: d3000000 is 0xD3, and 00010400 below is
    // 0x40100.
    EXPECT_EQ(ask("P19=d3000000"), "OK");
    EXPECT_EQ(target.reg(ArmRegister::Cpsr), 0xD3u);
    EXPECT_EQ(ask("Pd=00010400"), "OK");
    EXPECT_EQ(target.reg(ArmRegister::Sp), 0x40100u);
    auto before = target.registers;
    // An unlisted register, seven digits, nine digits, no value, no number and a bad last digit.
    // Only the refusal is checked, not which error it gives; the comparison after the loop shows
    // that nothing was stored.
    for (const char* bad : {"P10=00000000", "Pd=0001040", "Pd=000104000", "Pd", "P=00000000", "Pd=0001040g"}) {
        EXPECT_NE(ask(bad), "OK") << bad;
    }
    EXPECT_EQ(target.registers, before);
}

TEST_F(GdbSessionTest, MemoryReads) {
    std::string expected;
    for (uint32_t a = FakeTarget::kFlashBase; a < FakeTarget::kFlashBase + 32; a += 4) {
        expected += hexWord(FakeTarget::initialFlashWord(a));
    }
    EXPECT_EQ(ask("m80000,20"), expected);
    // Starting one byte in skips two digits, and three bytes are six digits.
    EXPECT_EQ(ask("m80001,3"), expected.substr(2, 6));  // unaligned
    // Past the end of flash: what there is.
    EXPECT_EQ(ask("m8fffc,8"), hexWord(FakeTarget::initialFlashWord(0x8fffc)));
    // Having no first byte to read is an error, not an empty reply. 0x3ffff is just below SRAM, so
    // that read is refused although its second byte exists.
    EXPECT_EQ(ask("m90000,4"), "E03");
    EXPECT_EQ(ask("m3ffff,2"), "E03");
    EXPECT_EQ(ask("m0,4"), hexWord(FakeTarget::initialFlashWord(0x80000)));  // the flash alias
    // The top of the address space ends a read; it does not wrap to 0,
    // where the flash alias would answer.
    std::string top = ask("mffffffff,10");
    // Two digits are the single byte at 0xffffffff.
    EXPECT_EQ(top.size(), 2u) << top;
    // A huge length: one packet's worth.
    EXPECT_EQ(ask("m80000,ffffffff").size(), 2 * GdbSession::kMaxMemoryRead);
}

TEST_F(GdbSessionTest, MalformedMemoryRequestsAreErrors) {
    // Missing parts, stray characters, numbers wider than 32 bits and a wrong separator. A zero
    // length is refused here, while a write of zero bytes is accepted.
    for (const char* bad : {"m", "m80000", "m80000,", "m,4", "mxyz,4", "m80000,4x", "m80000,0", "m100000000,4",
                            "m80000,100000000", "m80000;4"}) {
        EXPECT_EQ(ask(bad), "E01") << bad;
    }
}

TEST_F(GdbSessionTest, MemoryWritesInHex) {
    // Data is in memory order: ef goes to 0x40010 and de to 0x40013, which makes the little-endian
    // word 0xDEADBEEF.
    EXPECT_EQ(ask("M40010,4:efbeadde"), "OK");
    EXPECT_EQ(target.word(0x40010), 0xDEADBEEFu);
    EXPECT_EQ(ask("m40010,4"), "efbeadde");
    EXPECT_EQ(ask("M40000,0:"), "OK");
    // Flash and the register window refuse the debugger's writes in this
    // fake; the error says so and nothing changes.
    EXPECT_EQ(ask("M80000,4:00000000"), "E03");
    EXPECT_EQ(target.word(0x80000), FakeTarget::initialFlashWord(0x80000));
    // Straddling the end of SRAM: refused whole.
    EXPECT_EQ(ask("M40ffe,4:11223344"), "E03");
    // The write would cover 0x40ffe to 0x41001. Its first two bytes fall in this word, so zero
    // shows that not even the part that fits was stored.
    EXPECT_EQ(target.word(0x40ffc), 0u);
    for (const char* bad : {"M40000,4:0011", "M40000,2:001122", "M40000,2:0g11", "M40000,2:001", "M40000,ffffffff:00",
                            "Mffffffff,2:0000", "M40000,4", "M40000:00", "M,2:0000"}) {
        EXPECT_EQ(ask(bad), "E01") << bad;
    }
    // Several of the packets above carry a byte 0x11 for this word, so a session that stored while
    // decoding would have left it nonzero.
    EXPECT_EQ(target.word(0x40000), 0u);
}

TEST_F(GdbSessionTest, BinaryWritesTakeEveryByteValue) {
    // The bytes that need escaping, the ones that must not be taken for
    // control bytes, and '*' which GDB does not escape.
    const std::string data = std::string("#$}*\x03+-") + '\0';
    // The count is of the bytes before escaping, 8 here, however many the frame carries.
    std::string packet = "X40020," + hexNumber(static_cast<uint32_t>(data.size())) + ":" + data;
    EXPECT_EQ(ask(packet), "OK");
    EXPECT_EQ(ask("m40020," + hexNumber(static_cast<uint32_t>(data.size()))), hexOf(data));
    EXPECT_EQ(ask("X40000,0:"), "OK");  // how GDB asks whether X works
    // Two bytes where four were announced is a malformed packet, E01; a well-formed write that the
    // target refuses, as in the next line, is E03.
    EXPECT_EQ(ask("X40000,4:ab"), "E01");
    EXPECT_EQ(ask("X80000,1:a"), "E03");
}

TEST_F(GdbSessionTest, BreakpointsAreAddressesNotPatches) {
    EXPECT_EQ(ask("Z0,80100,4"), "OK");
    EXPECT_EQ(target.breakpoints, (std::set<uint32_t>{0x80100}));
    EXPECT_EQ(target.word(0x80100), FakeTarget::initialFlashWord(0x80100));  // flash untouched
    EXPECT_EQ(ask("Z0,80100,4"), "OK");  // again: still one
    EXPECT_EQ(ask("z0,80100,4"), "OK");
    EXPECT_TRUE(target.breakpoints.empty());
    EXPECT_EQ(ask("z0,80100,4"), "OK");  // removing what is not there is harmless
    for (const char* bad : {"Z0", "Z0,", "Z0,80100", "Z080100,4", "Z0,xyz,4", "Z0,100000000,4"}) {
        EXPECT_EQ(ask(bad), "E01") << bad;
    }
    EXPECT_EQ(ask("Z5,80100,4"), "");  // a kind of point there is none of
}

// The session keeps the two kinds apart while the target holds one entry per address. Removing one
// kind must therefore leave the target's breakpoint in place until the other is gone too.
TEST_F(GdbSessionTest, SoftwareAndHardwareBreakpointShareTheTargetAddress) {
    EXPECT_EQ(ask("Z0,80200,4"), "OK");
    EXPECT_EQ(ask("Z1,80200,4"), "OK");
    EXPECT_EQ(ask("z0,80200,4"), "OK");
    EXPECT_TRUE(target.breakpoints.contains(0x80200)) << "the hardware breakpoint is still there";
    EXPECT_EQ(ask("z1,80200,4"), "OK");
    EXPECT_FALSE(target.breakpoints.contains(0x80200));
}

TEST_F(GdbSessionTest, BreakpointsRefusedWhenTheTargetOrSessionIsFull) {
    // With room for one, the second request fails on the target's limit. Lifting that afterwards
    // leaves the session's own kMaxBreakpoints as the limit to hit.
    target.breakpointRoom = 1;
    EXPECT_EQ(ask("Z0,80000,4"), "OK");
    EXPECT_EQ(ask("Z1,80004,4"), "E04");
    target.breakpointRoom = SIZE_MAX;
    // Starts at 1 because 0x80000 is already set. The loop can fill up to kMaxBreakpoints only if
    // the refused request for 0x80004 took no slot.
    for (uint32_t i = 1; i < GdbSession::kMaxBreakpoints; ++i) {
        ASSERT_EQ(ask("Z0," + hexNumber(0x80000 + 4 * i) + ",4"), "OK");
    }
    EXPECT_EQ(ask("Z0,90000,4"), "E04");
    EXPECT_EQ(target.breakpoints.size(), GdbSession::kMaxBreakpoints);
}

TEST_F(GdbSessionTest, StopAtBreakpointSaysWhichKindWhenGdbAsked) {
    // Naming these features is what turns the kinds on. output() discards the answer, so the next
    // ask() does not count it.
    send("qSupported:swbreak+;hwbreak+");
    output();
    ask("Z0,80100,4");
    ask("Z1,80200,4");
    EXPECT_EQ(ask("c"), "T05swbreak:;");
    EXPECT_EQ(target.reg(ArmRegister::Pc), 0x80100u);
    // This run starts on the 0x80100 breakpoint and must pass it to reach 0x80200.
    EXPECT_EQ(ask("c"), "T05hwbreak:;");
    EXPECT_EQ(target.reg(ArmRegister::Pc), 0x80200u);
    // A breakpoint stop at an address the session did not set (the board's
    // own, say) carries no kind.
    target.scriptedStops.push_back(stopOf(Reason::Breakpoint, 0x80300));
    EXPECT_EQ(ask("c"), "T05");
}

// No qSupported is sent in this test, so the session has no sign that GDB knows swbreak and leaves
// it out.
TEST_F(GdbSessionTest, StopAtBreakpointIsPlainForAnOlderGdb) {
    ask("Z0,80100,4");
    EXPECT_EQ(ask("c"), "T05");
}

TEST_F(GdbSessionTest, WatchpointsOnSramUpToTheTargetsSlots) {
    EXPECT_EQ(ask("Z2,40010,4"), "OK");
    EXPECT_EQ(ask("Z3,40020,2"), "OK");
    EXPECT_EQ(ask("Z4,40030,1"), "E04");  // the fake has two slots
    EXPECT_EQ(ask("Z2,80000,4"), "E04");  // not SRAM
    // An empty range and one that runs past 0xffffffff are malformed, E01; the two requests above
    // are valid but more than the fake can take, E04.
    EXPECT_EQ(ask("Z2,40040,0"), "E01");
    EXPECT_EQ(ask("Z2,ffffffff,4"), "E01");  // wraps
    EXPECT_EQ(target.watchpoints, (std::vector<FakeTarget::Watch>{{0x40010, 4, WatchKind::Write},
                                                                  {0x40020, 2, WatchKind::Read}}));
    EXPECT_EQ(ask("z3,40020,2"), "OK");
    EXPECT_EQ(ask("z3,40020,2"), "E04");  // no such watchpoint now
    // Takes the slot that z3 freed; with both still in use this would be E04 as before.
    EXPECT_EQ(ask("Z4,40030,1"), "OK");
    EXPECT_EQ(target.watchpoints.back(), (FakeTarget::Watch{0x40030, 1, WatchKind::Access}));
}

TEST_F(GdbSessionTest, WatchpointStopNamesKindAndDataAddress) {
    struct Case {
        WatchKind kind;
        const char* reply;
    };
    for (const Case& c : {Case{WatchKind::Write, "T05watch:40014;"}, Case{WatchKind::Read, "T05rwatch:40014;"},
                          Case{WatchKind::Access, "T05awatch:40014;"}}) {
        // The stop is scripted and no watchpoint is set, so the kind and address in the reply can
        // come only from the event.
        StopEvent stop = stopOf(Reason::Watchpoint, 0x40014);
        stop.watchKind = c.kind;
        target.scriptedStops.push_back(stop);
        EXPECT_EQ(ask("c"), c.reply);
    }
}

TEST_F(GdbSessionTest, WriteWatchpointStopsTheRunningCore) {
    // On reaching 0x80040 the fake core stores 7 at 0x40010.
    target.storesAt[0x80040] = {0x40010, 7};
    EXPECT_EQ(ask("Z2,40010,4"), "OK");
    EXPECT_EQ(ask("c"), "T05watch:40010;");
    EXPECT_EQ(target.word(0x40010), 7u);
    // The stop comes after the store is complete: the 7 is in memory and pc is one instruction
    // past 0x80040.
    EXPECT_EQ(target.reg(ArmRegister::Pc), 0x80044u);
}

TEST_F(GdbSessionTest, ContinueAndStepVariants) {
    struct Case {
        const char* packet;
        ResumeMode mode;
        // The address given in the packet, or empty when the core goes on from its present pc.
        std::optional<uint32_t> pcBefore;
    };
    // Signals are two hex digits, and an address may follow after a semicolon. In vCont;s:1;c the
    // first action that fits thread 1 counts, so it steps and the trailing c is not used.
    const Case cases[] = {
        {"c", ResumeMode::Continue, std::nullopt},
        {"s", ResumeMode::Step, std::nullopt},
        {"c80200", ResumeMode::Continue, 0x80200u},
        {"s80300", ResumeMode::Step, 0x80300u},
        {"C05", ResumeMode::Continue, std::nullopt},
        {"S02;80400", ResumeMode::Step, 0x80400u},
        {"vCont;c", ResumeMode::Continue, std::nullopt},
        {"vCont;s:1", ResumeMode::Step, std::nullopt},
        {"vCont;s:1;c", ResumeMode::Step, std::nullopt},
        {"vCont;C05:1", ResumeMode::Continue, std::nullopt},
        {"vCont;S0b", ResumeMode::Step, std::nullopt},
    };
    for (const Case& c : cases) {
        target.resumes.clear();
        target.reg(ArmRegister::Pc) = 0x80000;
        target.scriptedStops.push_back(stopOf(Reason::Step));
        // Record where the core was told to start from.
        EXPECT_EQ(ask(c.packet), "T05") << c.packet;
        ASSERT_EQ(target.resumes.size(), 1u) << c.packet;
        EXPECT_EQ(target.resumes[0], c.mode) << c.packet;
        // The scripted stop leaves pc where the run began, so pc shows the start address: 0x80200
        // for c80200, and the 0x80000 set above where the packet names none.
        EXPECT_EQ(target.reg(ArmRegister::Pc), c.pcBefore.value_or(0x80000)) << c.packet;
    }
    EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S");
    target.resumes.clear();
    // Among them are an address wider than 32 bits, a signal of one digit (C5), and the action t,
    // which the vCont? reply does not offer.
    for (const char* bad : {"cxyz", "c100000000", "Cxx", "S", "vCont;x", "vCont;t", "vCont;C5", "vCont;"}) {
        EXPECT_EQ(ask(bad), "E01") << bad;
    }
    EXPECT_TRUE(target.resumes.empty()) << "a malformed resume ran the core";
}

TEST_F(GdbSessionTest, StepRunsOneInstruction) {
    EXPECT_EQ(ask("s"), "T05");
    EXPECT_EQ(target.reg(ArmRegister::Pc), 0x80004u);
    EXPECT_EQ(target.instructionsRun, 1u);
    // Stepping from a breakpoint leaves it behind; continuing from one does
    // not stop on it again at once.
    ask("Z0,80004,4");
    EXPECT_EQ(ask("c"), "T05");
    // The counter still includes the first step. Flash from 0x80000 up to 0x90000 is 16384
    // instructions, so the total is 16385.
    EXPECT_EQ(target.instructionsRun, 1u + FakeTarget::kFlashSize / 4);  // once round flash, back to it
    EXPECT_EQ(target.reg(ArmRegister::Pc), 0x80004u);
}

TEST_F(GdbSessionTest, CtrlCStopsTheRunningCore) {
    // A few polls with nothing, then GDB's interrupt byte.
    link.whileRunning = {"", "", "", "\x03"};
    // Each poll takes one chunk, so the interrupt arrives with the fourth and no poll follows it.
    // Signal 2 is SIGINT.
    EXPECT_EQ(ask("c"), "S02");
    EXPECT_EQ(link.polls, 4u);
    EXPECT_GT(target.instructionsRun, 0u);
    EXPECT_EQ(ask("?"), "S02");
    // The next run is not stopped by the old Ctrl-C.
    ask("Z0,80800,4");
    // The input script is used up by now, so S02 here could come only from an interrupt that was
    // kept.
    EXPECT_EQ(ask("c"), "T05");
}

TEST_F(GdbSessionTest, CtrlCRightBehindTheContinueStillCounts) {
    // Both arrive in one receive(), so the interrupt is already waiting when the run begins and no
    // instruction is executed.
    feed(encodePacket("c") + "\x03");
    auto events = output();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload, "S02");
    EXPECT_EQ(target.instructionsRun, 0u);
}

TEST_F(GdbSessionTest, CtrlCWhileHaltedIsIgnored) {
    feed("\x03");
    EXPECT_TRUE(output().empty());
    EXPECT_TRUE(target.resumes.empty());
    EXPECT_EQ(ask("?"), "S05");
}

TEST_F(GdbSessionTest, PacketsThatArriveWhileRunningAreAnsweredAfterTheStop) {
    // The interrupt is behind qC in the same chunk yet has to act first. The packet is kept, and
    // not even acknowledged, until the stop reply is out: ack of c, S02, ack of qC, QC1.
    link.whileRunning = {"", encodePacket("qC") + "\x03"};
    send("c");
    auto events = output();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].payload, "S02");
    EXPECT_EQ(events[2].kind, RspEvent::Kind::Ack);
    EXPECT_EQ(events[3].payload, "QC1");
}

TEST_F(GdbSessionTest, DisconnectWhileRunningEndsTheSessionAndClearsPoints) {
    ask("Z0,80800,4");
    ask("Z2,40010,4");
    // With no chunks queued, the very first poll reports the connection closed.
    link.closeWhenDrained = true;
    send("c");
    auto events = output();
    ASSERT_EQ(events.size(), 1u);  // the ack of 'c'; no stop reply to nobody
    EXPECT_TRUE(session.finished());
    EXPECT_EQ(session.end(), SessionEnd::Disconnected);
    // Points left behind could still stop the program with no debugger connected.
    EXPECT_TRUE(target.breakpoints.empty());
    EXPECT_TRUE(target.watchpoints.empty());
    EXPECT_FALSE(target.killed);
}

TEST_F(GdbSessionTest, ProgramEndReportsAndThenRefusesToRun) {
    StopEvent exited = stopOf(Reason::Exited);
    exited.exitCode = 3;
    target.scriptedStops.push_back(exited);
    EXPECT_EQ(ask("c"), "W03");
    EXPECT_EQ(ask("?"), "W03");
    // A resume after the end gets the exit status again. Of the three requests only the first
    // reaches the target, hence one entry in resumes.
    EXPECT_EQ(ask("c"), "W03");
    EXPECT_EQ(ask("vCont;s"), "W03");
    EXPECT_EQ(target.resumes.size(), 1u) << "the ended program ran again";
    for (const char* gone : {"g", "p0", "m80000,4", "M40000,1:00", "Z0,80000,4"}) EXPECT_EQ(ask(gone), "E06") << gone;
    EXPECT_FALSE(session.finished());
}

TEST_F(GdbSessionTest, FaultAndTerminationCarryTheirSignal) {
    StopEvent fault = stopOf(Reason::Fault);
    fault.signal = 4;  // SIGILL: an undefined instruction
    target.scriptedStops.push_back(fault);
    EXPECT_EQ(ask("c"), "T04");
    EXPECT_EQ(ask("g").size(), 17u * 8);  // still inspectable
    // Termination gives X where a fault gives T, because the program is gone. The signal is
    // written in hex, so 11 becomes 0b.
    StopEvent terminated = stopOf(Reason::Terminated);
    terminated.signal = 11;
    target.scriptedStops.push_back(terminated);
    EXPECT_EQ(ask("c"), "X0b");
}

TEST_F(GdbSessionTest, DetachRemovesEveryPointAndEnds) {
    ask("Z0,80100,4");
    ask("Z1,80200,4");
    ask("Z2,40010,4");
    ask("Z4,40020,4");
    EXPECT_EQ(ask("D;1"), "OK");
    EXPECT_TRUE(session.finished());
    EXPECT_EQ(session.end(), SessionEnd::Detached);
    EXPECT_TRUE(target.breakpoints.empty());
    EXPECT_TRUE(target.watchpoints.empty());
    EXPECT_FALSE(target.killed);
    // Nothing more is handled after the end.
    send("g");
    // Empty means not even an ack, which is why the packet went through send(); ask() would report
    // a failure.
    EXPECT_TRUE(output().empty());
}

TEST_F(GdbSessionTest, KillEndsWithoutReply) {
    ask("Z0,80100,4");
    // The protocol has no reply to k, so ask() would fail here; the ack is all that is sent.
    send("k");
    auto events = output();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RspEvent::Kind::Ack);
    EXPECT_TRUE(target.killed);
    EXPECT_EQ(session.end(), SessionEnd::Killed);
    EXPECT_TRUE(target.breakpoints.empty());
}

TEST_F(GdbSessionTest, OneThreadQueries) {
    struct Case {
        const char* packet;
        const char* reply;
    };
    // The target is presented as one thread, number 1; 0 and -1 stand for any and all. The thread
    // list comes in two parts, m1 and then l for its end. qAttached's 1 tells GDB that the program
    // was already there, so quitting detaches instead of killing it.
    const Case cases[] = {
        {"Hg0", "OK"},  {"Hc-1", "OK"},         {"Hg1", "OK"},          {"T1", "OK"},
        {"qC", "QC1"},  {"qfThreadInfo", "m1"}, {"qsThreadInfo", "l"},  {"qAttached", "1"},
        {"qAttached:1", "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.packet), c.reply) << c.packet;
}

TEST_F(GdbSessionTest, UnknownCommandsGetTheEmptyReply) {
    // An empty reply is the protocol's way to say "not supported". Declining QStartNoAckMode like
    // this keeps acknowledgements on, which ask() relies on.
    for (const char* unknown : {"", "vMustReplyEmpty", "qTStatus", "qFoo", "!", "b", "R00", "vKill;1", "vRun;",
                                "QStartNoAckMode", "qRcmd,7265736574", "\x7f"}) {
        EXPECT_EQ(ask(unknown), "") << unknown;
    }
    EXPECT_TRUE(target.resumes.empty());
    EXPECT_FALSE(session.finished());
}

TEST_F(GdbSessionTest, BadChecksumIsRefusedAndNotObeyed) {
    // The right checksum would be 44, the code of 'D'. A lone nack is the whole answer, and GDB is
    // left to send the packet again.
    feed("$D#00");  // "D" with a wrong checksum must not detach
    auto events = output();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RspEvent::Kind::Nack);
    EXPECT_FALSE(session.finished());
    EXPECT_EQ(ask("?"), "S05");
}

TEST_F(GdbSessionTest, NackResendsTheLastReply) {
    std::string regs = ask("g");
    feed("-");
    auto events = output();
    // '-' is not a packet, so the repeated reply comes without an ack in front.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, regs);
}

TEST_F(GdbSessionTest, OversizedAndMalformedPacketsGetErrorsAndTheSessionGoesOn) {
    // Over 8000 characters against the announced 4096. The frame is intact, so it is acknowledged
    // and then refused; a nack would only bring the same packet again.
    std::string huge = "M40000,1000:" + std::string(2 * 0x1000, '0');
    EXPECT_EQ(ask(huge), "E05");
    // Framed by hand because encodePacket would escape the '}'. The checksum is right, so the
    // frame is acknowledged and the error comes from the escape with no byte after it.
    std::string dangling = "$X40000,1:}#";
    appendHexByte(dangling, rspChecksum("X40000,1:}"));
    feed(dangling);
    auto events = output();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload, "E01");
    EXPECT_EQ(target.word(0x40000), 0u);
    EXPECT_EQ(ask("?"), "S05");
}

TEST_F(GdbSessionTest, WholeConversationInOneReadIsAnsweredInOrder) {
    // The '+' here and the one further on are GDB's own acks, mixed in as in a real stream; they
    // get no answer.
    std::string stream(1, '+');
    stream.append(encodePacket("qC")).append(encodePacket("p0")).append("+").append(encodePacket("?"));
    feed(stream);
    auto events = output();
    std::vector<std::string> replies;
    for (auto& e : events) {
        if (e.kind == RspEvent::Kind::Packet) replies.push_back(e.payload);
    }
    EXPECT_EQ(replies, (std::vector<std::string>{"QC1", "00000000", "S05"}));
}

}  // namespace
}  // namespace vostrel::gdb
