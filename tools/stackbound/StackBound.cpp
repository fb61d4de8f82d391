/*
 * Bounds the stack of the reset entry and of each exception handler by joining the frames of
 * single functions into a call graph and taking its deepest chain. analyse checks the annotations,
 * finds the stack blocks by their symbols, and passes one CallGraph first to resetBounds and then
 * to handlerBounds, so both share the walked frames and explored functions. For each callee or
 * handler, explore has to add everything reachable before boundOf asks for the chain. What
 * prevents a bound is thrown as BoundError and becomes the error text of the entry concerned, so
 * the other entries still get their result.
 */
#include "StackBound.h"

#include <algorithm>
#include <map>

#include "ArmInstruction.h"
#include "DeepestChain.h"
#include "FrameWalk.h"

namespace vostrel::stack {
namespace {

// Why one entry has no bound. resetBounds and handlerBounds catch it and store its message in
// EntryBound::error, so it does not leave analyse.
class BoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The stack's memory from base up to limit. The stack grows down, so limit is the value the stack
// pointer starts with, and limit - base is the size.
struct StackBlock {
    std::string name;
    uint32_t base = 0;
    uint32_t limit = 0;
};

// The deepest use found so far, with the links that lead to it. The sum has 64 bits so that adding
// frames cannot wrap to a small bound; boundBytes refuses what 32 bits cannot hold.
struct Best {
    uint64_t bytes = 0;
    std::vector<Link> chain;
};

// Makes best the chain through below, called depth bytes down in best's
// first function, when that goes deeper (on a tie, when best is still its
// first function alone).
void takeDeeper(Best& best, uint32_t depth, const Best& below) {
    const uint64_t total = depth + below.bytes;
    // With 24 bytes of its own and a callee of 100 bytes called at depth 8, the total is 108 and
    // the head's frame becomes 8, not 24. A callee of 0 bytes called at depth 24 ties and still
    // joins the chain, but a later tie does not replace it.
    if (total < best.bytes || (total == best.bytes && best.chain.size() > 1)) return;
    Link head = best.chain.front();
    head.frame = depth;
    best.bytes = total;
    best.chain = {std::move(head)};
    best.chain.insert(best.chain.end(), below.chain.begin(), below.chain.end());
}

class CallGraph {
public:
    CallGraph(const ElfCode& code, const Annotations& notes) : code_(code), notes_(notes) {}

    // Each address is walked once and its frame kept, so stack counts only in the first call for
    // f. The reference stays valid while more functions are added, since a std::map does not move
    // its elements; resetBounds relies on this.
    const Frame& frameOf(CodeAddress f, EntryStack stack = EntryStack::Given) {
        auto it = frames_.find(f);
        if (it == frames_.end()) it = frames_.emplace(f, walkFunction(code_, f, stack)).first;
        return it->second;
    }

    // f must lie in a function, as the result of functionAt is not tested here. checkedTarget,
    // resetBounds and handlerBounds make sure of that before they pass an address on.
    const Function& function(CodeAddress f) const { return *code_.functionAt(f.address); }

    // The callees of one function on one stack, indirect ones resolved by
    // the annotations.
    std::vector<Edge> edges(const Frame& frame, uint32_t stack) {
        const Function& self = function(frame.entry);
        std::vector<Edge> out;
        for (const auto& site : frame.calls) {
            // A frame can have calls on several stacks. explore asks for those on the entry stack,
            // resetBounds for those on one loaded limit at a time.
            if (site.stack != stack) continue;
            if (site.target) {
                out.push_back({site.depth, checkedTarget(self, site.site, *site.target)});
                continue;
            }
            // Annotations go by function, not by call site: with two unresolved sites and two
            // named targets, each site gets both, which makes four edges.
            auto named = notes_.calls.find(self.name);
            if (named == notes_.calls.end())
                throw BoundError(placeIn(self, site.site) + ": an indirect " +
                                 (site.kind == CallSite::Kind::Call ? "call" : "jump") +
                                 " that the code does not resolve; name its targets in the annotation file: calls " +
                                 self.name + " TARGET...");
            for (const auto& name : named->second) {
                // Not tested for null: checkAnnotations has already refused a target that
                // functionNamed does not find.
                const Function* target = code_.functionNamed(name);
                out.push_back({site.depth, CodeAddress{target->address, target->thumb}});
            }
        }
        return out;
    }

