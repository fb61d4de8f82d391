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

Key keyOf(const std::string& path) {
    Key key;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) key.identity = Identity{info.st_dev, info.st_ino};
        else key.special = true;
        return key;
    }
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    key.resolved = error ? std::filesystem::absolute(path, error).lexically_normal().string() : resolved.string();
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
        bool created;
    };
    std::vector<Opened> opened;
    const auto undo = [&] {
        for (size_t i = 0; i < opened.size(); ++i) {
            ::close(opened[i].fd);
            if (opened[i].created) ::unlink(outputs[i].path.c_str());
        }
    };
    for (const NamedFile& output : outputs) {
        const char* path = output.path.c_str();
        // A new file is created here and only here; an existing one is
        // opened as it is, to be truncated once all are open.
        bool created = true;
        int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
            // A symbolic link to no file yet: its target is made.
            if (fd < 0 && errno == ENOENT) fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        }
        if (fd < 0) {
            const int error = errno;
            undo();
            throw OptionError(output.option + ": cannot create '" + printable(output.path) + "': " + std::strerror(error));
        }
        opened.push_back({fd, created});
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
        if (ids[i] && !opened[i].created && ::ftruncate(opened[i].fd, 0) != 0) {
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
