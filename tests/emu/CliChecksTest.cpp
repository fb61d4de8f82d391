// The board program judging a run from the shell, as CI runs it: texts
// expected and failing, the timeout, scenarios, and the exit status and
// report line each outcome gives.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "BoardProcess.h"
#include "TestSupport.h"

namespace vostrel::emu {
namespace {

const std::string kFirmware = std::string(VOSTREL_TARGET_DIR) + "/VostrelEx/VostrelEx.elf";

using Result = vostrel::test::Finished;
using vostrel::test::slurp;

class CliChecks : public ::testing::Test {
protected:
    // The demonstration firmware at full speed, its UART into nothing, and `args`.
    Result board(std::vector<std::string> args) {
        const std::vector<std::string> front = {kFirmware, "--speed", "max", "--uart", "file:/dev/null"};
        args.insert(args.begin(), front.begin(), front.end());
        return spawn(std::move(args));
    }
    // The board program with exactly `args`.
    static Result spawn(const std::vector<std::string>& args) { return vostrel::test::runBoard(args); }
    // A scenario file of this test's own.
    std::string scenario(const std::string& text, const char* name = "scenario.yaml") {
        const std::string path = vostrel::test::tempPath(name);
        std::ofstream(path) << text;
        made_.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const std::string& path : made_) std::remove(path.c_str());
    }
    std::vector<std::string> made_;
};

bool has(const Result& r, const std::string& text) { return r.err.find(text) != std::string::npos; }

// The simulated time a report line gives after `what`, in seconds.
double timeAfter(const Result& r, const std::string& what) {
    const size_t at = r.err.find(what);
    return at == std::string::npos ? -1 : std::stod(r.err.substr(at + what.size()));
}

TEST_F(CliChecks, ExpectedTextsEndTheRunWhenTheLastIsSeen) {
    const Result r = board({"--expect-text", "Val0=", "--expect-text", "ADC0 "});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r, "stopped: every expected text was seen")) << r.err;
    const double first = timeAfter(r, "expected text \"Val0=\" seen at ");
    const double last = timeAfter(r, "expected text \"ADC0 \" seen at ");
    EXPECT_GT(first, 0) << r.err;
    EXPECT_GT(last, first) << r.err;
    // The run stops with the byte: well within one character time (about 1 ms).
    EXPECT_NEAR(timeAfter(r, "simulated time  "), last, 1e-4) << r.err;
}

TEST_F(CliChecks, ExpectedTextsMustComeInTheirOrder) {
    // Line 1 has "Val0=" before "ADC0"; a "Val0=" after an "ADC0" needs line 2.
    EXPECT_EQ(board({"--lines", "1", "--expect-text", "Val0=", "--expect-text", "ADC0"}).status, 0);
    const Result r = board({"--lines", "1", "--expect-text", "ADC0", "--expect-text", "Val0="});
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_TRUE(has(r, "stopped after 1 UART lines")) << r.err;
    EXPECT_TRUE(has(r, "expected text \"ADC0\" seen at ")) << r.err;
    EXPECT_TRUE(has(r, "expected text \"Val0=\" not seen")) << r.err;
}

TEST_F(CliChecks, AFailTextEndsTheRunAtOnce) {
    const Result r = board({"--expect-text", "never sent", "--fail-text", "no such", "--fail-text", "Cap0="});
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_TRUE(has(r, "stopped: a fail text appeared")) << r.err;
    const double seen = timeAfter(r, "fail text \"Cap0=\" seen at ");
    EXPECT_GT(seen, 0) << r.err;
    EXPECT_NEAR(timeAfter(r, "simulated time  "), seen, 1e-4) << r.err;
    EXPECT_TRUE(has(r, "expected text \"never sent\" not seen")) << r.err;
}

