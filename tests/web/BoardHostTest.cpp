// The board behind the page on the firmware image: it keeps the pace of
// the clock it is given at the speed chosen, only while watched and not
// paused, never catches up in a burst, and carries out the page's commands.
#include "BoardHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vostrel::web {
namespace {

using Clock = BoardHost::Clock;
using std::chrono::milliseconds;

const std::string kImage = VOSTREL_TARGET_DIR "/VostrelEx/VostrelEx.elf";
constexpr auto kBudget = std::chrono::seconds(60);  // no test here should meet it
constexpr double kBlock = 1e-3;                     // a run ends within the core's last block

struct Heard : BoardListener {
    std::string uart;
    std::vector<Sample> samples;
    int restarts = 0;
    void uartOutput(std::string_view bytes) override { uart += bytes; }
    void sampled(const Sample& sample) override { samples.push_back(sample); }
    void restarted() override {
        ++restarts;
        uart.clear();
        samples.clear();
    }
};

class BoardHostTest : public testing::Test {
protected:
    BoardHostTest() : host(kImage, {}, 1.0) {
        host.setListener(&heard);
        host.setWatched(true, t0);
    }
    std::string apply(WebCommand::Kind kind, std::string argument = "", Clock::time_point at = {}) {
        return host.apply({kind, std::move(argument)}, at == Clock::time_point{} ? t0 : at);
    }
    std::string applyInput(const char* name, std::string argument, Clock::time_point at = {}) {
        return host.apply({WebCommand::Kind::Input, std::move(argument), drive::findSetupOption(name)},
                          at == Clock::time_point{} ? t0 : at);
    }
    void at(milliseconds wall) { host.advance(t0 + wall, kBudget); }

