// The board set-up's table: each option takes the examples its help gives
// and refuses bad text with the board program's own message.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "BoardSetup.h"

namespace vostrel::drive {
namespace {

// Looks the option up by name and applies the text to a fresh set-up, so what comes back holds
// this one option over the defaults. EXPECT_TRUE does not end the function, hence the second
// check: an unknown name fails the test and yields the plain defaults instead of dereferencing
// null. An OptionError for bad text passes through to the caller.
BoardSetup applied(const char* name, const char* text) {
    const SetupOption* option = findSetupOption(name);
    EXPECT_TRUE(option) << name;
    BoardSetup setup;
    if (option) applyOption(setup, *option, text);
    return setup;
}

// The message the option refuses the text with. Only OptionError is caught, so an exception of
// another type still fails the test. Text that was accepted gives "(taken)", which matches none of
// the expected messages and shows up in the failure output.
std::string refusal(const char* name, const char* text) {
    try {
        applied(name, text);
    } catch (const emu::OptionError& e) {
        return e.what();
    }
    return "(taken)";
}

TEST(BoardSetup, EachRowIsWholeAndNamedOnce) {
    std::set<std::string> names;
    for (const SetupOption& option : setupOptions()) {
        // insert() reports false for a name already in the set, which catches two rows sharing a
        // name.
        EXPECT_TRUE(names.insert(option.name).second) << option.name;
        EXPECT_NE(*option.help, '\0') << option.name;
        // A flag has an empty value text, and a row of another form must have one.
        EXPECT_EQ(option.form == OptionForm::Flag, *option.value == '\0') << option.name;
        EXPECT_EQ(option.form == OptionForm::Volts, option.applyVolts != nullptr) << option.name;
        // A live row needs both functions: shown gives the input's current text and take moves it
        // over from a change. A row that is not live must leave both null.
        EXPECT_EQ(option.live, option.shown != nullptr) << option.name;
        EXPECT_EQ(option.live, option.take != nullptr) << option.name;
        // Addresses are compared: the lookup must return the table's own row, not an equal copy.
        EXPECT_EQ(findSetupOption(option.name), &option);
    }
    EXPECT_FALSE(findSetupOption("adc2"));
}

TEST(BoardSetup, EachOptionTakesItsExamples) {
    EXPECT_DOUBLE_EQ(applied("adc0", "0.45").adc0->volts(3.0), 0.45);
    // 0.025 Hz is a period of 40 s, so at 10 s the sine is at its peak: 0.6 + 0.7 = 1.3 V. The
    // tolerance allows for rounding in the sine.
    EXPECT_NEAR(applied("adc0", "sine:0.7:0.025:0.6").adc0->volts(10.0), 1.3, 1e-12);  // a quarter period
    // Halfway through the 60 s ramp, halfway from 0 to 1.2 V.
    EXPECT_DOUBLE_EQ(applied("adc1", "ramp:0:1.2:60").adc1->volts(30.0), 0.6);
    EXPECT_EQ(applied("adc1", "ramp:0:1.2:60").adc1->text, "ramp:0:1.2:60");
    EXPECT_TRUE(applied("gp2", "high").gp2->script.initial);
    EXPECT_FALSE(applied("gp2", "low").gp2->script.initial);
    // The level at time 0 becomes the initial one and is not kept as an edge, so a single edge
    // remains: high at 0.5 s, held in cycles.
    const BoardSetup edges = applied("gp2", "low@0,high@0.5");
    EXPECT_FALSE(edges.gp2->script.initial);
    ASSERT_EQ(edges.gp2->script.edges.size(), 1u);
    EXPECT_EQ(edges.gp2->script.edges[0], std::make_pair(emu::secondsToCycles(0.5), true));
    const BoardSetup bouncing = applied("gp2-bounce", "3:0.005");
    ASSERT_TRUE(bouncing.gp2Bounce);
    EXPECT_EQ(bouncing.gp2Bounce->bounces, 3u);
    EXPECT_EQ(bouncing.gp2Bounce->within, emu::secondsToCycles(0.005));
    emu::RunConfig config;
    bouncing.configure(config);
    EXPECT_EQ(config.board.gp2Bit1Bounce.within, emu::secondsToCycles(0.005));
    // Both ends of the range are taken, 0 and 1000 bounces; 1001 is refused below.
    EXPECT_EQ(applied("gp2-bounce", "0:1e-3").gp2Bounce->bounces, 0u);
    EXPECT_EQ(applied("gp2-bounce", "1000:1").gp2Bounce->bounces, 1000u);
    EXPECT_EQ(applied("powcon1", "0x18").powcon1, 0x18u);
    EXPECT_EQ(applied("powcon1", "24").powcon1, 24u);
    EXPECT_EQ(applied("uart-rx", "line").uartRx, board::UartRx::Line);
    EXPECT_EQ(applied("uart-rx", "hold").uartRx, board::UartRx::Hold);
    EXPECT_FALSE(applied("no-semihosting", "").semihosting);
    EXPECT_FALSE(applied("no-idle-skip", "").idleSkip);
    const BoardSetup none;
    EXPECT_TRUE(none.semihosting && none.idleSkip && !none.adc0 && !none.gp2 && !none.gp2Bounce && !none.powcon1 &&
                !none.uartRx);
}

TEST(BoardSetup, BadTextIsRefusedWithTheBoardProgramsMessage) {
    const char* analogForms = "give VOLTS, sine:AMPL:FREQ[:OFFSET], ramp:FROM:TO:SECONDS or csv:PATH";
    // A known form with fields missing gets that form's own message, while text of no known form
    // gets the list of all forms.
    EXPECT_EQ(refusal("adc0", "sine:1"), "--adc0: \"sine:1\": expected sine:AMPL:FREQ[:OFFSET]");
    EXPECT_EQ(refusal("adc0", "x"), std::string("--adc0: \"x\" is no analogue input: ") + analogForms);
    EXPECT_EQ(refusal("adc1", "500"), "--adc1: \"500\": \"500\" V is beyond +-100 V");
    EXPECT_EQ(refusal("adc1", "csv:/nonexistent.csv"), "--adc1: cannot open the CSV file \"/nonexistent.csv\"");
    EXPECT_EQ(refusal("gp2", "sideways"), "--gp2: level \"sideways\" is neither high nor low");
    EXPECT_EQ(refusal("gp2", "high@x"), "--gp2: \"x\" is not a number");
    EXPECT_EQ(refusal("powcon1", "0x1g"), "--powcon1: \"0x1g\" is not a 32-bit value (decimal, or hexadecimal with 0x)");
    EXPECT_EQ(refusal("uart-rx", "fifo"), "--uart-rx: \"fifo\": expected line or hold");
}

TEST(BoardSetup, ABounceIsAWholeCountWithinASaneTime) {
    // The messages stand without their "--gp2-bounce: " prefix, which the loop adds. A count too
    // big to hold reads like one that is no number. In the last row count and time are each within
    // their limits and only the pair is refused: 1000:1 is taken above.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"3", "\"3\": expected BOUNCES:SECONDS (\"3:0.005\")"},
        {"3:0.005:1", "\"3:0.005:1\": expected BOUNCES:SECONDS (\"3:0.005\")"},
        {"", "\"\": expected BOUNCES:SECONDS (\"3:0.005\")"},
        {"x:0.1", "\"x\" is not a whole number of bounces"},
        {"-1:0.1", "\"-1\" is not a whole number of bounces"},
        {"2.5:0.1", "\"2.5\" is not a whole number of bounces"},
        {":0.1", "\"\" is not a whole number of bounces"},
        {"99999999999:0.1", "\"99999999999\" is not a whole number of bounces"},
        {"1001:0.1", "1001 bounces are more than 1000"},
        {"3:x", "\"x\" is not a number"},
        {"3:nan", "\"nan\" is not a finite number"},
        {"3:0", "\"0\" s is no time: a bounce lasts longer than 0 s"},
        {"3:-0.001", "\"-0.001\" s is no time: a bounce lasts longer than 0 s"},
        {"3:1.5", "\"1.5\" s is longer than a bounce lasts (at most 1 s)"},
        {"1000:0.0001", "1000 bounces within 0.0001 s would be closer than one clock cycle apart"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal("gp2-bounce", c.text), std::string("--gp2-bounce: ") + c.message);
}

TEST(BoardSetup, VoltsAreTakenAsNumbersWithinTheBound) {
    const SetupOption& adc0 = *findSetupOption("adc0");
    BoardSetup setup;
    applyVolts(setup, adc0, -0.15);
    EXPECT_DOUBLE_EQ(setup.adc0->volts(1.0), -0.15);
    // No text was given, so the set-up writes one from the number.
    EXPECT_EQ(setup.adc0->text, "-0.15");
    EXPECT_THROW(applyVolts(setup, adc0, std::nan("")), emu::OptionError);
    try {
        // Finite, unlike the NaN above, so it is the bound that must refuse it. The catch is
        // written out because the message is checked too, and ADD_FAILURE keeps a value that was
        // taken from passing unnoticed.
        applyVolts(setup, *findSetupOption("adc1"), 1e308);
        ADD_FAILURE() << "1e308 V was taken";
    } catch (const emu::OptionError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("--adc1: ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("beyond +-100 V"), std::string::npos) << e.what();
    }
    // The gp2 row takes levels, not volts, so calling this for it is an std::invalid_argument.
    EXPECT_THROW(applyVolts(setup, *findSetupOption("gp2"), 1.0), std::invalid_argument);
}

TEST(BoardSetup, InputsChangeAndNameTheirFiles) {
    BoardSetup setup = applied("adc1", "0.5");
    BoardSetup change = applied("gp2", "low");
    // The change gives only gp2, so adc1 must survive the merge.
    setup.takeInputs(change);
    EXPECT_TRUE(setup.adc1);
    EXPECT_FALSE(setup.gp2->script.initial);
    BoardSetup files;
    // No waveform is needed: the file names come from the text after "csv:", and neither file has
    // to exist. The argument "--" is put before each option's name.
    files.adc0 = AnalogSpec{"csv:a.csv", nullptr};
    files.adc1 = AnalogSpec{"csv:b.csv", nullptr};
    const std::vector<emu::NamedFile> named = files.inputFiles("--");
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0].option, "--adc0");
    EXPECT_EQ(named[0].path, "a.csv");
    EXPECT_EQ(named[1].option, "--adc1");
}

// A set-up given while the board runs replaces the live inputs it gives,
// each by its row, and nothing else: not the other inputs, not the options
// that only a start sets.
TEST(BoardSetup, AChangeReplacesTheLiveInputsItGivesAndNothingElse) {
    const std::map<std::string, std::string> starts = {{"adc0", "0.1"}, {"adc1", "0.2"}, {"gp2", "high"}};
    const std::map<std::string, std::string> changes = {{"adc0", "0.3"}, {"adc1", "ramp:0:1:2"}, {"gp2", "low@0.1"}};
    for (const SetupOption& option : setupOptions()) {
        // Makes a new live option fail here by name, before starts.at() below would throw for its
        // missing entry.
        if (option.live) {
            EXPECT_TRUE(starts.contains(option.name) && changes.contains(option.name))
                << option.name << " is live: give it a start and a change here";
        }
    }
    for (const auto& [name, text] : changes) {
        SCOPED_TRACE(name);
        BoardSetup setup;
        // Every live input starts with a known text, so one that the change wrongly touches shows
        // a different text afterwards.
        for (const auto& [start, value] : starts) applyOption(setup, *findSetupOption(start), value);
        applyOption(setup, *findSetupOption("gp2-bounce"), "2:0.01");
        BoardSetup change = applied(name.c_str(), text.c_str());
        // The change also carries two options that are not live. Both must be dropped: the bounce
        // count stays 2 rather than 5, and powcon1 stays unset.
        applyOption(change, *findSetupOption("gp2-bounce"), "5:0.02");
        applyOption(change, *findSetupOption("powcon1"), "8");
        setup.takeInputs(change);
        for (const SetupOption& input : setupOptions()) {
            if (!input.live) continue;
            EXPECT_EQ(input.shown(setup), input.name == name ? text : starts.at(input.name)) << input.name;
        }
        EXPECT_EQ(setup.gp2Bounce->bounces, 2u);
        EXPECT_FALSE(setup.powcon1);
    }
}

TEST(BoardSetup, ItsTableListsEveryOption) {
    const std::string table = optionTableMarkdown();
    EXPECT_EQ(table.rfind("| Option | Meaning |\n", 0), 0u);
    // The closing backquote is left out of the search because an option with a value goes on with
    // its placeholder, as in `--adc0 SPEC`.
    for (const SetupOption& option : setupOptions())
        EXPECT_NE(table.find("| `" + optionFlag(option)), std::string::npos) << option.name;
    EXPECT_NE(table.find("| `--adc0 SPEC` | ADC0 input: "), std::string::npos) << table;
}

}  // namespace
}  // namespace vostrel::drive
