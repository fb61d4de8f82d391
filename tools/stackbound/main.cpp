// vostrel-stackbound IMAGE.elf [--annotations FILE]... [--json FILE] [--quiet]
//
// Proves from the image's machine code how deep each stack can get, and
// exits 1 when a bound exceeds its stack or cannot be found (the build
// fails with the chain in the message). Exit 2: a bad command line or input
// (nothing was written), or an output that could not be written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "Annotations.h"
#include "ElfCode.h"
#include "Report.h"
#include "StackBound.h"

namespace {

using namespace vostrel::stack;

constexpr int kUsageError = 2;

const char* const kUsage =
    "usage: vostrel-stackbound IMAGE.elf [--annotations FILE]... [--json FILE] [--quiet]\n"
    "  --annotations FILE  targets of indirect calls and depths of recursion (repeatable)\n"
    "  --json FILE         the bounds and chains, machine-readable\n"
    "  --quiet             print only what does not fit\n";

struct Options {
    std::string image;
    std::vector<std::string> annotations;
    std::string json;
    bool quiet = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(arg + " needs a file");
            return argv[++i];
        };
        if (arg == "--annotations") o.annotations.push_back(value());
        else if (arg == "--json") {
            if (!o.json.empty()) throw UsageError("--json given twice");
            o.json = value();
            if (o.json.empty()) throw UsageError("--json needs a file");
        } else if (arg == "--quiet") o.quiet = true;
        else if (arg == "--help" || arg == "-h") throw UsageError("");
        else if (!arg.empty() && arg[0] == '-') throw UsageError("unknown option " + arg);
        else if (!o.image.empty()) throw UsageError("more than one image: " + o.image + " and " + arg);
        else o.image = arg;
    }
    if (o.image.empty()) throw UsageError("no image given");
    return o;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea;
    std::error_code eb;
    const auto pa = std::filesystem::weakly_canonical(a, ea);
    const auto pb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && pa == pb;
}

bool writeFailed(const std::string& path, const char* what, int error) {
    std::cerr << "vostrel-stackbound: " << printableLines(path) << ": " << what << ": " << std::strerror(error) << "\n";
    return false;
}

// Writes all of text and closes fd: the errno of the first failure, else 0.
int writeAndClose(int fd, const std::string& text) {
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// A regular file, or a name still free, is written as a new file beside it
// that then takes the name, so that a failed write leaves no half-written
// JSON; anything else (a pipe, a terminal, /dev/stdout) is written as it is.
bool writeFile(const std::string& path, const std::string& text) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return writeFailed(path, "cannot open", errno);
        const int error = writeAndClose(fd, text);
        return error == 0 || writeFailed(path, "cannot write", error);
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return writeFailed(path, "cannot create", errno);
    // mkstemp makes the file private; the JSON gets a new file's usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int error = ::fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    const int written = writeAndClose(fd, text);
    if (error == 0) error = written;
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        std::remove(temporary.c_str());
        return writeFailed(path, "cannot write", error);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
        if (!options.json.empty()) {
            if (sameFile(options.json, options.image)) throw UsageError("--json " + options.json + " is the image");
            for (const auto& a : options.annotations)
                if (sameFile(options.json, a)) throw UsageError("--json " + options.json + " is an annotation file");
            std::error_code error;  // a name that cannot be looked up is for the write to report
            if (std::filesystem::is_directory(options.json, error))
                throw UsageError("--json " + options.json + " is a directory");
        }
    } catch (const UsageError& e) {
        if (*e.what()) std::cerr << "vostrel-stackbound: " << printableLines(e.what()) << "\n";
        std::cerr << kUsage;
        return kUsageError;
    }
    try {
        const ElfCode code = ElfCode::fromFile(options.image);
        Annotations annotations;
        for (const auto& a : options.annotations) annotations.addFile(a);
        const Analysis analysis = analyse(code, annotations);
        if (!options.quiet && !(std::cout << textReport(analysis) << std::flush)) {
            std::cerr << "vostrel-stackbound: the standard output: cannot write\n";
            return kUsageError;
        }
        if (!options.json.empty() && !writeFile(options.json, jsonReport(analysis))) return kUsageError;
        const std::string failed = failures(analysis);
        if (!failed.empty()) {
            std::cerr << "vostrel-stackbound: error: " << failed;
            return 1;
        }
        return 0;
    } catch (const ElfError& e) {
        std::cerr << "vostrel-stackbound: " << printableLines(e.what()) << "\n";
    } catch (const AnnotationError& e) {
        std::cerr << "vostrel-stackbound: " << printableLines(e.what()) << "\n";
    }
    return kUsageError;
}
