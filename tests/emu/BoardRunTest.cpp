// Whole runs on the board: the test programs, and the firmware image when
// the target build has made it. What the firmware does is judged by what
// crosses its pins; the idle skip must not change any of it.
#include "BoardRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "TestSupport.h"

namespace vostrel::emu {
namespace {

constexpr Cycles kSecond = board::kCoreClockHz;
constexpr Cycles kCharacter = 10 * 32 * 33;  // 8N1 at divisor 33

const std::string kFirmware = std::string(VOSTREL_TARGET_DIR) + "/VostrelEx/VostrelEx.elf";

#define REQUIRE_FIRMWARE()                                                              \
    if (!std::filesystem::exists(kFirmware)) GTEST_SKIP() << kFirmware << " is not built"

// A read and how long its value stayed: consecutive reads of one address
// with one value are one entry, at the time of the first.
struct ReadRun {
    uint32_t address, value;
    Cycles first;
    bool operator==(const ReadRun&) const = default;
};

struct Outcome {
    RunEnd end;
    std::vector<UartByte> sent;
    std::vector<ReadRun> reads;
    std::vector<board::AccessEvent> writes;
    std::vector<std::pair<Cycles, double>> dac;
    uint64_t instructions, skipped;
    Cycles now;
    uint32_t t0con, adc0con;
    std::optional<uint32_t> stack;
};

// "Val0=%08x Cap0=%08x Val3=%08x ADC0 %08x % 11.9f % 8x  \n\r" as putchar sends it.
bool isReportLine(std::string_view line) {
    auto hex = [&](size_t at, size_t n) {
        for (size_t i = at; i < at + n; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(line[i])) || std::isupper(static_cast<unsigned char>(line[i])))
                return false;
        return true;
    };
    auto is = [&](size_t at, std::string_view text) { return line.substr(at, text.size()) == text; };
    if (line.size() != 82) return false;
    if (!is(0, "Val0=") || !hex(5, 8) || !is(13, " Cap0=") || !hex(19, 8) || !is(27, " Val3=") || !hex(33, 8) ||
        !is(41, " ADC0 ") || !hex(47, 8) || !is(55, " "))
        return false;
    // % 11.9f of a value below 10: sign or space, a digit, the point, nine digits
    if ((line[56] != ' ' && line[56] != '-') || !std::isdigit(static_cast<unsigned char>(line[57])) || line[58] != '.')
        return false;
    for (size_t i = 59; i < 68; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    // " % 8x": the gain field 0 to 15 is one hexadecimal digit after seven spaces
    return is(68, "        ") && hex(76, 1) && is(77, "  \n\r\r");
}

Outcome runOnce(const ElfImage& image, RunConfig config) {
    config.keepUartBytes = true;
    BoardRun run(image, std::move(config));
    Outcome outcome{};
    run.board().setAccessObserver([&outcome](const board::AccessEvent& e) {
        if (e.write) {
            outcome.writes.push_back(e);
            return;
        }
        if (!outcome.reads.empty() && outcome.reads.back().address == e.address && outcome.reads.back().value == e.value)
            return;
        outcome.reads.push_back({e.address, e.value, e.time});
    });
    outcome.end = run.run();
    outcome.sent = run.uartSent();
    outcome.dac = run.board().dacHistory();
    outcome.instructions = run.machine().instructions();
    outcome.skipped = run.machine().skippedInstructions();
    outcome.now = run.now();
    outcome.t0con = run.board().peek(0xFFFF0328);
    outcome.adc0con = run.board().peek(0xFFFF050C);
    outcome.stack = run.stackUse();
    return outcome;
}

void expectSameRun(const Outcome& slow, const Outcome& fast) {
    EXPECT_EQ(fast.end, slow.end);
    EXPECT_EQ(fast.sent, slow.sent);
    EXPECT_EQ(fast.reads, slow.reads);
    ASSERT_EQ(fast.writes.size(), slow.writes.size());
    for (size_t i = 0; i < fast.writes.size(); ++i) {
        EXPECT_EQ(fast.writes[i].time, slow.writes[i].time) << i;
        EXPECT_EQ(fast.writes[i].address, slow.writes[i].address) << i;
        EXPECT_EQ(fast.writes[i].value, slow.writes[i].value) << i;
    }
    EXPECT_EQ(fast.dac, slow.dac);
    EXPECT_EQ(fast.instructions, slow.instructions);
    EXPECT_EQ(fast.now, slow.now);
    EXPECT_EQ(fast.t0con, slow.t0con);
    EXPECT_EQ(fast.adc0con, slow.adc0con);
    EXPECT_EQ(fast.stack, slow.stack);
    EXPECT_GT(fast.skipped, 0u);
    EXPECT_EQ(slow.skipped, 0u);
}

RunConfig withSkip(RunConfig config, bool skip) {
    config.machine.idleSkip = skip;
    return config;
}

TEST(BoardRun, AProgramsCharactersLeaveAtTheLinesPace) {
    const ElfImage image = test::program("uart");
    const Outcome slow = runOnce(image, withSkip({}, false));
    const Outcome fast = runOnce(image, withSkip({}, true));
    ASSERT_EQ(fast.end, RunEnd::SemihostingExit);
    // The carriage return was still on the line when the program stopped.
    ASSERT_EQ(fast.sent.size(), 3u);
    EXPECT_EQ(fast.sent[0].byte, 'O');
    EXPECT_EQ(fast.sent[1].byte, 'K');
    EXPECT_EQ(fast.sent[2].byte, '\n');
    EXPECT_LT(fast.now, fast.sent[2].when + kCharacter);
    EXPECT_EQ(fast.writes.back().address, 0xFFFF0700u);
    EXPECT_EQ(fast.writes.back().value, '\r');
    // putchar waits for each character, so they follow one another exactly,
    // apart from the few instructions between a wait and the next write.
    for (size_t i = 1; i < fast.sent.size(); ++i) {
        EXPECT_GE(fast.sent[i].when - fast.sent[i - 1].when, kCharacter);
        EXPECT_LT(fast.sent[i].when - fast.sent[i - 1].when, kCharacter + 40);
    }
    expectSameRun(slow, fast);
}

// Observers added to the run all hear everything, in order; during an
// access the core names the instruction making it.
TEST(BoardRun, EveryObserverHearsEveryAccessAndEventAndWhereItCameFrom) {
    const ElfImage image = test::program("uart");
    RunConfig config;
    config.keepUartBytes = true;
    BoardRun run(image, config);
    struct Heard {
        uint32_t pc, address;
        bool write;
        uint32_t value;
        bool operator==(const Heard&) const = default;
    };
    std::vector<Heard> first, second;
    std::vector<board::BoardEvent> events[2];
    run.addAccessObserver([&](const board::AccessEvent& a) {
        first.push_back({run.machine().accessPc(), a.address, a.write, a.value});
    });
    run.addAccessObserver([&](const board::AccessEvent& a) {
        second.push_back({run.machine().accessPc(), a.address, a.write, a.value});
    });
    for (auto& heard : events) run.addEventObserver([&heard](const board::BoardEvent& e) { heard.push_back(e); });
    ASSERT_EQ(run.run(), RunEnd::SemihostingExit);

    EXPECT_EQ(first, second);
    const uint32_t waitBefore = *image.symbolAddress("wait_before"), waitAfter = *image.symbolAddress("wait_after");
    const uint32_t reset = *image.symbolAddress("reset");
    ASSERT_GT(first.size(), 10u);
    // set_up_stacks (11 instructions), mvn, mov, then the four UART set-up
    // stores, two instructions apart.
    const uint32_t store = reset + 13 * 4;
    const Heard start[] = {{store, 0xFFFF070C, true, 0x83},
                           {store + 8, 0xFFFF0700, true, 33},
                           {store + 16, 0xFFFF0704, true, 0},
                           {store + 24, 0xFFFF070C, true, 3}};
    for (size_t i = 0; i < std::size(start); ++i) EXPECT_EQ(first[i], start[i]) << i;
    std::string sent;
    for (size_t i = std::size(start); i < first.size(); ++i) {
        const Heard& h = first[i];
        if (h.address == 0xFFFF0714) {
            EXPECT_TRUE(h.pc == waitBefore || h.pc == waitAfter) << std::hex << h.pc;
        }
        if (h.address == 0xFFFF0700 && h.write) {
            EXPECT_TRUE(h.pc == waitBefore + 12 || h.pc == waitAfter + 20) << std::hex << h.pc;  // str, streq
            sent.push_back(static_cast<char>(h.value));
        }
    }
    EXPECT_EQ(sent, "OK\n\r");
    ASSERT_EQ(events[0].size(), events[1].size());
    std::string out;
    for (size_t i = 0; i < events[0].size(); ++i) {
        EXPECT_EQ(events[0][i].time, events[1][i].time);
        EXPECT_EQ(events[0][i].kind, events[1][i].kind);
        if (events[0][i].kind == board::EventKind::UartSent) out.push_back(static_cast<char>(events[0][i].value));
    }
    EXPECT_EQ(out, run.uartText());
    EXPECT_EQ(out, "OK\n");
}

TEST(BoardRun, TheFirmwarePrintsItsReportLines) {
    REQUIRE_FIRMWARE();
    const ElfImage image = ElfImage::fromFile(kFirmware);
    RunConfig config;
    config.keepUartBytes = true;
    config.stopAt = kSecond;
    BoardRun run(image, std::move(config));
    ASSERT_EQ(run.run(), RunEnd::TimeLimit);
    EXPECT_GE(run.now(), kSecond);
    const std::string text = run.uartText();
    size_t lines = 0;
    for (size_t at = 0; at + 82 <= text.size(); at += 82, ++lines)
        ASSERT_TRUE(isReportLine(std::string_view(text).substr(at, 82))) << "line " << lines << ": " << text.substr(at, 82);
    // 9600 baud, 10 bits a character: about 11 lines of 82 bytes a second.
    EXPECT_GE(lines, 10u);
    EXPECT_LE(lines, 12u);
    EXPECT_TRUE(run.warnings().empty()) << run.warnings().front();
    ASSERT_TRUE(run.stackUse());
    EXPECT_GT(*run.stackUse(), 100u);
    EXPECT_LE(*run.stackUse(), *run.stackSize());
    EXPECT_EQ(run.stackSize(), 512u);
}

TEST(BoardRun, TheIdleSkipChangesNothingTheFirmwareShows) {
    REQUIRE_FIRMWARE();
    const ElfImage image = ElfImage::fromFile(kFirmware);
    RunConfig config;
    config.keepUartBytes = true;
    config.stopAt = kSecond * 6 / 10;
    config.uartInput = {{"3", kSecond / 4}, {"k", kSecond / 2}};
    config.board.gp2Bit1Initial = false;
    config.board.gp2Bit1Edges = {{kSecond / 20, true}};
    config.board.adc0Volts = [](double t) { return 0.05 + 0.4 * t; };
    const Outcome slow = runOnce(image, withSkip(config, false));
    const Outcome fast = runOnce(image, withSkip(config, true));
    ASSERT_EQ(fast.end, RunEnd::TimeLimit);
    ASSERT_GT(fast.sent.size(), 300u);
    expectSameRun(slow, fast);
}

TEST(BoardRun, StopsAfterTheLinesAsked) {
    REQUIRE_FIRMWARE();
    const ElfImage image = ElfImage::fromFile(kFirmware);
    RunConfig config;
    config.keepUartBytes = true;
    config.stopAfterLines = 3;
    BoardRun run(image, std::move(config));
    EXPECT_EQ(run.run(), RunEnd::Lines);
    EXPECT_EQ(run.linesSent(), 3u);
    const std::string text = run.uartText();
    // Whole lines: each ends with its line feed and both carriage returns.
    EXPECT_EQ(text.size(), 3u * 82);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(text.substr(text.size() - 3), "\n\r\r");
    // It stopped soon after, before the next pass's first byte was out.
    EXPECT_LE(run.now() - run.uartSent().back().when, 3 * kCharacter);
}

TEST(BoardRun, MainIsEnteredAsTheStartUpPromises) {
    REQUIRE_FIRMWARE();
    const ElfImage image = ElfImage::fromFile(kFirmware);
    RunConfig config;
    config.keepUartBytes = true;
    const uint32_t main = image.symbolAddress("main").value();
    config.machine.breakpoints = {main};
    config.machine.sramContents.resize(kSramSize);
    for (size_t i = 0; i < kSramSize; ++i) config.machine.sramContents[i] = static_cast<uint8_t>(0xA5 ^ (i * 13));
    config.stopAfterLines = 1;
    const std::vector<uint8_t> garbage = config.machine.sramContents;
    BoardRun run(image, std::move(config));
    ASSERT_EQ(run.run(), RunEnd::Breakpoint);
    const Machine& machine = run.machine();
    EXPECT_EQ(machine.reg(15), main);
    EXPECT_EQ(machine.cpsr() & 0xFF, psr::kIrqMask | psr::kFiqMask | mode::kSystem);
    EXPECT_EQ(machine.reg(13), 0x40200u);
    EXPECT_EQ(machine.banked(mode::kIrq).sp, 0x40240u);
    EXPECT_EQ(machine.banked(mode::kFiq).sp, 0x40280u);
    EXPECT_EQ(machine.reg(0), 0u);  // argc
    EXPECT_EQ(machine.reg(1), 0u);  // argv
    EXPECT_EQ(machine.readWord(0x40280), 0u);  // the zero-initialised data
    const auto sram = machine.sram();
    EXPECT_TRUE(std::equal(sram.begin() + 0x284, sram.end(), garbage.begin() + 0x284));  // the rest as it was
    EXPECT_TRUE(run.uartSent().empty());
    // And on from there.
    EXPECT_EQ(run.run(), RunEnd::Lines);
    EXPECT_EQ(run.linesSent(), 1u);
}

TEST(BoardRun, AReceivedCharacterIsEchoedAndSetsTheGain) {
    REQUIRE_FIRMWARE();
    const ElfImage image = ElfImage::fromFile(kFirmware);
    RunConfig config;
    config.keepUartBytes = true;
    config.uartInput = {{"5", kSecond * 3 / 10}};
    config.stopAt = kSecond * 6 / 10;
    BoardRun run(image, std::move(config));
    std::vector<board::AccessEvent> gainWrites;
    run.board().setAccessObserver([&gainWrites](const board::AccessEvent& e) {
        if (e.write && e.address == 0xFFFF050C) gainWrites.push_back(e);
    });
    run.run();
    const std::string text = run.uartText();
    ASSERT_NE(text.find("5Val0="), std::string::npos) << text;
    EXPECT_EQ(text.find("5Val0="), text.find("\r5") + 1);
    EXPECT_EQ(run.uartReceived(), 1u);
    EXPECT_GE(run.uartSent()[text.find("5Val0=")].when, kSecond * 3 / 10);
    // The command's full write of ADC0CON, after the character landed and
    // before the echo went out.
    const auto command = std::find_if(gainWrites.begin(), gainWrites.end(),
                                      [](const board::AccessEvent& e) { return e.value == 0x8005; });
    ASSERT_NE(command, gainWrites.end());
    EXPECT_GE(command->time, kSecond * 3 / 10);
    EXPECT_LT(command->time, run.uartSent()[text.find("5Val0=")].when);
}

TEST(BoardRun, NothingHappensUntilTheStartUpInputGoesHigh) {
    REQUIRE_FIRMWARE();
    const ElfImage image = ElfImage::fromFile(kFirmware);
    Cycles firstPoll = 0;
    auto firstByte = [&image, &firstPoll](std::optional<Cycles> edge) {
        RunConfig config;
        config.keepUartBytes = true;
        config.stopAfterLines = 1;
        if (edge) {
            config.board.gp2Bit1Initial = false;
            config.board.gp2Bit1Edges = {{*edge, true}};
        }
        BoardRun run(image, std::move(config));
        run.board().setAccessObserver([&firstPoll](const board::AccessEvent& e) {
            if (e.address == 0xFFFF0D40 && firstPoll == 0) firstPoll = e.time;
        });
        run.run();
        return run.uartSent().at(0).when;
    };
    const Cycles atOnce = firstByte(std::nullopt);
    const Cycles poll = firstPoll;  // where the wait started, and at once ended
    const Cycles edge = kSecond / 4;
    const Cycles later = firstByte(edge);
    // The wait ends at the first read at or after the edge, one pass of the
    // four-instruction loop at most after it; all else takes as long as before.
    const Cycles waited = later - atOnce;
    EXPECT_GE(poll + waited, edge);
    EXPECT_LT(poll + waited, edge + 4 * kCyclesPerInstruction);
}

TEST(BoardRun, PowconsClockDivisionSlowsTheCoreButKeepsTheLine) {
    REQUIRE_FIRMWARE();
    const ElfImage image = ElfImage::fromFile(kFirmware);
    auto run = [&image](uint32_t powcon1) {
        RunConfig config;
        config.keepUartBytes = true;
        config.board.powcon1 = powcon1;
        config.stopAt = kSecond / 2;
        auto board = std::make_unique<BoardRun>(image, std::move(config));
        board->run();
        return board;
    };
    const auto full = run(0);
    const auto half = run(0x08);  // bits 3-4 = 1: the clock divided by 2
    EXPECT_EQ(full->now(), full->machine().instructions() * kCyclesPerInstruction);
    EXPECT_EQ(half->now(), half->machine().instructions() * kCyclesPerInstruction * 2);
    // The driver halves the divisor, so the line keeps its rate but for
    // the rounding: 2 x 16 clocks a bit where there were 33.
    EXPECT_EQ(half->board().uartDivisor(), 16u);
    EXPECT_EQ(full->board().uartCharacterCycles(), kCharacter);
    EXPECT_EQ(half->board().uartCharacterCycles(), 10u * 32 * 16 * 2);
    const double ratio = static_cast<double>(half->uartSent().size()) / static_cast<double>(full->uartSent().size());
    EXPECT_NEAR(ratio, 1.0, 0.05);
}

TEST(BoardRun, StackUseDoesNotDependOnWhatSramHeldBefore) {
    REQUIRE_FIRMWARE();
    const ElfImage image = ElfImage::fromFile(kFirmware);
    auto stack = [&image](uint8_t fill) {
        RunConfig config;
        config.keepUartBytes = true;
        config.stopAfterLines = 2;
        if (fill) config.machine.sramContents.assign(kSramSize, fill);
        BoardRun run(image, std::move(config));
        run.run();
        return run.stackUse().value();
    };
    const uint32_t pattern = stack(0);
    EXPECT_EQ(stack(0x5A), pattern);
    EXPECT_EQ(stack(0xC3), pattern);
}

}  // namespace
}  // namespace vostrel::emu