    // Checks every function reachable from `from` and adds them to the
    // graph, all or, when one has no bound, none: a later entry that meets
    // the same function must meet its error too.
    void explore(CodeAddress from) {
        std::map<CodeAddress, CallNode> found;
        std::vector<CodeAddress> todo{from};
        while (!todo.empty()) {
            const CodeAddress f = todo.back();
            todo.pop_back();
            // Also ends the walk on recursion: a function that calls itself is put on the list
            // again, but is in found by then.
            if (chains_.has(f) || found.count(f)) continue;
            const Frame& frame = frameOf(f);
            if (!frame.error.empty()) throw BoundError(frame.error);
            for (const auto& [stack, bytes] : frame.deepest)
                if (stack != kEntryStack)
                    throw BoundError(function(f).readable + ": loads the stack pointer; only the reset entry may");
            const Function& self = function(f);
            // No record for the entry stack means that the function itself uses 0 bytes of it.
            const auto local = frame.deepest.find(kEntryStack);
            const auto depth = notes_.recursion.find(self.name);
            CallNode& node = found[f] = {local == frame.deepest.end() ? 0 : local->second, edges(frame, kEntryStack),
                                         depth == notes_.recursion.end() ? 0 : depth->second, nameAt(f), self.name};
            for (const auto& e : node.callees) todo.push_back(e.target);
        }
        // Reached only when nothing above has thrown. If main calls a and b, and b has no bound,
        // none of the three is added, and a handler that calls a later explores it afresh.
        for (auto& [f, node] : found) chains_.add(f, std::move(node));
    }

    // The deepest chain from f, where an entry's chain starts.
    Best boundOf(CodeAddress f) {
        // Needs explore(f) to have succeeded. A ChainError is passed on as BoundError, the one
        // type the callers catch.
        Chain chain;
        try {
            chain = chains_.from(f);
        } catch (const ChainError& error) {
            throw BoundError(error.what());
        }
        Best best{chain.bytes, {}};
        for (const auto& step : chain.steps)
            best.chain.push_back(
                Link{nameAt(step.function), function(step.function).name, step.function.address, step.frame,
                     aliasesAt(step.function)});
        return best;
    }

private:
    std::string nameAt(CodeAddress f) const {
        const Function& self = function(f);
        return f.address == self.address ? self.readable : offsetIn(self, f.address);
    }

    // Aliases are names of the function's start, so an address further inside has none.
    std::vector<std::string> aliasesAt(CodeAddress f) const {
        const Function& self = function(f);
        return f.address == self.address ? self.aliases : std::vector<std::string>{};
    }

    CodeAddress checkedTarget(const Function& self, uint32_t site, CodeAddress target) const {
        // A transfer into the middle of a function (libgcc's division
        // routines share their code) is walked from where it lands.
        const Function* f = code_.functionAt(target.address);
        if (!f) throw BoundError(placeIn(self, site) + ": transfers to " + hex32(target.address) + ", outside every function");
        // The walk decodes by the state in the target, so one that differs from the function's own
        // would read its bytes as the wrong instructions.
        if (f->thumb != target.thumb)
            throw BoundError(placeIn(self, site) + ": enters " + f->readable + " in " + (target.thumb ? "Thumb" : "ARM") +
                             " state");
        return target;
    }

