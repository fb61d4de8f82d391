/*
 * Turns an ELF image's symbol table and DWARF data into the sorted tables that DebugInfo answers
 * from. The reader takes the mapping symbols first, then walks the compile units, collecting
 * source directories, line rows and functions, and last sorts and trims what it gathered. File
 * names are shared across units through one index. The address lookups are binary searches, so
 * they hold only once that last step has run.
 */
#include "DebugInfo.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace vostrel::emu::coverage {
namespace {

namespace fs = std::filesystem;

// A relative name is taken from the unit's compilation directory: "src/../main.c" in "/home/u/app"
// becomes "/home/u/app/main.c". The normalising is purely textual and never touches the disk.
// Without a compilation directory the result stays relative.
std::string absolute(const char* name, const char* compDir) {
    fs::path path(name);
    if (path.is_relative() && compDir) path = fs::path(compDir) / path;
    return path.lexically_normal().string();
}

// The toolchain's own files (its headers, and libraries built elsewhere
// from relative names) never decide where the project is.
bool isToolchainPath(const std::string& path) { return path.rfind("/usr/", 0) == 0; }

// Compares whole path components, not characters: "/home/u/app1" and "/home/u/app2" share
// "/home/u".
fs::path commonDirectory(const fs::path& a, const fs::path& b) {
    fs::path common;
    for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end() && *i == *j; ++i, ++j) common /= *i;
    return common;
}

// "/" and the first name below it ("/home"), or nothing for a relative path.
fs::path topLevel(const fs::path& path) {
    auto it = path.begin();
    if (it == path.end() || !path.has_root_directory()) return {};
    fs::path top = *it++;
    if (it != path.end()) top /= *it;
    return top;
}

