/*
 * Gathers a run's counts per source file, then prints them as lcov records. Three passes over the
 * debug information (statement starts, line ranges, functions) fill one record for each wanted
 * file, and a last loop writes the records with their found and hit totals. Printing waits for the
 * passes because they can all add to the same file.
 */
#include "LcovWriter.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "InstructionEffects.h"

namespace vostrel::emu::coverage {
namespace {

// executed holds the retirements, failed conditions included, so executed minus taken is how often
// the instruction fell through.
struct BranchPair {
    uint32_t line;
    unsigned block;
    uint64_t executed, taken;
};

// functions and functionCounts run in parallel: an entry goes into both or neither. branchesOnLine
// hands out block numbers, which start again at 0 on each line.
struct FileRecord {
    std::map<uint32_t, uint64_t> lines;
    std::vector<BranchPair> branches;
    std::vector<std::pair<std::string, uint32_t>> functions;  // name, line
    std::vector<uint64_t> functionCounts;
    std::set<std::string> functionNames;
    std::map<uint32_t, unsigned> branchesOnLine;
};

}  // namespace

void writeLcov(std::ostream& out, const DebugInfo& debug, const ExecutionCounts& counts, const ReadWord& readWord,
               const LcovOptions& options) {
    std::map<uint32_t, FileRecord> records;  // by file index
    // The bounds check comes first: it also turns away UINT32_MAX, the mark of a function without
    // a file, before files() is indexed.
    auto wanted = [&](uint32_t file) { return file < debug.files().size() && (options.allFiles || debug.isProjectFile(file)); };

    // A line counts each of its statements' runs, also where inlined code
    // starts statements of other lines at the same address.
    for (const StatementStart& start : debug.statementStarts()) {
        if (!wanted(start.file) || !holdsCode(start.address)) continue;
        if (debug.contentAt(start.address) == DebugInfo::Content::Data) continue;  // a literal pool
        // Adding a count of 0 still creates the line, so code that never ran comes out as DA with
        // 0. Two statements of one line that ran 3 and 5 times give 8.
        records[start.file].lines[start.line] += counts.statementRuns(start.address);
    }
    // A conditional PC write belongs to its own line, not to the statement
    // before it: the compiler interleaves the code of neighbouring lines,
    // and of the rows it leaves, only some start a statement.
    for (const LineRange& range : debug.ranges()) {
        if (!wanted(range.file) || !holdsCode(range.begin)) continue;
        if (debug.contentAt(range.begin) != DebugInfo::Content::Arm) continue;
        FileRecord& record = records[range.file];
        for (uint32_t address = range.begin; address + 4 <= range.end; address += 4) {
            if (debug.contentAt(address) != DebugInfo::Content::Arm) continue;
            const std::optional<uint32_t> word = readWord(address);
            if (!word) continue;
            const InstructionEffects in = effectsOfArm(*word, address);
            // Conditions 0 to 0xD depend on the flags; 0xE means always, which leaves no second
            // outcome to report.
            if (!in.known || in.condition >= 0xE || !(in.branch || in.writesPc)) continue;
            record.branches.push_back(BranchPair{range.line, record.branchesOnLine[range.line]++,
                                                 counts.retired(address), counts.taken(address)});
        }
    }
    for (const DebugFunction& function : debug.functions()) {
        if (!holdsCode(function.low)) continue;
        uint32_t file = function.file, line = function.line;
        const LineRange* entry = debug.rangeAt(function.low);
        if ((file == UINT32_MAX || line == 0) && entry) file = entry->file, line = entry->line;
        if (!wanted(file) || line == 0) continue;
        FileRecord& record = records[file];
        // FNDA refers to a function by name alone, so a second one of the same name in this file
        // is left out, its count too.
        if (!record.functionNames.insert(function.name).second) continue;
        record.functions.emplace_back(function.name, line);
        record.functionCounts.push_back(counts.entries(function.low));
    }

    for (const auto& [file, record] : records) {
        out << "TN:\nSF:" << debug.files()[file] << '\n';
        unsigned hit = 0;
        for (const auto& [name, line] : record.functions) out << "FN:" << line << ',' << name << '\n';
        for (size_t i = 0; i < record.functions.size(); ++i) {
            out << "FNDA:" << record.functionCounts[i] << ',' << record.functions[i].first << '\n';
            hit += record.functionCounts[i] != 0;
        }
        out << "FNF:" << record.functions.size() << "\nFNH:" << hit << '\n';
        hit = 0;
        for (const BranchPair& pair : record.branches) {
            const uint64_t outcomes[2] = {pair.taken, pair.executed - pair.taken};
            for (unsigned branch = 0; branch < 2; ++branch) {
                out << "BRDA:" << pair.line << ',' << pair.block << ',' << branch << ',';
                if (pair.executed) out << outcomes[branch];
                else out << '-';  // the instruction never ran
                out << '\n';
                // Each direction counts by itself: a branch that ran 10 times and was taken 10
                // times adds 1 here but 2 to BRF.
                hit += pair.executed && outcomes[branch];
            }
        }
        out << "BRF:" << 2 * record.branches.size() << "\nBRH:" << hit << '\n';
        hit = 0;
        for (const auto& [line, count] : record.lines) {
            out << "DA:" << line << ',' << count << '\n';
            hit += count != 0;
        }
        out << "LF:" << record.lines.size() << "\nLH:" << hit << "\nend_of_record\n";
    }
}

}  // namespace vostrel::emu::coverage
