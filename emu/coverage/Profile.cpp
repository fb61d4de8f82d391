/*
 * Assigns the cost of each retired address to a function and a source line. The constructor turns
 * the ELF symbols into a sorted table of address ranges that do not overlap, then sums and ranks
 * the cost of each; writeCallgrind goes through the same counts again, split by line, and adds the
 * call edges, while summary prints the head of the ranking. functionAt joins these steps: for an
 * address in no range it returns functions_.size(), an index that stands for "(no symbol)"
 * throughout. The debug information and the counts are held by reference, so both must outlive the
 * object.
 */
#include "Profile.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "MemoryMap.h"

namespace vostrel::emu::coverage {
namespace {

// Names of one address: the source's where the debug information has it,
// else one without the leading underscores of an alias.
bool betterName(const std::string& a, const std::string& b) {
    // rfind from position 0 tests just the prefix. A plain name beats one with underscores;
    // between two of a kind the alphabetically smaller wins, so the choice does not depend on
    // symbol order.
    const bool aPlain = a.rfind("__", 0) != 0, bPlain = b.rfind("__", 0) != 0;
    return aPlain != bPlain ? aPlain : a < b;
}

constexpr const char* kNoSymbol = "(no symbol)";
constexpr const char* kNoFile = "???";

// Names in callgrind's compressed form: "(id) name" the first time, "(id)" after.
class NameIds {
public:
    // The size is read before the insertion, so ids start at 1: the first call gives "(1) main", a
    // later one "(1)". Calls must come in output order, or an id would be used before the text
    // defines it.
    std::string operator()(const std::string& name) {
        auto [it, inserted] = ids_.try_emplace(name, ids_.size() + 1);
        std::string text = "(" + std::to_string(it->second) + ")";
        return inserted ? text + " " + name : text;
    }

private:
    std::map<std::string, size_t> ids_;
};

}  // namespace

Profile::Profile(const ElfImage& image, const DebugInfo& debug, const ExecutionCounts& counts)
    : debug_(debug), counts_(counts) {
    std::map<uint32_t, std::string> debugNames;
    for (const DebugFunction& f : debug.functions()) debugNames.try_emplace(f.low, f.display);

    // Sized functions first, then labels in the gaps between them.
    std::map<uint32_t, Function> sized;
    for (const ImageSymbol& s : image.symbols()) {
        if (!s.function || s.size == 0 || !holdsCode(s.address)) continue;
        std::string name = demangle(s.name);
        if (auto d = debugNames.find(s.address); d != debugNames.end()) name = d->second;
        auto [it, inserted] = sized.try_emplace(s.address, Function{name, s.address, s.address + s.size});
        // An alias can replace the name but not the range: the first symbol at an address sets the
        // size. With a debug name there is nothing to choose, since each alias got that same name.
        if (!inserted && debugNames.find(s.address) == debugNames.end() && betterName(name, it->second.name))
            it->second.name = name;
    }
    for (auto& [low, f] : sized) {
        // The map is in address order, so checking the last range kept is enough. With 0x100 to
        // 0x200 in the table, a symbol at 0x140 is dropped and its cost goes to the outer
        // function.
        if (!functions_.empty() && functions_.back().high > f.low) continue;  // nested: the outer one holds
        functions_.push_back(f);
    }
    std::vector<Function> labels;
    for (const ImageSymbol& s : image.symbols()) {
        if ((s.function && s.size) || !holdsCode(s.address) || s.name.empty()) continue;
        if (functionAt(s.address) != functions_.size()) continue;
        // The first label at an address stays. This check and the end computed below rely on
        // image.symbols() coming in address order.
        if (!labels.empty() && labels.back().low == s.address) continue;
        labels.push_back(Function{demangle(s.name), s.address, 0});
    }
    // A label has no size, so it reaches to the next label or sized function, whichever is nearer:
    // from 0x100, with a label at 0x180 and a function at 0x140, it ends at 0x140. functions_ must
    // still hold just the sized ones here, as the labels join after the loop.
    for (size_t i = 0; i < labels.size(); ++i) {
        uint32_t end = i + 1 < labels.size() ? labels[i + 1].low : UINT32_MAX;
        auto next = std::upper_bound(functions_.begin(), functions_.end(), labels[i].low,
                                     [](uint32_t a, const Function& f) { return a < f.low; });
        if (next != functions_.end()) end = std::min(end, next->low);
        labels[i].high = end;
    }
    functions_.insert(functions_.end(), labels.begin(), labels.end());
    std::sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) { return a.low < b.low; });

    // The extra slot at the end takes the cost of addresses for which functionAt finds no
    // function.
    std::vector<Cost> self(functions_.size() + 1);
    counts_.forEachRetired([&](uint32_t address, const Cost& cost) { self[functionAt(address)] += cost; });
    for (size_t i = 0; i < self.size(); ++i) {
        if (!self[i].instructions) continue;
        byCost_.push_back(i < functions_.size() ? FunctionCost{functions_[i].name, functions_[i].low, self[i]}
                                                : FunctionCost{kNoSymbol, 0, self[i]});
    }
    std::stable_sort(byCost_.begin(), byCost_.end(), [](const FunctionCost& a, const FunctionCost& b) {
        return a.self.instructions > b.self.instructions;
    });
}

