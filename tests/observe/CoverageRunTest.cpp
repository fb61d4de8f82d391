// Coverage and profile of the real image from the board program, read by
// the tools users read them with: genhtml and lcov (Debian's lcov) and
// callgrind_annotate (Debian's valgrind).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "BoardProcess.h"

namespace vostrel::observe_test {
namespace {

using namespace vostrel::test;

struct Output {
    // Exit code of the command, or -1 when it could not be started or did not exit normally, so a
    // test for 0 covers those cases too.
    int status;
    std::string text;  // stdout and stderr
};

// Runs one command line through the shell and collects its output until end of file. The added
// redirection folds stderr into the same pipe, so warnings can be searched for along with normal
// output.
Output shell(const std::string& command) {
    Output result{-1, {}};
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.text.append(buffer, got);
    // The pipe has been drained by now, so the command cannot be stuck on a full pipe while pclose
    // waits for it.
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// "instructions    123 (..." of the exit report.
std::string reportedInstructions(const std::string& err) {
    // The leading newline ties the match to the start of a line. An empty result means the line is
    // absent, which the caller asserts against.
    const auto at = err.find("\ninstructions ");
    if (at == std::string::npos) return "";
    const auto digits = err.find_first_of("0123456789", at);
    return err.substr(digits, err.find(' ', digits) - digits);
}

// Groups digits in threes from the right, working leftwards so that earlier insertions do not
// shift later positions: 1234567 gets a comma at 4, then at 1, giving 1,234,567. The index is
// signed because it goes to zero or below for three digits or fewer, which ends the loop without a
// leading comma.
std::string withCommas(std::string digits) {
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
    return digits;
}

// The run of docs/coverage-and-profile.md, shortened.
std::vector<std::string> headline(const std::string& coverage, const std::string& profile) {
    return {firmwarePath(), "--speed", "max", "--seconds", "3", "--adc0", "ramp:0:1.2:3", "--uart-in", "5@1",
            "--uart", "file:/dev/null", "--coverage", coverage, "--profile", profile};
}

TEST(CoverageRun, GenhtmlRendersItAndCallgrindAnnotatePrintsTheProfile) {
    if (!firmwareBuilt()) GTEST_SKIP() << firmwarePath() << " is not built";
    const std::string info = tempPath("run.info"), profile = tempPath("run.callgrind"), html = tempPath("html");
    const Finished r = runBoard(headline(info, profile));
    ASSERT_EQ(r.status, 0) << r.err;
    // The report's five functions, most first: the wait for the UART's
    // transmitter in putchar takes nearly all the time.
    const auto top = r.err.find("profile         the functions with the most instructions:\n");
    ASSERT_NE(top, std::string::npos) << r.err;
    const std::string listed = r.err.substr(r.err.find('\n', top) + 1);
    // One percent sign per listed function. The count runs to the end of stderr, so any percent
    // sign printed after the list would break it.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '%'), 5) << listed;
    // The name with its two leading spaces is 9 characters long, so this holds only if the first
    // line ends in exactly putchar, not in a longer name with that ending.
    EXPECT_EQ(listed.substr(0, listed.find('\n')).rfind("  putchar"), listed.find('\n') - 9) << listed;
    const Output genhtml = shell(std::string(VOSTREL_GENHTML) + " --branch-coverage -o " + html + " " + info);
    EXPECT_EQ(genhtml.status, 0) << genhtml.text;
    EXPECT_EQ(genhtml.text.find("WARNING"), std::string::npos) << genhtml.text;
    EXPECT_TRUE(std::filesystem::exists(html + "/index.html"));

    const Output annotate = shell(std::string(VOSTREL_CALLGRIND_ANNOTATE) + " " + profile);
    EXPECT_EQ(annotate.status, 0) << annotate.text;
    EXPECT_EQ(annotate.text.find("WARNING"), std::string::npos) << annotate.text;
    // Every instruction counted once: the profile's total is the report's.
    const std::string instructions = reportedInstructions(r.err);
    ASSERT_FALSE(instructions.empty()) << r.err;
    // callgrind_annotate prints its totals with thousands separators, hence the conversion before
    // the search.
    EXPECT_NE(annotate.text.find(withCommas(instructions) + " (100.0%)"), std::string::npos) << annotate.text;
    EXPECT_NE(annotate.text.find(":__udivmoddi4"), std::string::npos) << annotate.text;
}

TEST(CoverageRun, RunsMergeWithLcov) {
    if (!firmwareBuilt()) GTEST_SKIP() << firmwarePath() << " is not built";
    const std::string a = tempPath("a.info"), b = tempPath("b.info"), merged = tempPath("merged.info");
    for (const std::string& info : {a, b}) {
        const Finished r = runBoard({firmwarePath(), "--speed", "max", "--lines", "4", "--uart", "file:/dev/null",
                                     "--coverage", info});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Each -a adds a tracefile, and lcov sums the counts of matching records.
    const Output lcov = shell(std::string(VOSTREL_LCOV) + " -a " + a + " -a " + b + " -o " + merged);
    ASSERT_EQ(lcov.status, 0) << lcov.text;
    // delay(100), called once a run, tests its count 101 times.
    const std::string one = slurp(a), mergedText = slurp(merged);
    // The mangled name of delay(unsigned long), preceded by its call count: 1 in a single run, 2
    // after the merge.
    EXPECT_NE(one.find("FNDA:1,_Z5delaym\n"), std::string::npos) << one;
    EXPECT_NE(mergedText.find("FNDA:2,_Z5delaym\n"), std::string::npos) << mergedText;
    const auto test = one.rfind("\nDA:", one.find(",101\n"));
    ASSERT_NE(test, std::string::npos) << one;
    // Skips the newline and stops before the comma: "DA:57,101" yields "DA:57". The merged file
    // must hold the same line with 101 + 101 = 202.
    const std::string line = one.substr(test + 1, one.find(',', test) - test - 1);  // "DA:N"
    EXPECT_NE(mergedText.find(line + ",202\n"), std::string::npos) << line << "\n" << mergedText;
}

TEST(CoverageRun, AnImageWithoutDebugInformationIsRefusedBeforeTheRun) {
    const std::string image = std::string(VOSTREL_TEST_PROGRAMS) + "/nodebug.elf";
    const std::string info = tempPath("nodebug.info");
    const Finished r = runBoard({image, "--coverage", info});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--coverage: " + image + ": no "), std::string::npos) << r.err;
    // The refusal must also leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(info));
}

}  // namespace
}  // namespace vostrel::observe_test
