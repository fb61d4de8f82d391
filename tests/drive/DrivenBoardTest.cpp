// The board as a program drives it, run here in C++ so that the host build's
// sanitizers, leak checks included, see everything the Python module uses:
// the demonstration firmware and small programs of the core's tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "DrivenBoard.h"
#include "OptionValues.h"
#include "ioVostrel.h"

namespace vostrel::drive {
namespace {

const std::string kFirmware = std::string(VOSTREL_TARGET_DIR) + "/VostrelEx/VostrelEx.elf";
std::string program(const std::string& name) { return std::string(VOSTREL_TEST_PROGRAMS) + "/" + name + ".elf"; }

BoardSetup withAdc0(const char* spec) {
    BoardSetup setup;
    applyOption(setup, *findSetupOption("adc0"), spec);
    return setup;
}

// A steady 0.15 V is a small reading at gain 0: the firmware steps up to
// gain 1, where it is in band, and reports 0x02000000 there.
TEST(DrivenBoard, RunsTheFirmwareToTheTimeAskedAndShowsItsOutput) {
    DrivenBoard board(kFirmware, withAdc0("0.15"));
    EXPECT_EQ(board.runFor(0.25), Stop::Time);
    EXPECT_NEAR(board.seconds(), 0.25, 1e-4);
    const std::string out(board.uart().unread());
    EXPECT_NE(out.find("ADC0 02000000  0.150000000        1  \n\r\r"), std::string::npos) << out;
    EXPECT_EQ(board.reg("ADC0CON") & 0xF, 1u);
    EXPECT_GT(board.dac(), 0.0);
    ASSERT_TRUE(board.stackHighWater());
    EXPECT_LE(*board.stackHighWater(), 512u);
    EXPECT_TRUE(board.warnings().empty()) << board.warnings().front();
    EXPECT_FALSE(board.exitCode());
    EXPECT_FALSE(board.fault());
}

TEST(DrivenBoard, TakesInputSetWhileItRuns) {
    DrivenBoard board(kFirmware, {});
    board.runFor(0.1);
    board.uart().consume(board.uart().unread().size());
    BoardSetup change;
    applyVolts(change, *findSetupOption("adc0"), -0.15);
    board.changeInputs(change);
    board.send("3");
    board.runFor(0.2);
    const std::string out(board.uart().unread());
    EXPECT_NE(out.find('3'), std::string::npos) << out;  // the echo
    EXPECT_NE(out.find("ADC0 fe000000 -0.150000000"), std::string::npos) << out;
}

TEST(DrivenBoard, ReadsRegistersAndMemoryWithoutEffect) {
    DrivenBoard board(kFirmware, {});
    board.runFor(0.01);
    EXPECT_EQ(board.reg("ADC0CON"), board.reg(MMR_BASE + Z_ADC0CON));
    EXPECT_EQ(board.reg("sp"), board.reg("r13"));
    EXPECT_EQ(board.memory(0, 60), board.memory(0x80000, 60));  // the vector table at both places
    EXPECT_THROW(board.reg("r16"), std::invalid_argument);
    EXPECT_THROW(board.memory(0x3FFFC, 8), std::out_of_range);
}

TEST(DrivenBoard, SaysHowTheFirmwareStoppedAndStaysStopped) {
    DrivenBoard exits(program("exit"), {});
    EXPECT_EQ(exits.runFor(1), Stop::Exit);
    ASSERT_TRUE(exits.exitCode());
    const Cycles then = exits.now();
    EXPECT_EQ(exits.runFor(1), Stop::Exit);
    EXPECT_EQ(exits.now(), then);

    DrivenBoard faults(program("faults"), {});
    EXPECT_EQ(faults.runFor(1), Stop::Fault);
    ASSERT_TRUE(faults.fault());
    EXPECT_NE(faults.fault()->find("faulting_load"), std::string::npos) << *faults.fault();
}

TEST(DrivenBoard, StackFromTheImagesOwnSymbolsOrNone) {
    DrivenBoard own(program("ownstack"), {});
    own.runFor(1);
    EXPECT_EQ(own.stackHighWater(), 36u);
    DrivenBoard none(program("exit"), {});
    none.runFor(1);
    EXPECT_FALSE(none.stackHighWater());
}

TEST(DrivenBoard, RefusesWhatTheBoardProgramRefuses) {
    try {
        DrivenBoard board(kFirmware, withAdc0("sine:1"));
        ADD_FAILURE() << "a sine without its frequency was taken";
    } catch (const emu::OptionError& e) {
        EXPECT_NE(std::string(e.what()).find("--adc0"), std::string::npos) << e.what();
    }
    EXPECT_THROW(DrivenBoard(program("no-such-image"), {}), emu::ImageError);
    DrivenBoard board(kFirmware, {});
    EXPECT_THROW(board.runFor(-1), std::invalid_argument);
    EXPECT_THROW(board.writeCoverage("unused.info"), std::runtime_error);  // made without coverage
}

TEST(DrivenBoard, OutputsNeverGoOverTheImage) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("driven-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path image = dir / "coverage.elf", link = dir / "link.info";
    std::filesystem::copy_file(program("coverage"), image);
    std::filesystem::create_symlink(image, link);
    const auto before = std::filesystem::file_size(image);
    {
        BoardSetup options;
        options.coverage = true;
        DrivenBoard board(image.string(), options);
        board.runFor(0.01);
        EXPECT_THROW(board.writeCoverage(image.string()), std::runtime_error);
        EXPECT_THROW(board.writeProfile(link.string()), std::runtime_error);
        board.writeCoverage((dir / "run.info").string());
        EXPECT_THROW(board.writeProfile((dir / "run.info").string()), std::runtime_error);
    }
    EXPECT_EQ(std::filesystem::file_size(image), before);
    EXPECT_GT(std::filesystem::file_size(dir / "run.info"), 0u);
    std::filesystem::remove_all(dir);
}


// A board the board program hosts: the run's configuration as the program
// made it, and the program's work between the slices of each run.
struct Hosted {
    std::string sent;  // what the configuration's own output heard
    std::vector<Cycles> slices;  // when each slice ended
    std::function<void(DrivenBoard&)> betweenSlices;
    std::unique_ptr<DrivenBoard> board;