    Clock::time_point t0 = Clock::now();
    BoardHost host;
    Heard heard;
};

TEST_F(BoardHostTest, KeepsThePaceOfTheClock) {
    at(milliseconds(500));
    EXPECT_NEAR(host.seconds(), 0.5, kBlock);
    at(milliseconds(1000));
    EXPECT_NEAR(host.seconds(), 1.0, kBlock);
    EXPECT_EQ(apply(WebCommand::Kind::Speed, "4", t0 + milliseconds(1000)), "");
    at(milliseconds(1250));
    EXPECT_NEAR(host.seconds(), 2.0, kBlock);
    // Every 20 ms of simulated time, a sample.
    ASSERT_EQ(heard.samples.size(), 101u);
    for (size_t i = 0; i < heard.samples.size(); ++i) EXPECT_NEAR(heard.samples[i].seconds, 0.02 * i, kBlock);
    EXPECT_NE(heard.uart.find("ADC0 "), std::string::npos);
    ASSERT_TRUE(host.reports().lastReport());
}

TEST_F(BoardHostTest, RunsOnlyWhileWatchedAndNotPaused) {
    host.setWatched(false, t0);
    at(milliseconds(300));
    EXPECT_EQ(host.seconds(), 0);
    host.setWatched(true, t0 + milliseconds(300));
    at(milliseconds(400));
    EXPECT_NEAR(host.seconds(), 0.1, kBlock);  // from when it was watched again

    apply(WebCommand::Kind::Pause);
    at(milliseconds(900));
    EXPECT_NEAR(host.seconds(), 0.1, kBlock);
    apply(WebCommand::Kind::Resume, "", t0 + milliseconds(900));
    at(milliseconds(1000));
    EXPECT_NEAR(host.seconds(), 0.2, kBlock);  // the paused time is not made up
}

TEST_F(BoardHostTest, NeverCatchesUpInABurst) {
    // The machine could not keep up (a tiny budget for a long wait)...
    host.advance(t0 + std::chrono::seconds(100), std::chrono::microseconds(1));
    const double behind = host.seconds();
    EXPECT_LT(behind, 50);
    // ...so from here on it keeps pace again instead of running the rest.
    at(milliseconds(100'100));
    EXPECT_NEAR(host.seconds(), behind + 0.1, kBlock);
}

TEST_F(BoardHostTest, AsFastAsItGoesStillReturns) {
    apply(WebCommand::Kind::Speed, "max");
    host.advance(t0, milliseconds(100));
    EXPECT_GT(host.seconds(), 0.5);
}

TEST_F(BoardHostTest, AKeyIsAGainCommand) {
    at(milliseconds(300));
    EXPECT_EQ(apply(WebCommand::Kind::Key, "3"), "");
    at(milliseconds(700));
    EXPECT_NE(heard.uart.find("3Val0="), std::string::npos);
    EXPECT_TRUE(std::any_of(heard.samples.begin(), heard.samples.end(), [](const Sample& s) { return s.gain == 3; }));
    EXPECT_EQ(host.typedWaiting(), 0u);
}

TEST_F(BoardHostTest, TypedKeysAreBounded) {
    const std::string keys(BoardHost::kTypedLimit, '1');
    EXPECT_EQ(apply(WebCommand::Kind::Key, keys), "");
    EXPECT_NE(apply(WebCommand::Kind::Key, "2").find("already waiting"), std::string::npos);
    EXPECT_EQ(host.typedWaiting(), BoardHost::kTypedLimit);
    // The firmware takes one a pass: they go to the receiver one by one,
    // never piling up there.
    at(milliseconds(500));
    EXPECT_GT(host.typedWaiting(), BoardHost::kTypedLimit - 10);
    EXPECT_LE(host.board().uartInputWaiting(), 1u);
}

TEST_F(BoardHostTest, InputsFromThePage) {
    EXPECT_EQ(applyInput("adc0", "0.45"), "");
    at(milliseconds(1500));
    EXPECT_EQ(heard.samples.back().adc0, 0.45);
    EXPECT_NEAR(host.reports().lastReport()->volts, 0.45, 1e-6);
    EXPECT_NEAR(heard.samples.back().dac, 0.45, 0.01);
    EXPECT_NE(host.stateJson().find("\"inputs\":{\"adc0\":\"0.45\",\"adc1\":\"0\",\"gp2\":\"high\"}"), std::string::npos);

    // A spec's time counts from when it was given.
    EXPECT_EQ(applyInput("adc0", "ramp:0:1:1", t0 + milliseconds(1500)), "");
    at(milliseconds(2000));
    EXPECT_NEAR(heard.samples.back().adc0, 0.5, 0.02);

    EXPECT_EQ(applyInput("adc0", "csv:/etc/passwd"), "adc0: a file input cannot be given from the page");
    EXPECT_EQ(applyInput("adc1", "csv:in.csv"), "adc1: a file input cannot be given from the page");
    EXPECT_EQ(applyInput("adc1", "500").rfind("adc1: ", 0), 0u);
    EXPECT_EQ(applyInput("gp2", "maybe").rfind("gp2: ", 0), 0u);
    EXPECT_EQ(apply(WebCommand::Kind::Speed, "0").rfind("speed: ", 0), 0u);
    EXPECT_NE(host.stateJson().find("\"adc0\":\"ramp:0:1:1\""), std::string::npos);  // refusals changed nothing
}

TEST_F(BoardHostTest, AResetStartsAgainWithTheInputsAsTheyAre) {
    applyInput("adc0", "0.3");
    applyInput("gp2", "low");
    at(milliseconds(300));
    EXPECT_EQ(heard.uart, "");  // waiting for GP2
    applyInput("gp2", "high", t0 + milliseconds(300));
    at(milliseconds(600));
    EXPECT_NE(heard.uart, "");

    EXPECT_EQ(apply(WebCommand::Kind::Reset, "", t0 + milliseconds(600)), "");
    EXPECT_EQ(heard.restarts, 1);
    EXPECT_EQ(host.seconds(), 0);
    EXPECT_FALSE(host.reports().lastReport());
    at(milliseconds(900));
    EXPECT_NEAR(host.seconds(), 0.3, kBlock);
    EXPECT_EQ(heard.samples.front().seconds, 0);
    EXPECT_EQ(heard.samples.front().adc0, 0.3);
    EXPECT_NE(heard.uart, "");  // GP2 high from reset, as last set
}

TEST_F(BoardHostTest, APageOpenedLateSeesTheRecentRun) {
    at(milliseconds(20'000));
    ClientFeed feed;
    host.replay(feed);
    EXPECT_LE(feed.pendingBytes(), BoardHost::kHistoryBytes);
    EXPECT_GT(feed.pendingBytes(), BoardHost::kHistoryBytes / 2);
    EXPECT_EQ(feed.pendingSamples(), BoardHost::kHistorySamples);
    const std::string message = feed.take();
    EXPECT_EQ(message.rfind("{\"reset\":true,", 0), 0u);
    EXPECT_NE(message.find("\"state\":{\"seconds\":20"), std::string::npos);
}

// The register list's names, in the order the state gives them.
std::vector<std::string> registerNames(const BoardHost& host) {
    std::vector<std::string> names;
    for (const TouchedRegisters::Register& touched : host.touched().registers()) names.emplace_back(touched.name);
    return names;
}

bool has(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(BoardHostTest, TheStateNamesTheRegistersTheFirmwareTouched) {
    EXPECT_NE(host.stateJson().find("\"registers\":[]"), std::string::npos);  // nothing has run yet
    at(milliseconds(300));
    const std::vector<std::string> names = registerNames(host);
    for (const char* name : {"GP2DAT", "ADC0CON", "ADC0DAT", "DACDAT", "T0CON", "T0CAP", "T0VAL", "T3VAL", "COMSTA0",
                             "COMTX"})
        EXPECT_TRUE(has(names, name)) << name;
    // Registers it never reaches are not listed: the SPI, the I2C, the PWM,
    // and the receiver until a key comes.
    for (const char* name : {"SPICON", "I2CMCON", "PWMCON", "GP0DAT", "COMRX"}) EXPECT_FALSE(has(names, name)) << name;
    const auto& registers = host.touched().registers();
    EXPECT_TRUE(std::is_sorted(registers.begin(), registers.end(),
                               [](const auto& a, const auto& b) { return a.address < b.address; }));
    const std::string state = host.stateJson();
    EXPECT_NE(state.find("[\"ADC0CON\","), std::string::npos);
    EXPECT_NE(state.find("\"demonstration\":true"), std::string::npos);
    EXPECT_NE(state.find("\"ended\":null"), std::string::npos);
    EXPECT_EQ(state.find("\"stack\":0,"), std::string::npos);

    // A reset starts the list again; the image is still the demonstration.
    apply(WebCommand::Kind::Reset, "", t0 + milliseconds(300));
    EXPECT_TRUE(host.touched().registers().empty());
    EXPECT_TRUE(host.demonstration());
    at(milliseconds(600));
    EXPECT_EQ(registerNames(host), names);
}

TEST_F(BoardHostTest, TheUserMayPickTheRegistersListed) {
    at(milliseconds(100));
    EXPECT_EQ(apply(WebCommand::Kind::Registers, "t1val dacdat"), "");
    EXPECT_NE(host.stateJson().find("\"registersPicked\":true,\"registers\":[[\"T1VAL\","), std::string::npos);
    // A name the map lacks changes nothing; the pick holds over a reset.
    EXPECT_EQ(apply(WebCommand::Kind::Registers, "DACDAT FOO"), "registers: no register is named \"FOO\"");
    apply(WebCommand::Kind::Reset, "", t0 + milliseconds(100));
    at(milliseconds(300));
    const std::string state = host.stateJson();
    const size_t list = state.find("\"registers\":[[\"T1VAL\",");
    ASSERT_NE(list, std::string::npos) << state;
    const std::string shown = state.substr(list, state.find("]]", list) - list);
    EXPECT_EQ(shown.find("],[\"DACDAT\","), shown.rfind("],["));  // the two picked, and only those
    EXPECT_NE(shown.find("DACDAT"), std::string::npos);
    // No names: those the firmware touched again.
    EXPECT_EQ(apply(WebCommand::Kind::Registers, ""), "");
    EXPECT_NE(host.stateJson().find("\"registersPicked\":false"), std::string::npos);
    EXPECT_NE(host.stateJson().find("[\"ADC0CON\","), std::string::npos);
}

// A firmware of the user's own: a DAC waveform generator set from the UART.
class UserImageTest : public testing::Test {
protected:
    UserImageTest() : host(VOSTREL_TARGET_DIR "/examples/waveform/Waveform.elf", {}, 1.0) {
        host.setListener(&heard);
        host.setWatched(true, t0);
    }
    void at(milliseconds wall) { host.advance(t0 + wall, kBudget); }

    Clock::time_point t0 = Clock::now();
    BoardHost host;
    Heard heard;
};

TEST_F(UserImageTest, ItsRegistersItsSignalsAndNoDemonstration) {
    EXPECT_EQ(host.apply({WebCommand::Kind::Input, "0.3", drive::findSetupOption("adc1")}, t0), "");
    at(milliseconds(100));
    EXPECT_EQ(host.apply({WebCommand::Kind::Key, "w"}, t0 + milliseconds(100)), "");
    at(milliseconds(500));
    EXPECT_NE(heard.uart.find("sawtooth 10 Hz"), std::string::npos);

    const std::vector<std::string> names = registerNames(host);
    for (const char* name : {"T1VAL", "T1CON", "DACDAT", "COMSTA0", "COMRX", "COMTX"}) EXPECT_TRUE(has(names, name)) << name;
    for (const char* name : {"ADC0CON", "ADC0DAT", "T0CON", "T3VAL", "GP2DAT"}) EXPECT_FALSE(has(names, name)) << name;

    // The inputs and the DAC are plotted for any firmware: a sawtooth
    // sampled every 20 ms takes several levels.
    ASSERT_FALSE(heard.samples.empty());
    EXPECT_EQ(heard.samples.back().adc1, 0.3);
    std::vector<double> levels;
    for (const Sample& sample : heard.samples) levels.push_back(sample.dac);
    std::sort(levels.begin(), levels.end());
    EXPECT_GE(std::unique(levels.begin(), levels.end()) - levels.begin(), 4);

    // Nothing of the demonstration's: no reading, no gain.
    EXPECT_FALSE(host.demonstration());
    const std::string state = host.stateJson();
    EXPECT_NE(state.find("\"reading\":null,\"gain\":null,\"demonstration\":false"), std::string::npos) << state;
}

TEST(BoardHostEnd, AnExitOrAFaultStopsTheRunAndIsShown) {
    struct Case {
        const char* image;
        const char* shown;
    };
    for (const Case& c : {Case{"/tests/images/ReturnsFive.elf", "\"ended\":\"the firmware exited with code "},
                          Case{"/tests/images/UndefinedInstruction.elf", "\"ended\":\""}}) {
        BoardHost host(VOSTREL_TARGET_DIR + std::string(c.image), {}, std::nullopt);
        host.setWatched(true, Clock::now());
        host.advance(Clock::now(), milliseconds(200));
        EXPECT_FALSE(host.running()) << c.image;
        EXPECT_NE(host.stateJson().find(c.shown), std::string::npos) << c.image << ": " << host.stateJson();
        EXPECT_EQ(host.stateJson().find("\"ended\":null"), std::string::npos) << c.image;
    }
}

}  // namespace
}  // namespace vostrel::web
