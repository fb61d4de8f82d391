#include "OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "Printable.h"

namespace vostrel::emu {
namespace {

struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
};

// What a file is for the clash check: its identity if it exists and is a
// regular file, else the path it would be created at.
struct Key {
    std::optional<Identity> identity;
    std::string resolved;
    bool special = false;  // exists, and is no regular file
};

// Where a path's symbolic links lead: the path itself when it is no link,
// else the last link's target (a relative target counts from the link's own
// directory). After 40 links, where the system gives up too, it stops.
std::string followLinks(const std::string& path) {
    std::filesystem::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(at, error)) break;
        const std::filesystem::path target = std::filesystem::read_symlink(at, error);
        if (error) break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return at.string();
}

Key keyOf(const std::string& path) {
    Key key;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) key.identity = Identity{info.st_dev, info.st_ino};
        else key.special = true;
        return key;
    }
    // A link to no file yet counts as the file it would make.
    const std::string target = followLinks(path);
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
    key.resolved = error ? std::filesystem::absolute(target, error).lexically_normal().string() : resolved.string();
    return key;
}

bool same(const Key& a, const Key& b) {
    if (a.special || b.special) return false;
    if (a.identity || b.identity) return a.identity && b.identity && *a.identity == *b.identity;
    return a.resolved == b.resolved;
}

OptionError clash(const NamedFile& output, const NamedFile& other, bool otherIsInput) {
    const std::string what = otherIsInput ? "; an output never goes over an input"
                                          : "; give each output a file of its own";
    return OptionError(output.option + ": " + printable(output.path) + " is also the " + other.option + " file" + what);
}

std::optional<Identity> identityOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

}  // namespace

void checkDistinct(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs) {
    std::vector<Key> inputKeys, outputKeys;
    for (const NamedFile& input : inputs) inputKeys.push_back(keyOf(input.path));
    for (size_t i = 0; i < outputs.size(); ++i) {
        outputKeys.push_back(keyOf(outputs[i].path));
        for (size_t k = 0; k < inputs.size(); ++k)
            if (same(outputKeys[i], inputKeys[k])) throw clash(outputs[i], inputs[k], true);
        for (size_t j = 0; j < i; ++j)
            if (same(outputKeys[i], outputKeys[j])) throw clash(outputs[i], outputs[j], false);
    }
}

std::vector<int> openOutputs(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs) {
    checkDistinct(inputs, outputs);
    struct Opened {
        int fd;
        std::string created;  // the file made here, removed again if the run is refused; empty if none
    };
    std::vector<Opened> opened;
    const auto undo = [&] {
        for (const Opened& o : opened) {
            ::close(o.fd);
            if (!o.created.empty()) ::unlink(o.created.c_str());
        }
    };
    for (const NamedFile& output : outputs) {
        const char* path = output.path.c_str();
        // A new file is created here and only here; an existing one is
        // opened as it is, to be truncated once all are open.
        std::string created = output.path;
        int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno == EEXIST) {
            created.clear();
            fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
            // A symbolic link to no file yet: its target is made, and it is
            // that file that a refused run removes again.
            if (fd < 0 && errno == ENOENT) {
                const std::string target = followLinks(output.path);
                fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
                if (fd >= 0) created = target;
            }
        }
        if (fd < 0) {
            const int error = errno;
            undo();
            throw OptionError(output.option + ": cannot create '" + printable(output.path) + "': " + std::strerror(error));
        }
        opened.push_back({fd, std::move(created)});
    }
    // Links made or changed meanwhile: compare what was opened.
    std::vector<std::optional<Identity>> ids;
    ids.reserve(opened.size());
    for (const Opened& o : opened) ids.push_back(identityOf(o.fd));
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (!ids[i]) continue;
        for (size_t k = 0; k < inputs.size(); ++k) {
            struct stat info {};
            if (::stat(inputs[k].path.c_str(), &info) == 0 && Identity{info.st_dev, info.st_ino} == *ids[i]) {
                undo();
                throw clash(outputs[i], inputs[k], true);
            }
        }
        for (size_t j = 0; j < i; ++j)
            if (ids[j] == ids[i]) {
                undo();
                throw clash(outputs[i], outputs[j], false);
            }
    }
    std::vector<int> fds;
    for (size_t i = 0; i < opened.size(); ++i) {
        if (ids[i] && opened[i].created.empty() && ::ftruncate(opened[i].fd, 0) != 0) {
            const int error = errno;
            undo();
            throw OptionError(outputs[i].option + ": cannot truncate '" + printable(outputs[i].path) +
                              "': " + std::strerror(error));
        }
        fds.push_back(opened[i].fd);
    }
    return fds;
}

}  // namespace vostrel::emu