    // Both are references, so the image and the annotations must outlive the graph.
    const ElfCode& code_;
    const Annotations& notes_;
    std::map<CodeAddress, Frame> frames_;
    DeepestChains chains_;
};

// The bytes of an entry's chain as a bound of the 32-bit machine's stack.
uint32_t boundBytes(const Best& best) {
    if (best.bytes > UINT32_MAX) throw BoundError("needs more than 4 GiB of stack: " + chainText(best.chain));
    return static_cast<uint32_t>(best.bytes);
}

std::vector<StackBlock> stackBlocks(const ElfCode& code) {
    std::vector<StackBlock> out;
    for (const auto& [name, symbol] : {std::pair{"system", "CSTACK"}, {"IRQ", "IRQ_STACK"}, {"FIQ", "FIQ_STACK"}}) {
        auto base = code.symbol(std::string(symbol) + "$$Base");
        auto limit = code.symbol(std::string(symbol) + "$$Limit");
        // A block that lacks a symbol or ends below its base is left out, which also keeps limit -
        // base from wrapping.
        if (base && limit && *limit >= *base) out.push_back({name, *base, *limit});
    }
    return out;
}

const StackBlock* blockNamed(const std::vector<StackBlock>& blocks, const std::string& name) {
    for (const auto& b : blocks)
        if (b.name == name) return &b;
    return nullptr;
}

// Annotations for code an image does not link are left alone (one file
// serves every image of a frame); a target must exist where its caller does.
void checkAnnotations(const ElfCode& code, const Annotations& notes) {
    for (const auto& [f, targets] : notes.calls) {
        if (!code.functionNamed(f)) continue;
        for (const auto& t : targets)
            if (!code.functionNamed(t))
                throw AnnotationError(notes.origin.at(f) + ": names " + t + " as a target, which is no function of " +
                                      code.path());
    }
}

// The reset entry: stacks are whatever it loads into the stack pointer.
void resetBounds(CallGraph& graph, const ElfCode& code, const std::vector<StackBlock>& blocks, Analysis& out) {
    const CodeAddress entry{code.entry(), code.entryThumb()};
    const Function* fn = code.functionAt(entry.address);
    // What the reset entries share. It is copied for each stack, and is itself reported when the
    // entry fails before its stacks can be told apart.
    EntryBound base;
    base.entry = "reset";
    base.handler = fn ? fn->readable : hex32(entry.address);
    base.stack = "system";
    if (const StackBlock* sys = blockNamed(blocks, "system")) base.size = sys->limit - sys->base;
    try {
        if (!fn) throw BoundError("the entry point " + hex32(entry.address) + " is in no function");
        const Frame& frame = graph.frameOf(entry, EntryStack::NotSet);
        if (!frame.error.empty()) throw BoundError(frame.error);
        if (frame.deepest.empty()) throw BoundError("the reset entry never sets a stack pointer");
        // The key is the value loaded into the stack pointer, so each stack the reset code runs on
        // gets an entry of its own.
        for (const auto& [limit, own] : frame.deepest) {
            // Stacks the reset entry only sets up are the handlers' to report.
            const uint32_t stack = limit;
            const bool used = own > 0 || std::any_of(frame.calls.begin(), frame.calls.end(),
                                                     [stack](const CallSite& c) { return c.stack == stack; });
            if (!used) continue;
            EntryBound e = base;
            const StackBlock* block = nullptr;
            // The loaded value must equal a block's limit exactly; an address inside the block
            // does not count.
            for (const auto& b : blocks)
                if (b.limit == limit) block = &b;
            if (!block) {
                e.error = "loads the stack pointer with " + hex32(limit) + ", the limit of no stack of the image";
                out.entries.push_back(e);
                continue;
            }
            e.stack = block->name;
            e.size = block->limit - block->base;
            try {
                // Starts from the reset function alone at its own deepest point; each callee then
                // replaces that if it reaches at least as deep.
                Best best{own, {Link{fn->readable, fn->name, fn->address, own, fn->aliases}}};
                for (const auto& edge : graph.edges(frame, limit)) {
                    graph.explore(edge.target);
                    takeDeeper(best, edge.depth, graph.boundOf(edge.target));
                }
                // Comes before the move below, because the error text of boundBytes needs the
                // chain.
                e.bound = boundBytes(best);
                e.chain = std::move(best.chain);
            } catch (const BoundError& error) {
                e.error = error.what();
            }
            out.entries.push_back(std::move(e));
        }
    } catch (const BoundError& error) {
        base.error = error.what();
        out.entries.push_back(std::move(base));
    }
}

// Where the exception vector at `at` leads: B, or LDR pc, [pc, #offset]
// through its literal; nullopt for anything else.
std::optional<uint32_t> vectorTarget(const ElfCode& code, uint32_t at, uint32_t word) {
    const arm::Instruction in = arm::decodeArm(word);
    // 0xE is the condition "always". Under any other the branch might not be taken, and the vector
    // would have no single target.
    if (in.condition != 0xE) return std::nullopt;
    // In ARM state the program counter reads as the instruction's address plus 8: a branch at 0x18
    // with offset 0x100 leads to 0x120. A negative offset works through unsigned wrap-around, so
    // -8 leads back to the vector itself.
    if (in.kind == arm::Class::Branch && !in.link) return at + 8 + static_cast<uint32_t>(in.offset);
    const bool literal = in.kind == arm::Class::SingleTransfer && in.load && in.width == 4 && in.rd == 15 &&
                         in.rn == 15 && in.preIndexed && !in.writeBack && !in.operand.isRegister();
    if (!literal) return std::nullopt;
    const uint32_t offset = in.operand.immediate;
    // The literal holds the handler's address. LDR pc, [pc, #0x18] at 0x18 reads the word at 0x18
    // + 8 + 0x18 = 0x38.
    return code.readOnly(in.up ? at + 8 + offset : at + 8 - offset, 4);
}

void handlerBounds(CallGraph& graph, const ElfCode& code, const std::vector<StackBlock>& blocks, Analysis& out) {
    const auto vector = code.symbol("__vector");
    if (!vector) return;
    struct Slot {
        unsigned index;
        const char* entry;
        const char* stack;
    };
    // Index 0 is the reset vector, whose work resetBounds covers, and 5 is reserved by the
    // architecture. A vector is 4 bytes, so IRQ at index 6 is 0x18 above the table's start.
    static constexpr Slot kSlots[] = {{1, "undefined instruction", "none"}, {2, "software interrupt", "none"},
                                      {3, "prefetch abort", "none"},        {4, "data abort", "none"},
                                      {6, "IRQ", "IRQ"},                    {7, "FIQ", "FIQ"}};
    for (const auto& slot : kSlots) {
        EntryBound e;
        e.entry = slot.entry;
        e.stack = slot.stack;
        // "none" names no block, so the size stays 0 and such a handler fits only if it uses no
        // stack at all.
        if (const StackBlock* b = blockNamed(blocks, slot.stack)) e.size = b->limit - b->base;
        const uint32_t at = *vector + 4 * slot.index;
        const auto word = code.readOnly(at, 4);
        // A zero word is taken as an empty slot and gets no entry. A word that cannot be read is
        // not skipped: it is reported below with "?" as its handler.
        if (word && *word == 0) continue;
        const std::optional<uint32_t> target = word ? vectorTarget(code, at, *word) : std::nullopt;
        const Function* fn = target ? code.functionAt(*target & ~1u) : nullptr;
        // Bit 0 of the target marks Thumb state and is no part of the address. Unlike a call, a
        // vector must lead to a function's first instruction.
        if (!fn || fn->address != (*target & ~1u)) {
            e.handler = target ? hex32(*target) : "?";
            e.error = "the vector at " + hex32(at) + " leads to no function";
            out.entries.push_back(std::move(e));
            continue;
        }
        e.handler = fn->readable;
        try {
            if (fn->thumb) throw BoundError(fn->readable + ": a Thumb handler, but exceptions enter in ARM state");
            const CodeAddress f{fn->address, false};
            // Also refuses a handler that loads the stack pointer, itself or in a callee, since
            // its depth would then count from another stack.
            graph.explore(f);
            Best best = graph.boundOf(f);
            e.bound = boundBytes(best);
            e.chain = std::move(best.chain);
        } catch (const BoundError& error) {
            e.error = error.what();
        }
        out.entries.push_back(std::move(e));
    }
}

}  // namespace

bool Analysis::allFit() const {
    return std::all_of(entries.begin(), entries.end(), [](const EntryBound& e) { return e.fits(); });
}

std::string chainText(const std::vector<Link>& chain) {
    std::string text;
    // The separator goes before each link but the first, so an empty chain gives an empty text.
    for (const auto& link : chain) {
        if (!text.empty()) text += " > ";
        text += link.function + " " + std::to_string(link.frame);
    }
    return text;
}

Analysis analyse(const ElfCode& code, const Annotations& annotations) {
    checkAnnotations(code, annotations);
    Analysis out;
    out.image = code.path();
    const auto blocks = stackBlocks(code);
    CallGraph graph(code, annotations);
    // Has to be the first use of the graph: it walks the reset entry with no stack pointer set,
    // and frameOf would ignore that if the same address had been walked before.
    resetBounds(graph, code, blocks, out);
    handlerBounds(graph, code, blocks, out);
    return out;
}

}  // namespace vostrel::stack
