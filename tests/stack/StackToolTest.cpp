// The vostrel-stackbound program as the build runs it: exit status,
// messages, the JSON file, and what it refuses before writing anything.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Drives the tool through a shell and judges it by what comes back. Each test joins quoted parts
// into a command line, passes it to run or shell, and searches the merged text of the ToolRun it
// gets for fixed fragments. The statuses expected are 0 for a bound that fits, 1 for one that is
// exceeded or cannot be worked out, and 2 for refused arguments, bad input or a failed write. The
// StackTool tests work in a directory of their own; the StackBuild ones use the target build tree,
// and the second of them reads files an earlier build must have made.
struct ToolRun {
    int status;
    std::string output;  // stdout and stderr
};

std::string quote(const std::string& arg) {
    std::string out = "'";
    // Between single quotes the shell takes everything literally except the quote itself, which
    // has to close the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
    for (const char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The redirection lands at the end of the line, so it applies to the last command there; a line
// that redirects its own standard output has to group itself in braces first. When popen fails the
// status is -1, which no exit status can be.
ToolRun shell(const std::string& line) {
    const std::string command = line + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    std::string output;
    char buffer[4096];
    // The pipe is drained to its end before pclose, as a child blocked on a full pipe would never
    // exit.
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose gives a wait status, not the exit status, so it has to be unpacked. A shell ended by
    // a signal counts as -1 and cannot pass for one of the tool's own statuses.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Only the program's path is quoted here: args goes in as it is, so that it can hold several
// words, and callers quote each path in it.
ToolRun run(const std::string& args) { return shell(quote(STACK_TOOL) + " " + args); }

std::string image(const std::string& name) {
    return std::string(VOSTREL_TARGET_DIR) + "/tests/stack/images/Stack" + name + ".elf";
}

// A file that cannot be opened reads as an empty string, so a missing report shows up as a failed
// search in the caller.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class StackTool : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run side by side apart. The name of a
        // parameterised test has a slash in it, which is why create_directories is needed: it
        // makes both levels.
        dir = fs::temp_directory_path() / ("stacktool-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(StackTool, WritesTheBoundsAsJson) {
    const fs::path json = dir / "bounds.json";
    const ToolRun r = run(quote(image("Prologues")) + " --json " + quote(json.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("reset (__program_start) on the system stack: 48 of 512 bytes"), std::string::npos)
        << r.output;
    const std::string text = readFile(json);
    // The fragment runs over a line break and the indent after it, so it pins the layout of the
    // report as well as its values.
    EXPECT_NE(text.find("\"entry\": \"reset\", \"handler\": \"__program_start\", \"stack\": \"system\", \"size\": 512,\n"
                        "     \"bound\": 48, \"fits\": true, \"error\": null"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("{\"function\": \"sub_sp\", \"symbol\": \"sub_sp\", \"address\": \"0x"), std::string::npos);
    EXPECT_NE(text.find("\"frame\": 40, \"aliases\": []}"), std::string::npos);
    // The directory started empty, so the single entry has to be bounds.json.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1u);  // no temporary file left beside it
}

// --quiet drops the summary but not the error, and the JSON file is still written when the bound
// does not fit.
TEST_F(StackTool, ABoundOverItsStackFailsWithTheChain) {
    const fs::path json = dir / "over.json";
    const ToolRun r = run(quote(image("Overflow")) + " --quiet --json " + quote(json.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("error: "), std::string::npos);
    // Each function in the chain is followed by its own share of the stack: 0 + 600 + 0 gives the
    // 600 that is held against 512.
    EXPECT_NE(r.output.find("needs up to 600 bytes, more than its 512: __program_start 0 > main 600 > leaf 0"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("worst-case"), std::string::npos);  // --quiet
    EXPECT_NE(readFile(json).find("\"fits\": false"), std::string::npos);
}

TEST_F(StackTool, AnUnresolvedCallFailsUntilAnnotated) {
    EXPECT_EQ(run(quote(image("Indirect"))).status, 1);
    const fs::path notes = dir / "Indirect.stack";
    // The unnamed stream closes at the end of the statement, so the line is on disk before the
    // tool starts. It names the caller first, then the targets its indirect call may reach.
    std::ofstream(notes) << "calls through_pointer hidden_target shown_target\n";
    const ToolRun r = run(quote(image("Indirect")) + " --annotations " + quote(notes.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("80 of 512 bytes"), std::string::npos) << r.output;
}

// An application's image made with vostrel_add_image whose main needs more
// than the system stack (tests/stack/app): the target build stops with the
// chain, and again on the next build, as the failed image is never taken
// for a finished one.
TEST(StackBuild, AnImageTooDeepForItsStackFailsTheBuild) {
    const std::string build =
        quote(CMAKE_COMMAND) + " --build " + quote(VOSTREL_TARGET_DIR) + " --target StackTooDeep";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const ToolRun r = shell(build);
        EXPECT_NE(r.status, 0) << "build " << attempt << ":\n" << r.output;
        // The search stops short of the number of bytes, since the frame the compiler gives main
        // may be larger than its 600 byte array; the next search picks up after it.
        EXPECT_NE(r.output.find("StackTooDeep.elf: reset (__program_start) on the system stack: needs up to "),
                  std::string::npos)
            << "build " << attempt << ":\n" << r.output;
        EXPECT_NE(r.output.find(", more than its 512: __program_start 0 > main "), std::string::npos)
            << "build " << attempt << ":\n" << r.output;
    }
}

// The same for an application whose indirect call only its own annotation
// file resolves (tests/stack/app/StackDispatch.stack): the build passes that
// file, and the bound takes the deeper of the two targets.
TEST(StackBuild, AnApplicationsOwnAnnotationsResolveItsIndirectCalls) {
    const std::string dir = std::string(VOSTREL_TARGET_DIR) + "/tests/stack/app/";
    const std::string json = readFile(dir + "StackDispatch.stack.json");
    EXPECT_NE(json.find("\"fits\": true"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"function\": \"dispatchBusy\""), std::string::npos) << json;
    // Only the start-up frame's annotations are passed this time. With StackDispatch.stack left
    // out, the call in main is open again and the message has to show the line that would settle
    // it.
    const ToolRun bare = run(quote(dir + "StackDispatch.elf") + " --annotations " +
                             quote(std::string(VOSTREL_SOURCE_DIR) + "/startup/VostrelFrame.stack"));
    EXPECT_EQ(bare.status, 1) << bare.output;
    EXPECT_NE(bare.output.find("an indirect jump that the code does not resolve"), std::string::npos) << bare.output;
    EXPECT_NE(bare.output.find("calls main TARGET"), std::string::npos) << bare.output;
}

// One refused command line. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores; why is a fragment the output has to contain.
struct Refusal {
    const char* name;
    const char* args;  // IMAGE, NOTES and DIR stand for real paths
    const char* why;
};
// GoogleTest finds this by argument type and prints the name; otherwise a failure would show the
// raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class StackToolRefuses : public StackTool, public testing::WithParamInterface<Refusal> {};

TEST_P(StackToolRefuses, WithStatus2AndNothingWritten) {
    const fs::path notes = dir / "notes.stack";
    std::ofstream(notes) << "calls f g\n";
    // The tool gets a copy, so a case that names the image as its own output can never damage the
    // built one.
    const fs::path copy = dir / "image.elf";
    fs::copy_file(image("Prologues"), copy);
    const std::string before = readFile(copy);
    std::string args = GetParam().args;
    // Every occurrence is replaced, so IMAGE IMAGE gives the same path twice. The quotes close
    // before what follows: DIR/none.elf becomes '/tmp/x'/none.elf, which the shell joins into one
    // word.
    for (const auto& [key, value] : {std::pair{std::string("IMAGE"), copy.string()},
                                     {std::string("NOTES"), notes.string()}, {std::string("DIR"), dir.string()}})
        for (size_t at; (at = args.find(key)) != std::string::npos;) args.replace(at, key.size(), quote(value));
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(GetParam().why), std::string::npos) << r.output;
    EXPECT_EQ(readFile(copy), before);
    EXPECT_EQ(readFile(notes), "calls f g\n");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 2u);  // the image and the notes, nothing new
}

// The rows cover bad arguments, an output that is also an input or a directory, inputs that are
// missing or of the wrong kind, and an output in a directory that does not exist.
INSTANTIATE_TEST_SUITE_P(
    Stack, StackToolRefuses,
    testing::Values(Refusal{"NoImage", "", "no image given"},
                    Refusal{"UnknownOption", "IMAGE --fast", "unknown option --fast"},
                    Refusal{"TwoImages", "IMAGE IMAGE", "more than one image"},
                    Refusal{"JsonWithoutFile", "IMAGE --json", "--json needs a file"},
                    Refusal{"JsonIsTheImage", "IMAGE --json IMAGE", "is the image"},
                    Refusal{"JsonIsTheNotes", "IMAGE --annotations NOTES --json NOTES", "is an annotation file"},
                    Refusal{"JsonIsADirectory", "IMAGE --json DIR", "is a directory"},
                    Refusal{"MissingImage", "DIR/none.elf --json DIR/out.json", "cannot open the file"},
                    Refusal{"NotAnImage", "NOTES --json DIR/out.json", "not an ELF file"},
                    Refusal{"MissingNotes", "IMAGE --annotations DIR/none.stack --json DIR/out.json",
                            "none.stack: cannot open the file"},
                    Refusal{"JsonInAMissingDirectory", "IMAGE --json DIR/no/out.json", "cannot create"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StackTool, AFailedWriteOfTheReportIsAnError) {
    // /dev/full fails each write as a full disk would. The braces let the 2>&1 that shell appends
    // apply to the group; without them standard error would follow standard output into /dev/full
    // and the message would be lost.
    const ToolRun r = shell("{ " + quote(STACK_TOOL) + " " + quote(image("Prologues")) + " >/dev/full; }");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("the standard output: cannot write"), std::string::npos) << r.output;
    const ToolRun json = run(quote(image("Prologues")) + " --quiet --json /dev/full");
    EXPECT_EQ(json.status, 2);
    // The fragment ends at "cannot", so it does not matter whether creating or writing the file is
    // what fails.
    EXPECT_NE(json.output.find("/dev/full: cannot"), std::string::npos) << json.output;
}

// A name the system cannot even look up (a component longer than any file
// name may be) is an output that cannot be written, not a crash.
TEST_F(StackTool, AJsonNameTooLongToLookUpIsAFailedWrite) {
    // 300 characters are more than the 255 bytes that common file systems allow for one name.
    const std::string json = (dir / std::string(300, 'a')).string();
    const ToolRun r = run(quote(image("Prologues")) + " --quiet --json " + quote(json));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("cannot create"), std::string::npos) << r.output;
}

TEST_F(StackTool, BadAnnotationLineNamesFileAndLine) {
    const fs::path notes = dir / "bad.stack";
    // The fault is on the second line, after a comment, so the 2 in the message shows that comment
    // lines are counted too.
    std::ofstream(notes) << "# ok\nrecursion f many\n";
    const ToolRun r = run(quote(image("Recursion")) + " --annotations " + quote(notes.string()));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("bad.stack:2: 'recursion' needs a function and a depth"), std::string::npos) << r.output;
}

}  // namespace