    static constexpr Cycles kSlice = board::kCoreClockHz / 100;  // 10 ms

    explicit Hosted(emu::RunConfig config, bool capture = true) {
        config.board.adc0Volts = [](double) { return 0.15; };
        config.uartOutput = [this](uint8_t byte, Cycles) { sent.push_back(static_cast<char>(byte)); };
        board = std::make_unique<DrivenBoard>(HostedRun{std::make_unique<emu::ElfImage>(emu::ElfImage::fromFile(kFirmware)),
                                                        std::move(config), kSlice, [this] {
                                                            slices.push_back(board->now());
                                                            if (betweenSlices) betweenSlices(*board);
                                                        },
                                                        capture});
    }
};

TEST(HostedBoard, RunsInTheHostsSlicesToTheLinesItWasGiven) {
    emu::RunConfig config;
    config.stopAfterLines = 2;
    Hosted hosted(std::move(config));
    DrivenBoard& board = *hosted.board;
    EXPECT_EQ(board.runUntil(emu::secondsToCycles(5)), Stop::Lines);
    EXPECT_EQ(board.lastEnd(), emu::RunEnd::Lines);
    EXPECT_EQ(std::count(hosted.sent.begin(), hosted.sent.end(), '\n'), 2) << hosted.sent;
    EXPECT_EQ(board.uart().unread(), hosted.sent);  // the capture hears what the host's output heard
    ASSERT_FALSE(hosted.slices.empty());
    EXPECT_EQ(hosted.slices.size(), board.now() / Hosted::kSlice);
    for (size_t i = 0; i < hosted.slices.size(); ++i)
        EXPECT_LT(hosted.slices[i] - (i + 1) * Hosted::kSlice, Hosted::kSlice / 100) << i;
    // The inputs are the board's live ones, which a change replaces.
    EXPECT_EQ(board.analogInput(0).at(board.seconds()), 0.15);
    BoardSetup change;
    applyVolts(change, *findSetupOption("adc0"), 0.3);
    board.changeInputs(change);
    EXPECT_EQ(board.analogInput(0).at(board.seconds() + 1), 0.3);
}

TEST(HostedBoard, StopsForItsWatchAndForItsHost) {
    Hosted hosted({}, /*capture=*/false);
    DrivenBoard& board = *hosted.board;
    // A watch that keeps its own state stops the run at the byte it wants,
    // within the core's block: well within that byte's character time. It
    // hears every byte even when the board keeps none of them.
    Cycles equalsAt = 0;
    int equalsSeen = 0;
    Watch watch;
    watch.heard = [&](uint8_t byte, Cycles when) {
        if (byte != '=' || ++equalsSeen < 2) return false;
        equalsAt = when;
        return true;
    };
    EXPECT_EQ(board.runUntil(emu::secondsToCycles(5), &watch), Stop::Output);
    EXPECT_EQ(board.lastEnd(), emu::RunEnd::Requested);
    EXPECT_EQ(std::count(hosted.sent.begin(), hosted.sent.end(), '='), 2) << hosted.sent;
    EXPECT_GE(board.now(), equalsAt);
    EXPECT_LT(board.now() - equalsAt, board.boardRun().board().uartCharacterCycles());
    EXPECT_TRUE(board.uart().unread().empty());
    // The host's stop, from between two slices, is no watch's.
    const Cycles from = board.now();
    hosted.betweenSlices = [](DrivenBoard& b) { b.boardRun().requestStop(); };
    EXPECT_EQ(board.runUntil(emu::secondsToCycles(5), &watch), Stop::Interrupted);
    EXPECT_LT(board.now() - from, 2 * Hosted::kSlice);
    hosted.betweenSlices = nullptr;
    const Cycles until = board.now() + Hosted::kSlice / 2;
    EXPECT_EQ(board.runUntil(until), Stop::Time);
    EXPECT_EQ(board.lastEnd(), emu::RunEnd::TimeLimit);
    EXPECT_GE(board.now(), until);
}

}  // namespace
}  // namespace vostrel::drive