// The character after the root must be a slash, so "/home/app" does not hold "/home/apple/x.c".
// The size test comes first and keeps that index inside the string.
bool isUnder(const std::string& path, const std::string& root) {
    if (root.empty()) return false;
    if (root == "/") return true;
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

// Each new directory can only widen the entry with its top level: after "/home/u/app/src", adding
// "/home/u/app/lib" leaves "/home/u/app". Both share the top level, so the common directory of
// absolute paths never becomes empty.
void ProjectDirectories::addUnitDirectory(const std::string& directory) {
    const fs::path dir(directory);
    const fs::path top = topLevel(dir);
    for (std::string& known : directories_) {
        if (topLevel(known) != top) continue;
        known = commonDirectory(known, dir).string();
        return;
    }
    directories_.push_back(directory);
}

bool ProjectDirectories::contains(const std::string& path) const {
    return std::any_of(directories_.begin(), directories_.end(),
                       [&](const std::string& dir) { return isUnder(path, dir); });
}

std::string demangle(const std::string& name) {
    int status = 0;
    // The demangler returns malloc'd memory, hence free as the deleter. For a plain C name it
    // reports a nonzero status, and the name is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                 &std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

class DebugInfoReader {
public:
    // Keeps references to both arguments, so they must outlive the reader.
    DebugInfoReader(DebugInfo& info, const std::string& path) : info_(info), path_(path) {}

    void read() {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw DebugInfoError(path_ + ": " + std::strerror(errno));
        // Closes the descriptor on an exception too. ender is declared later and so destroyed
        // first, which ends the libdw session while the descriptor is still open.
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        readMappingSymbols(fd);
        Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
        if (!dwarf) throw DebugInfoError(path_ + ": no DWARF debug information (build the image with -g)");
        struct Ender {
            Dwarf* dwarf;
            ~Ender() { dwarf_end(dwarf); }
        } ender{dwarf};

        Dwarf_CU* unit = nullptr;
        Dwarf_Die cu;
        uint8_t unitType = 0;
        Dwarf_Half version = 0;
        // Passing the previous unit back moves to the next one. The loop stops on any nonzero
        // result, the end of the units or an error alike.
        while (dwarf_get_units(dwarf, unit, &unit, &version, &unitType, &cu, nullptr) == 0) {
            // Other kinds of unit, such as type units, bring no lines or functions of their own
            // here.
            if (dwarf_tag(&cu) != DW_TAG_compile_unit) continue;
            const char* compDir = dwarf_formstring(dwarf_attr(&cu, DW_AT_comp_dir, &attribute_));
            if (const char* name = dwarf_diename(&cu)) {
                const std::string source = absolute(name, compDir);
                // Libraries built elsewhere name their sources relatively.
                if (fs::path(name).is_absolute() && !isToolchainPath(source))
                    info_.projectDirectories_.addUnitDirectory(fs::path(source).parent_path().string());
            }
            readLines(cu, compDir);
            readFunctions(cu, compDir);
        }
        // Checked after all units, since a single unit without lines is normal, for example one
        // with only data.
        if (info_.ranges_.empty()) throw DebugInfoError(path_ + ": no line table (build the image with -g)");
        finish();
    }

private:
    // Gives a name the same index in each unit that mentions it. The index is the size of files_
    // before the insertion, so map and vector must grow together.
    uint32_t fileIndex(const std::string& name) {
        auto [it, inserted] = fileIds_.try_emplace(name, static_cast<uint32_t>(info_.files_.size()));
        if (inserted) info_.files_.push_back(name);
        return it->second;
    }

    // Makes two passes over the same rows: all of them for ranges_, then only the statement rows
    // for statements_ and starts_. A unit without a line table is passed over.
    void readLines(Dwarf_Die& cu, const char* compDir) {
        Dwarf_Lines* lines = nullptr;
        size_t count = 0;
        if (dwarf_getsrclines(&cu, &lines, &count) != 0) return;
        std::vector<Row> rows;
        rows.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            Dwarf_Line* line = dwarf_onesrcline(lines, i);
            Row row{};
            bool end = false, statement = false;
            // A row that any query fails on is dropped whole, so no half-filled row gets further.
            if (!line || dwarf_lineaddr(line, &row.address) != 0 || dwarf_lineno(line, &row.line) != 0 ||
                dwarf_lineendsequence(line, &end) != 0 || dwarf_linebeginstatement(line, &statement) != 0)
                continue;
            row.end = end;
            row.statement = statement;
            row.file = dwarf_linesrc(line, nullptr, nullptr);
            rows.push_back(row);
        }
        addRanges(rows, compDir, info_.ranges_);
        // End-of-sequence rows are kept although they start no statement: they bound the last
        // statement before them.
        std::erase_if(rows, [](const Row& row) { return !row.end && !row.statement; });
        addRanges(rows, compDir, info_.statements_);
        addStarts(rows, compDir);
    }

    struct Row {
        Dwarf_Addr address;
        int line;
        const char* file;
        bool end, statement;
    };

    // A row's addresses run to the next greater address in the table; of
    // several rows at one address the last one holds.
    void addRanges(const std::vector<Row>& rows, const char* compDir, std::vector<LineRange>& out) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            if (row.end || row.line <= 0 || !row.file) continue;
            size_t next = i + 1;
            if (next < rows.size() && rows[next].address == row.address && !rows[next].end) continue;
            while (next < rows.size() && rows[next].address <= row.address) ++next;
            // rows[next] is read only after `next == rows.size() ||` has failed.
            // cppcheck-suppress containerOutOfBounds
            if (next == rows.size() || row.address > UINT32_MAX || rows[next].address > uint64_t{UINT32_MAX} + 1) continue;
            out.push_back(LineRange{static_cast<uint32_t>(row.address),
                                              static_cast<uint32_t>(rows[next].address),
                                              fileIndex(absolute(row.file, compDir)), static_cast<uint32_t>(row.line)});
        }
    }

    // Every statement row that covers an address, whatever else shares it.
    void addStarts(const std::vector<Row>& rows, const char* compDir) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            if (row.end || row.line <= 0 || !row.file || row.address > UINT32_MAX) continue;
            size_t next = i + 1;
            while (next < rows.size() && rows[next].address <= row.address && !rows[next].end) ++next;
            // An end of sequence at the row's own address: it covers nothing.
            if (next == rows.size() || rows[next].address <= row.address) continue;
            info_.starts_.push_back(StatementStart{static_cast<uint32_t>(row.address),
                                                   fileIndex(absolute(row.file, compDir)),
                                                   static_cast<uint32_t>(row.line)});
        }
    }

    // A line that no statement row names (a closing brace whose return the
    // compiler folded into other code) still runs: it starts where each of
    // its ranges does.
    void addLinesWithoutStatements() {
        // Looks at file and line over the whole image, so a line that has a statement in one unit
        // gets no extra starts from its ranges in another.
        std::set<std::pair<uint32_t, uint32_t>> stated;
        for (const StatementStart& start : info_.starts_) stated.emplace(start.file, start.line);
        for (const LineRange& range : info_.ranges_)
            if (!stated.contains({range.file, range.line}))
                info_.starts_.push_back(StatementStart{range.begin, range.file, range.line});
    }

    // Descends into namespaces, classes and structures, but not into functions, so nested entries
    // of a function are not visited.
    void readFunctions(Dwarf_Die& parent, const char* compDir) {
        Dwarf_Die child;
        if (dwarf_child(&parent, &child) != 0) return;
        do {
            const int tag = dwarf_tag(&child);
            if (tag == DW_TAG_subprogram) addFunction(child, compDir);
            if (tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type)
                readFunctions(child, compDir);
        } while (dwarf_siblingof(&child, &child) == 0);
    }

    void addFunction(Dwarf_Die& die, const char* compDir) {
        Dwarf_Addr low = 0, high = 0;
        // Declarations and functions that were only ever inlined have no code address and drop out
        // here. high is the first address after the function.
        if (dwarf_lowpc(&die, &low) != 0 || dwarf_highpc(&die, &high) != 0 || high <= low || high > UINT32_MAX)
            return;
        Dwarf_Attribute attribute;
        // The integrating lookup follows references to the declaration or abstract instance, where
        // the name of a method defined outside its class is kept. The MIPS attribute is the older
        // spelling of the same thing.
        const char* linkage = dwarf_formstring(dwarf_attr_integrate(&die, DW_AT_linkage_name, &attribute));
        if (!linkage) linkage = dwarf_formstring(dwarf_attr_integrate(&die, DW_AT_MIPS_linkage_name, &attribute));
        const char* plain = dwarf_formstring(dwarf_attr_integrate(&die, DW_AT_name, &attribute));
        if (!linkage && !plain) return;
        const std::string name = linkage ? linkage : plain;
        const char* declFile = dwarf_decl_file(&die);
        int declLine = 0;
        dwarf_decl_line(&die, &declLine);
        // UINT32_MAX stands for no known file. It is no index into files_, and isProjectFile()
        // would throw on it, so users must test for it first.
        DebugFunction function{name, demangle(name), static_cast<uint32_t>(low), static_cast<uint32_t>(high),
                               UINT32_MAX, static_cast<uint32_t>(std::max(declLine, 0))};
        if (declFile) function.file = fileIndex(absolute(declFile, compDir));
        info_.functions_.push_back(std::move(function));
    }

    void readMappingSymbols(int fd) {
        // libelf requires this call before elf_begin.
        elf_version(EV_CURRENT);
        Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
        if (!elf) throw DebugInfoError(path_ + ": " + elf_errmsg(-1));
        Elf_Scn* section = nullptr;
        while ((section = elf_nextscn(elf, section))) {
            GElf_Shdr header;
            if (!gelf_getshdr(section, &header) || header.sh_type != SHT_SYMTAB || header.sh_entsize == 0) continue;
            Elf_Data* data = elf_getdata(section, nullptr);
            if (!data) continue;
            for (size_t i = 0; i < header.sh_size / header.sh_entsize; ++i) {
                GElf_Sym symbol;
                if (!gelf_getsym(data, static_cast<int>(i), &symbol)) continue;
                const char* name = elf_strptr(elf, header.sh_link, symbol.st_name);
                // Accepts "$a" and "$a.12" but not "$abc": after the letter the name must end or
                // go on with a dot.
                if (!name || name[0] != '$' || !name[1] || (name[2] && name[2] != '.')) continue;
                const auto address = static_cast<uint32_t>(symbol.st_value);
                switch (name[1]) {
                case 'a': info_.mappings_.push_back({address, DebugInfo::Content::Arm}); break;
                case 't': info_.mappings_.push_back({address, DebugInfo::Content::Thumb}); break;
                case 'd': info_.mappings_.push_back({address, DebugInfo::Content::Data}); break;
                default: break;
                }
            }
        }
        elf_end(elf);
    }

    // Sorted; overlaps (code the linker dropped, left at address 0) cut
    // short; neighbours on one line joined.
    static void tidy(std::vector<LineRange>& ranges) {
        std::sort(ranges.begin(), ranges.end(), [](const LineRange& a, const LineRange& b) { return a.begin < b.begin; });
        std::vector<LineRange> kept;
        for (LineRange range : ranges) {
            // The ranges are sorted, so comparing with the last kept one is enough. After [0x0,
            // 0x10), a range [0x8, 0x20) is left out entirely, and 0x10 to 0x20 has no line unless
            // another range gives it one.
            if (!kept.empty() && range.begin < kept.back().end) continue;
            // [0x100, 0x104) and [0x104, 0x10c) of one file and line become [0x100, 0x10c). A gap
            // between them prevents the join.
            if (!kept.empty() && kept.back().end == range.begin && kept.back().file == range.file &&
                kept.back().line == range.line) {
                kept.back().end = range.end;
                continue;
            }
            kept.push_back(range);
        }
        ranges = std::move(kept);
    }

    // The order matters: the extra starts are made from the tidied ranges, so they come after
    // tidy() and before the starts are sorted and cleared of duplicates.
    void finish() {
        tidy(info_.ranges_);
        tidy(info_.statements_);
        addLinesWithoutStatements();
        std::sort(info_.starts_.begin(), info_.starts_.end());
        info_.starts_.erase(std::unique(info_.starts_.begin(), info_.starts_.end()), info_.starts_.end());
        std::sort(info_.functions_.begin(), info_.functions_.end(),
                  [](const DebugFunction& a, const DebugFunction& b) { return a.low < b.low; });
        // Stable, so of several symbols at one address the one read last stays last, and that is
        // the one contentAt() picks.
        std::stable_sort(info_.mappings_.begin(), info_.mappings_.end(),
                         [](const auto& a, const auto& b) { return a.address < b.address; });
        // Runs when all unit directories are known, since a later unit can still widen one.
        // project_ gets one entry for each file, at the same index.
        for (const std::string& file : info_.files_)
            info_.project_.push_back(info_.projectDirectories_.contains(file));
    }

    DebugInfo& info_;
    const std::string& path_;
    // Storage that dwarf_attr fills and returns a pointer to; each use overwrites the one before.
    Dwarf_Attribute attribute_{};
    std::map<std::string, uint32_t> fileIds_;
};

DebugInfo DebugInfo::fromFile(const std::string& path) {
    DebugInfo info;
    DebugInfoReader(info, path).read();
    return info;
}

// Finds the last range that begins at or before the address, then checks its end. With [0x100,
// 0x104) and [0x110, 0x114), 0x106 lands on the first, is past its end and gives null.
const LineRange* DebugInfo::rangeAt(uint32_t address) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                               [](uint32_t a, const LineRange& r) { return a < r.begin; });
    if (it == ranges_.begin()) return nullptr;
    --it;
    return address < it->end ? &*it : nullptr;
}

// A mapping symbol holds until the next one: with Arm at 0x100 and Data at 0x120, 0x11c is Arm and
// 0x124 is Data. Addresses before the first symbol count as Arm.
DebugInfo::Content DebugInfo::contentAt(uint32_t address) const {
    auto it = std::upper_bound(mappings_.begin(), mappings_.end(), address,
                               [](uint32_t a, const Mapping& m) { return a < m.address; });
    if (it == mappings_.begin()) return Content::Arm;
    return std::prev(it)->content;
}

}  // namespace vostrel::emu::coverage