size_t Profile::functionAt(uint32_t address) const {
    // Code run through the alias at 0 is looked up at its flash address, where the symbols are:
    // 0x40 becomes kFlashBase + 0x40.
    if (inFlashAlias(address) && !inFlash(address)) address += kFlashBase;
    // The search finds the first function that starts above the address, so the one before it is
    // the sole candidate; an address at or past that one's high lies in a gap.
    auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                               [](uint32_t a, const Function& f) { return a < f.low; });
    if (it == functions_.begin()) return functions_.size();
    --it;
    return address < it->high ? static_cast<size_t>(it - functions_.begin()) : functions_.size();
}

std::string Profile::fileOf(uint32_t address, uint32_t& line) const {
    const LineRange* range = debug_.rangeAt(address);
    line = range ? range->line : 0;
    return range ? debug_.files()[range->file] : kNoFile;
}

void Profile::writeCallgrind(std::ostream& out, const std::string& command) const {
    out << "# callgrind format\nversion: 1\ncreator: vostrel-board\ncmd: " << command << "\npart: 1\n"
        << "positions: line\n"
        << "event: Ir : instructions retired, those whose condition failed included\n"
        << "event: Cycles : core clock cycles\n"
        << "event: Ex : instructions executed: those whose condition passed\n"
        << "events: Ir Cycles Ex\n"
        << "summary: " << counts_.total.instructions << ' ' << counts_.total.cycles << ' ' << counts_.total.executed
        << "\n\n";
    NameIds files, names;
    // Per function: its lines' costs (file, line), and the calls it made.
    struct Body {
        std::map<std::pair<std::string, uint32_t>, Cost> lines;
        std::vector<const CallEdge*> calls;
    };
    std::map<size_t, Body> bodies;
    counts_.forEachRetired([&](uint32_t address, const Cost& cost) {
        uint32_t line = 0;
        std::string file = fileOf(address, line);
        bodies[functionAt(address)].lines[{std::move(file), line}] += cost;
    });
    // Calls are grouped under the caller. The pointers lead into counts_.edges, which must not
    // change while this writes.
    for (const CallEdge& edge : counts_.edges) bodies[functionAt(edge.site)].calls.push_back(&edge);
    if (counts_.elsewhere.instructions) bodies[functions_.size()].lines[{kNoFile, 0}] += counts_.elsewhere;

    auto nameOf = [&](size_t f) { return f < functions_.size() ? functions_[f].name : std::string(kNoSymbol); };
    for (const auto& [f, body] : bodies) {
        // Lines are sorted by file name first, so a function's lines from one file stay together
        // and fi= is needed just where the file changes.
        const std::string home = body.lines.empty() ? std::string(kNoFile) : body.lines.begin()->first.first;
        out << "fl=" << files(home) << "\nfn=" << names(nameOf(f)) << '\n';
        std::string current = home;
        auto inFile = [&](const std::string& file) {
            if (file == current) return;
            out << "fi=" << files(file) << '\n';
            current = file;
        };
        for (const auto& [position, cost] : body.lines) {
            inFile(position.first);
            out << position.second << ' ' << cost.instructions << ' ' << cost.cycles << ' ' << cost.executed << '\n';
        }
        for (const CallEdge* edge : body.calls) {
            uint32_t siteLine = 0, calleeLine = 0;
            const std::string siteFile = fileOf(edge->site, siteLine);
            const std::string calleeFile = fileOf(edge->callee, calleeLine);
            inFile(siteFile);
            out << "cfi=" << files(calleeFile) << "\ncfn=" << names(nameOf(functionAt(edge->callee))) << "\ncalls="
                << edge->calls << ' ' << calleeLine << '\n'
                << siteLine << ' ' << edge->inclusive.instructions << ' ' << edge->inclusive.cycles << ' '
                << edge->inclusive.executed << '\n';
        }
        out << '\n';
    }
    out << "totals: " << counts_.total.instructions << ' ' << counts_.total.cycles << ' ' << counts_.total.executed
        << '\n';
}

std::string Profile::summary(size_t count) const {
    std::string text = "profile         the functions with the most instructions:\n";
    const double total = static_cast<double>(std::max<uint64_t>(counts_.total.instructions, 1));
    for (size_t i = 0; i < std::min(count, byCost_.size()); ++i) {
        // The buffer holds just the two numbers, at most 33 characters; the name is appended to
        // the string instead, so its length does not matter.
        char line[64];
        std::snprintf(line, sizeof line, "  %5.1f %%  %12llu  ", 100.0 * static_cast<double>(byCost_[i].self.instructions) / total,
                      static_cast<unsigned long long>(byCost_[i].self.instructions));
        text += line + byCost_[i].name + "\n";
    }
    return text;
}

}  // namespace vostrel::emu::coverage
