// DebugInfo.h - what an image's DWARF debug information says about its code:
// the source line of each address, the functions with their address ranges,
// and which words are code (the ARM mapping symbols), read with elfutils'
// libdw.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vostrel::emu::coverage {

class DebugInfoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Consecutive addresses [begin, end) that the line table gives one line.
struct LineRange {
    uint32_t begin, end;
    uint32_t file;  // index into DebugInfo::files()
    uint32_t line;
};

// Where the line table says a statement starts (an is_stmt row): the
// first instruction of a statement of that file and line. Inlined code
// puts several at one address, each a statement of its own.
struct StatementStart {
    uint32_t address;
    uint32_t file;  // index into DebugInfo::files()
    uint32_t line;
    auto operator<=>(const StatementStart&) const = default;
};

struct DebugFunction {
    std::string name;     // the linkage (mangled) name where there is one
    std::string display;  // demangled
    uint32_t low, high;   // [low, high)
    uint32_t file;        // of its declaration
    uint32_t line;
};

// A C++ linkage name as the source spells it; any other name as it is.
std::string demangle(const std::string& name);

// The directories that hold an image's own sources, from the directories of
// its compile units that are named by absolute path: for the units under
// each top-level directory, their common directory. An application kept in
// a tree of its own, built with drivers and start-up code from another
// (this checkout), has both; a library whose sources sit under a third
// (where it was built) counts for neither.
class ProjectDirectories {
public:
    void addUnitDirectory(const std::string& directory);  // absolute, normalised
    bool contains(const std::string& path) const;         // a file under one of them
    const std::vector<std::string>& directories() const { return directories_; }

private:
    std::vector<std::string> directories_;  // one for each top-level directory
};

class DebugInfo {
public:
    // Throws DebugInfoError naming the file when it cannot be read or has no
    // line table (an image built without -g).
    static DebugInfo fromFile(const std::string& path);

    // Absolute, normalised paths.
    const std::vector<std::string>& files() const { return files_; }
    // Under the directory that holds the image's own sources: see the
    // definition for how it is found.
    bool isProjectFile(uint32_t file) const { return project_.at(file); }
    const ProjectDirectories& projectDirectories() const { return projectDirectories_; }
    // The line of every address, from every row of the line table: sorted
    // by address, none overlapping, none empty.
    const std::vector<LineRange>& ranges() const { return ranges_; }
    const LineRange* rangeAt(uint32_t address) const;
    // The same from the rows where a statement starts only (is_stmt): the
    // other rows give a debugger the line of an instruction that the
    // compiler moved, inside another line's statement. Of several
    // statements at one address the range names the last.
    const std::vector<LineRange>& statements() const { return statements_; }
    // Every statement, those that share an address included, and for a
    // line that starts no statement the start of each of its ranges: the
    // instructions whose runs a line counts. Sorted by address, then file
    // and line, each once.
    const std::vector<StatementStart>& statementStarts() const { return starts_; }
    // Functions with code, sorted by address.
    const std::vector<DebugFunction>& functions() const { return functions_; }
    // Whether the word at address is an instruction, and of which state:
    // from the mapping symbols ($a, $t, $d); without any, everything is
    // ARM code.
    enum class Content : uint8_t { Arm, Thumb, Data };
    Content contentAt(uint32_t address) const;

private:
    std::vector<std::string> files_;
    std::vector<bool> project_;
    ProjectDirectories projectDirectories_;
    std::vector<LineRange> ranges_, statements_;
    std::vector<StatementStart> starts_;
    std::vector<DebugFunction> functions_;
    struct Mapping {
        uint32_t address;
        Content content;
    };
    std::vector<Mapping> mappings_;  // sorted

    friend class DebugInfoReader;
};

}  // namespace vostrel::emu::coverage
