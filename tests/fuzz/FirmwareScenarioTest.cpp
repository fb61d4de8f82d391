// Scenarios on the real firmware image: every seed, and every input the
// fuzzer once found a fault with, keep every invariant; and the decoding
// that turns a fuzzer's bytes into a scenario.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "Board.h"
#include "ScenarioRun.h"
#include "SeedScenarios.h"

namespace vostrel::fuzz {
namespace {

// The image is loaded on the first call and then shared by every test, so the ELF file is read
// once per process. The tests must leave it unchanged, which the const reference enforces.
const emu::ElfImage& firmware() {
    static const auto image =
        std::make_unique<emu::ElfImage>(emu::ElfImage::fromFile(VOSTREL_TARGET_DIR "/VostrelEx/VostrelEx.elf"));
    return *image;
}

std::string joined(const std::vector<std::string>& findings) {
    std::string text;
    for (const std::string& f : findings) text += f + "\n";
    return text;
}

struct Named {
    std::string first;
    std::vector<uint8_t> second;
    bool operator<(const Named& other) const { return first < other.first; }
    // The name is enough in a failure message; the bytes are in the seed
    // code or the regression file.
    friend void PrintTo(const Named& named, std::ostream* out) { *out << named.first; }
};

// Copying each pair into Named gives GTest a type with its own PrintTo, so a failing seed shows
// its name instead of a dump of its bytes.
std::vector<Named> seeds() {
    std::vector<Named> all;
    for (auto& [name, bytes] : seedScenarios()) all.push_back({name, bytes});
    return all;
}

// A missing directory gives an empty list rather than an error, so the Regressions suite then
// simply has no tests. Apart from .md files, each entry becomes an input, with its file name as
// the test's name.
std::vector<Named> regressionInputs() {
    std::vector<Named> inputs;
    const std::filesystem::path dir = VOSTREL_FUZZ_REGRESSIONS;
    if (!std::filesystem::is_directory(dir)) return inputs;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".md") continue;  // the notes on what each input found
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.push_back({entry.path().filename().string(), std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
    }
    // directory_iterator promises no order. Sorting by name keeps the order of the tests the same
    // from run to run.
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// GTest accepts only letters, digits and underscores here, and the names within one suite must
// differ. Files named "a-b" and "a.b" would both become "a_b", so regression files need names that
// differ in more than punctuation.
std::string testName(const testing::TestParamInfo<Named>& info) {
    std::string name = info.param.first;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class ScenarioKeepsInvariants : public testing::TestWithParam<Named> {};

TEST_P(ScenarioKeepsInvariants, OnTheFirmware) {
    const Scenario s = decodeScenario(GetParam().second);
    const auto findings = checkScenario(firmware(), s);
    EXPECT_TRUE(findings.empty()) << joined(findings);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScenarioKeepsInvariants, testing::ValuesIn(seeds()), testName);
INSTANTIATE_TEST_SUITE_P(Regressions, ScenarioKeepsInvariants, testing::ValuesIn(regressionInputs()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ScenarioKeepsInvariants);

TEST(ScenarioRun, SeedsRunTheirPasses) {
    const auto seeds = seedScenarios();
    const Scenario s = decodeScenario(seeds.front().second);
    const ScenarioOutcome out = runScenario(firmware(), s);
    EXPECT_EQ(out.lines, s.passes);
    EXPECT_EQ(out.end, emu::RunEnd::Requested);
    // At least, not exactly: an echoed character goes out ahead of its line and adds one byte to
    // the 82.
    EXPECT_GE(out.bytes.size(), s.passes * 82);
}

// The level starts low and no GP2 record raises it, so the firmware never gets past its start-up
// wait. Silence up to the time limit is the expected outcome here and must not count as a finding.
TEST(ScenarioRun, AStartupInputThatStaysLowGivesNoLine) {
    const auto bytes = ScenarioWriter(0, 3, false).adcRaw(0, 40, 500).bytes();
    const ScenarioOutcome out = runScenario(firmware(), decodeScenario(bytes));
    EXPECT_EQ(out.end, emu::RunEnd::TimeLimit);
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_TRUE(out.findings.empty()) << joined(out.findings);
}

TEST(ScenarioDecode, ReadsWhatTheWriterWrote) {
    const std::vector<uint8_t> ab = {'a', 'b'};
    const auto bytes = ScenarioWriter(0x18, 5, false)
                           .adcRaw(0, 10, -100)
                           .adcEdge(1, 0xF0, 1, true)
                           .uart(3, ab)
                           .gp2(0, true)
                           .gp2(0, false)
                           .bytes();
    const Scenario s = decodeScenario(bytes);
    const Cycles tick = Cycles{2560} << 3;  // a quarter millisecond at the clock divided by 8
    EXPECT_EQ(s.powcon1, 0x18u);
    EXPECT_EQ(s.passes, 5u);
    EXPECT_FALSE(s.gp2Initial);
    ASSERT_EQ(s.adc[0].size(), 1u);
    EXPECT_EQ(s.adc[0][0], (VoltagePoint{10 * tick, -100 * (1.2 / 16384), false}));
    ASSERT_EQ(s.adc[1].size(), 1u);
    // The 0xF0 ticks asked for come back as 256, because from 240 on the format holds only
    // multiples of 256 and the writer rounds up. Edge index 1 is the 1000 V entry of edgeVolts(),
    // so reordering that list breaks this line.
    EXPECT_EQ(s.adc[1][0], (VoltagePoint{(10 + 256) * tick, 1000.0, true}));
    ASSERT_EQ(s.uart.size(), 1u);
    EXPECT_EQ(s.uart[0], (UartArrival{(10 + 256 + 3) * tick, ab}));
    // Two level changes at one moment: the last one counts.
    EXPECT_EQ(s.gp2Edges, (std::vector<std::pair<Cycles, bool>>{{(10 + 256 + 3) * tick, false}}));
    // The input starts low and its one remaining edge leaves it low, so there is no moment from
    // which it stays high.
    EXPECT_FALSE(s.startupInputHighFrom());
}

TEST(ScenarioDecode, AnyBytesMakeABoardConfiguration) {
    // The fixed seed makes the same 300 inputs in each run, so a failure can be repeated. Lengths
    // run from 0 to 199 bytes, which includes headers and records cut short.
    std::mt19937 random(9);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> bytes(random() % 200);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        const Scenario s = decodeScenario(bytes);
        EXPECT_GE(s.passes, 1u);
        EXPECT_LE(s.passes, Scenario::kMaxPasses);
        EXPECT_NO_THROW(board::Board{runConfig(s).board});
    }
    EXPECT_EQ(decodeScenario({}).passes, 1u);
}

TEST(ScenarioVolts, StepsAndRamps) {
    const std::vector<VoltagePoint> points = {{100, 1.0, false}, {200, 3.0, true}, {300, -1.0, false}};
    EXPECT_EQ(voltsAt(points, 0), 0.0);
    EXPECT_EQ(voltsAt(points, 100), 1.0);
    // The point at 200 is a ramp, so halfway there the voltage is halfway from 1.0 to 3.0. The
    // point at 300 is a step, so 3.0 still holds at 299.
    EXPECT_EQ(voltsAt(points, 150), 2.0);
    EXPECT_EQ(voltsAt(points, 200), 3.0);
    EXPECT_EQ(voltsAt(points, 299), 3.0);
    EXPECT_EQ(voltsAt(points, 1000), -1.0);
}

TEST(ScenarioVolts, EdgesIncludeTheThresholdsAtEveryGain) {
    const auto& edges = edgeVolts();
    // Exact comparison works because only the product with 1.2 rounds; the scaling by powers of
    // two is exact, so both ways of computing a threshold give the same double. At g = 0, 0x200000
    // is a quarter of full scale, 0.3 V.
    auto has = [&](double v) { return std::find(edges.begin(), edges.end(), v) != edges.end(); };
    for (unsigned g = 0; g < 8; ++g) {
        const double code = 1.2 / (1 << 23) / (1u << g);
        EXPECT_TRUE(has(0x200000 * code)) << g;   // in band from here
        EXPECT_TRUE(has(-0x400001 * code)) << g;  // large from here
        EXPECT_TRUE(has(0x800000 * code)) << g;   // beyond full scale
    }
    EXPECT_TRUE(has(0.9));
    EXPECT_TRUE(has(std::nextafter(0.2, 1.0)));
}

}  // namespace
}  // namespace vostrel::fuzz