TEST_F(CliChecks, TheTimeoutHasAStatusOfItsOwnOrTheOneGiven) {
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--timeout", "0.5", "--expect-text", "never sent"}, 7},
        {{"--timeout", "0.5", "--timeout-exit-code", "42", "--expect-text", "never sent"}, 42},
        // With nothing awaited the timeout still ends the run: a watchdog over --fail-text.
        {{"--timeout", "0.5", "--fail-text", "never sent", "--timeout-exit-code", "0"}, 0},
        {{"--timeout", "0.5", "--fail-text", "never sent"}, 7},
        // --seconds first: the run ends without a verdict on the texts.
        {{"--timeout", "2", "--seconds", "0.5", "--expect-text", "never sent"}, 9},
        {{"--seconds", "0.5", "--fail-text", "never sent"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + std::to_string(c.status));
        const Result r = board(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NEAR(timeAfter(r, "simulated time  "), 0.5, 1e-6) << r.err;
    }
    const Result r = board({"--timeout", "0.5", "--expect-text", "never sent"});
    EXPECT_TRUE(has(r, "stopped: the timeout passed, at 0.500000 s")) << r.err;
    EXPECT_TRUE(has(r, "the timeout of 0.500000 s of simulated time passed first")) << r.err;
}

TEST_F(CliChecks, TheBoardsOwnFailureWinsOverTheVerdict) {
    const std::string never = "never sent";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        // "OK\n", then the firmware's exit: a pass once the text is seen,
        // else the run ended before it.
        {{test::programPath("uart"), "--expect-text", "OK\n"}, 0, "stopped: every expected text was seen"},
        {{test::programPath("uart"), "--expect-text", never, "--timeout", "5"}, 9, "reported its exit"},
        {{test::programPath("exitfail"), "--expect-text", never, "--timeout", "5"}, 1, "run-time error"},
        {{test::programPath("faults"), "--expect-text", never, "--timeout", "5"}, 3, "data abort at faulting_load"},
        {{kFirmware, "--uart", "file:/dev/full", "--expect-text", never, "--timeout", "5"}, 5, "/dev/full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, {"--speed", "max"});
        const Result r = spawn(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(has(r, c.says)) << r.err;
        if (c.status != 0) {
            EXPECT_TRUE(has(r, "expected text \"" + never + "\" not seen")) << r.err;
        }
    }
}

TEST_F(CliChecks, BadCheckOptionsGetOneErrorLine) {
    const std::string good = scenario("steps:\n  - delay: 0.1\n");
    const std::string bad = scenario("steps:\n  - delay: 0.1\n  - dance: 1\n", "bad.yaml");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--expect-text", ""}, "--expect-text: an empty text"},
        {{"--fail-text", ""}, "--fail-text: an empty text"},
        {{"--timeout", "nan"}, "--timeout"},
        {{"--timeout", "-1"}, "--timeout"},
        {{"--timeout", "1", "--timeout-exit-code", "256"}, "--timeout-exit-code: \"256\": expected an exit status"},
        {{"--timeout", "1", "--timeout-exit-code", "-1"}, "--timeout-exit-code"},
        {{"--timeout", "1", "--timeout-exit-code", "7x"}, "--timeout-exit-code"},
        {{"--timeout-exit-code", "3"}, "--timeout-exit-code: there is no --timeout"},
        {{"--scenario", ""}, "--scenario: an empty file name"},
        {{"--scenario", vostrel::test::tempPath("missing.yaml")}, "--scenario: " + vostrel::test::tempPath("missing.yaml") + ": cannot open it"},
        {{"--scenario", ::testing::TempDir()}, "--scenario: " + ::testing::TempDir() + ": a directory"},
        {{"--scenario", bad}, "--scenario: " + bad + ":3: unknown step \"dance\""},
        {{"--scenario", good, "--gdb", "0"}, "--gdb: "},
        // No output may overwrite the scenario.
        {{"--scenario", good, "--trace", good}, "--trace"},
    };
    // A refused run creates none of its outputs.
    const std::string uart = vostrel::test::tempPath("uart.txt"), plot = vostrel::test::tempPath("plot.svg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.says);
        std::vector<std::string> args = {kFirmware, "--speed", "max", "--uart", "file:" + uart, "--plot", plot};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = spawn(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(has(r, "vostrel-board: " + c.says)) << r.err;
        EXPECT_NE(access(uart.c_str(), F_OK), 0);
        EXPECT_NE(access(plot.c_str(), F_OK), 0);
    }
    EXPECT_EQ(slurp(good), "steps:\n  - delay: 0.1\n");
}

TEST_F(CliChecks, AFailedStepEndsTheRunNamingItsLine) {
    struct Case {
        const char* steps;
        std::string says;
    } cases[] = {
        {"  - wait-serial: {text: \"never sent\", timeout: 0.25}\n",
         "scenario step 2 (wait-serial, line 4) failed at 0.350000 s: \"never sent\" was not seen within 0.250000 s"},
        {"  - wait-serial: {regex: \"ADC0 1[0-9]\", timeout: 0.25}\n",
         "scenario step 2 (wait-serial, line 4) failed at 0.350000 s: regex \"ADC0 1[0-9]\" was not seen"},
        {"  - wait-serial: Val0=\n  - expect-register: {name: ADC0CON, value: 0x5, mask: 0xf}\n",
         "scenario step 3 (expect-register, line 5) failed at "},
        {"  - delay: 0.5\n  - expect-dac: {volts: 0.2, tolerance: 0.001}\n",
         "scenario step 3 (expect-dac, line 5) failed at 0.6"},
        {"  - expect-quiet: 0.5\n", "scenario step 2 (expect-quiet, line 4) failed at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        const Result r = board(
            {"--scenario", scenario(std::string("steps:\n  - delay: 0.1\n  # what is tested\n") + c.steps)});
        EXPECT_EQ(r.status, 8) << r.err;
        EXPECT_TRUE(has(r, "vostrel-board: stopped: " + c.says)) << r.err;
    }
    // The DAC and the register are named with what they held.
    EXPECT_TRUE(has(board({"--scenario", scenario("steps:\n  - delay: 0.5\n  - expect-dac: {volts: 0.2, tolerance: 0.001}\n")}),
                    ": the DAC is at 0.000000 V, expected 0.200000 V within 0.001000 V\n"));
    const Result r = board({"--scenario", scenario("steps:\n  - wait-serial: Val0=\n  - expect-register: {name: "
                                                   "ADC0CON, value: 0x5, mask: 0xf}\n")});
    EXPECT_TRUE(has(r, ": ADC0CON is 0x")) << r.err;
    EXPECT_TRUE(has(r, " (0x0 under the mask 0xf), expected 0x5\n")) << r.err;
}

TEST_F(CliChecks, AScenarioDrivesTheInputs) {
    // The DAC follows ADC0 as the steps set it; a CSV file's name is the scenario's directory's.
    const std::string csv = scenario("0,0.3\n10,0.3\n", "input.csv");
    const std::string name = csv.substr(csv.rfind('/') + 1);
    const Result r = board({"--adc0", "1.0", "--scenario", scenario(R"(steps:
  - delay: 0.5
  - expect-dac: {volts: 1.0, tolerance: 0.001}
  - set-adc0: 0.2
  - delay: 0.5
  - expect-dac: {volts: 0.2, tolerance: 0.001}
  - set-adc0: csv:)" + name + R"(
  - delay: 0.5
  - expect-dac: {volts: 0.3, tolerance: 0.001}
)")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r, "8 of 8 steps passed")) << r.err;
    // write-serial's bytes reach the firmware: echoed, and taken as a gain command.
    const Result command = board({"--scenario", scenario(R"(steps:
  - wait-serial: Val0=
  - write-serial: "5"
  - wait-serial: {text: "5Val0=", timeout: 0.2}
  - expect-register: {name: ADC0CON, value: 0x5, mask: 0xf}
)")});
    EXPECT_EQ(command.status, 0) << command.err;
    // set-adc1 gives ADC1 what --adc1 gives it: the same result, named as the step fails.
    const std::string look = "  - delay: 0.5\n  - expect-register: {name: ADC1DAT, value: 0}\n";
    const auto adc1Result = [](const Result& run) {
        const size_t at = run.err.find("ADC1DAT is ");
        return at == std::string::npos ? std::string() : run.err.substr(at, run.err.find(',', at) - at);
    };
    EXPECT_EQ(board({"--scenario", scenario("steps:\n" + look)}).status, 0);
    const Result byOption = board({"--adc1", "0.5", "--scenario", scenario("steps:\n" + look)});
    const Result byStep = board({"--scenario", scenario("steps:\n  - set-adc1: 0.5\n" + look)});
    EXPECT_EQ(byStep.status, 8) << byStep.err;
    EXPECT_NE(adc1Result(byStep), "") << byStep.err;
    EXPECT_EQ(adc1Result(byStep), adc1Result(byOption)) << byOption.err;
    // The start-up input, from the first instruction on.
    const std::string startUp = "steps:\n  - set-gp2: low\n  - expect-quiet: 1\n  - set-gp2: high\n"
                                "  - wait-serial: {regex: \"^Val0=\", timeout: 0.01}\n";
    EXPECT_EQ(board({"--scenario", scenario(startUp)}).status, 0);
    EXPECT_EQ(board({"--scenario", scenario("steps:\n" + startUp.substr(startUp.find("  - expect")))}).status, 8);
}

// A scenario's set-gp2 is a change of the same contact: under --gp2-bounce
// it bounces, and a program counting the changes it reads sees each edge.
TEST_F(CliChecks, AScenariosChangeOfTheStartupInputBounces) {
    const struct {
        std::vector<std::string> bounce;
        const char* seen;
    } cases[] = {{{}, "01"}, {{"--gp2-bounce", "3:0.001"}, "07"}, {{"--gp2-bounce", "3:0.001", "--no-idle-skip"}, "07"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen);
        std::vector<std::string> args = {test::programPath("edges"), "--speed", "max", "--gp2", "low",
                                         "--scenario",
                                         scenario(std::string("steps:\n  - delay: 5ms\n  - set-gp2: high\n"
                                                              "  - wait-serial: {text: \"") +
                                                  c.seen + "\\n\", timeout: 0.1}\n")};
        args.insert(args.end(), c.bounce.begin(), c.bounce.end());
        const Result r = spawn(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST_F(CliChecks, AWaitSeesWhatCameBeforeItButNotWhatAnEarlierWaitTook) {
    // Six lines start during the delay; each wait then takes one of them,
    // and a seventh finds none within its millisecond.
    const auto waits = [](int count) {
        std::string steps = "steps:\n  - delay: 0.45\n";
        for (int i = 0; i < count; ++i) steps += "  - wait-serial: {regex: \"^Val0=\", timeout: 0.001}\n";
        return steps;
    };
    EXPECT_EQ(board({"--scenario", scenario(waits(6))}).status, 0);
    const Result r = board({"--scenario", scenario(waits(7))});
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_TRUE(has(r, "scenario step 8 (wait-serial, line 9) failed at 0.451000 s")) << r.err;
}

TEST_F(CliChecks, NoRegexCanHoldARunPastItsTimeout) {
    // Searched by a backtracking engine, each line of the firmware's makes
    // this pattern try 2^60 ways; a linear one ends at the timeout.
    vostrel::test::BoardProcess board({kFirmware, "--speed", "max", "--uart", "file:/dev/null", "--scenario",
                                       scenario("steps:\n  - wait-serial: {regex: '(.+)+Q', timeout: 0.2}\n")});
    ASSERT_TRUE(board.started());
    bool stopped = false;
    // A generous bound in wall time, so that a hang fails the test rather than ctest's.
    while (const auto line = board.errLine(60))
        if (line->find("stopped: ") != std::string::npos) {
            stopped = true;
            break;
        }
    ASSERT_TRUE(stopped) << board.errSoFar();
    const Result r = board.wait();
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_TRUE(has(r, "scenario step 1 (wait-serial, line 2) failed at 0.200000 s: regex \"(.+)+Q\" was not seen "
                       "within 0.200000 s; since reset the UART sent ")) << r.err;
}

// What a failed wait says the UART sent: the count, and the bytes escaped.
std::string sentPart(const Result& r) {
    const size_t at = r.err.find("; since ");
    return at == std::string::npos ? std::string() : r.err.substr(at + 2, r.err.find('\n', at) - at - 2);
}

TEST_F(CliChecks, AFailedWaitNamesWhatTheUartSentSinceThePreviousWait) {
    // Nothing: the start-up waits for its input.
    EXPECT_EQ(sentPart(board({"--gp2", "low", "--scenario", scenario("steps:\n  - wait-serial: {text: x, timeout: 0.1}\n")})),
              "since reset the UART sent nothing");
    // A few bytes after the previous wait's match, all of them: the rest of the first line's "Val0=" field.
    const Result few = board({"--scenario", scenario("steps:\n  - wait-serial: Val0=\n  - wait-serial: {text: x, timeout: 4ms}\n")});
    EXPECT_EQ(few.status, 8) << few.err;
    const std::string some = sentPart(few);
    EXPECT_EQ(some.rfind("since the previous wait the UART sent ", 0), 0u) << few.err;
    EXPECT_NE(some.find(" bytes: \""), std::string::npos) << few.err;
    EXPECT_EQ(some.find("Val0="), std::string::npos) << few.err;  // what the first wait took is not named
    // Many: the count, and only the last 200, escaped on one line.
    const Result many = board({"--scenario", scenario("steps:\n  - wait-serial: Val0=\n  - wait-serial: {text: x, timeout: 0.3}\n")});
    const std::string tail = sentPart(many);
    const size_t last = tail.find(", the last 200: \"");
    ASSERT_NE(last, std::string::npos) << many.err;
    EXPECT_GT(std::stoul(tail.substr(tail.find("sent ") + 5)), 200u) << tail;
    EXPECT_NE(tail.find("  \\n\\r"), std::string::npos) << tail;  // the firmware's line end, escaped
    EXPECT_EQ(tail.back(), '"') << tail;
    // 200 bytes, each one character or an escape of two.
    const std::string quoted = tail.substr(last + 17, tail.size() - last - 18);
    const size_t escapes = static_cast<size_t>(std::count(quoted.begin(), quoted.end(), '\\'));
    EXPECT_EQ(quoted.size() - escapes, 200u) << quoted;
}

TEST_F(CliChecks, ARunEndedOtherwiseIsNoPass) {
    const Result r = board({"--seconds", "0.2", "--scenario", scenario("steps:\n  - delay: 1\n")});
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_TRUE(has(r, "stopped at the time limit")) << r.err;
    EXPECT_TRUE(has(r, "0 of 1 steps passed")) << r.err;
    EXPECT_TRUE(has(r, "scenario step 1 (delay, line 2) had not finished")) << r.err;
}

}  // namespace
}  // namespace vostrel::emu
