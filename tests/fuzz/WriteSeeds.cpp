// fuzz_firmware_seeds DIR: writes the seed scenarios into DIR, which it
// creates and which must not exist yet.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "SeedScenarios.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_firmware_seeds DIR (a directory to create)\n");
        return 2;
    }
    const std::string dir = argv[1];
    // mkdir also fails when DIR exists, so old files never mix with the new seeds.
    if (mkdir(dir.c_str(), 0777) != 0) {
        std::fprintf(stderr, "fuzz_firmware_seeds: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
        return 2;
    }
    for (const auto& [name, bytes] : vostrel::fuzz::seedScenarios()) {
        const std::string path = dir + "/" + name;
        // The x makes fopen refuse an existing file, so two seeds of one name end in an error.
        std::FILE* f = std::fopen(path.c_str(), "wbx");
        const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // The null test must come first, and fclose runs even after a short write; buffered data
        // may fail only at the close.
        if (!f || std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "fuzz_firmware_seeds: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
