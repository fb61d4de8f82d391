#include "DeepestChain.h"

#include <algorithm>
#include <set>

namespace vostrel::stack {
namespace {

// Sums stop here, far above any stack of the chip: a chain's bytes never
// wrap round, however deep the recursion and large the frames.
constexpr uint64_t kCeiling = uint64_t{1} << 40;

uint64_t plus(uint64_t a, uint64_t b) { return std::min(a + b, kCeiling); }

}  // namespace

Chain DeepestChains::from(CodeAddress f) {
    solveFrom(f);
    const Place& start = placed_.at(f);
    if (const std::string& error = components_[start.component].error; !error.empty()) throw ChainError(error);
    uint32_t layer = entryLayer(start);
    Chain chain{valueAt(start, layer), {}};
    for (CodeAddress at = f;;) {
        if (chain.steps.size() == kMaxChainLength)
            throw ChainError("a call chain of more than " + std::to_string(kMaxChainLength) + " functions (at " +
                             nodes_.at(at).readable + "), more than the analysis follows");
        const Choice next = choose(at, layer);
        chain.steps.push_back({at, next.edge ? next.edge->depth : nodes_.at(at).own});
        if (!next.edge) break;
        at = next.edge->target;
        layer = next.layer;
    }
    return chain;
}

// Tarjan's method over the functions not yet solved: each component comes
// out after every component it calls, and is solved there. Its walk keeps
// its path in a vector, not on the tool's own stack: a path may be as long
// as the flash has functions.
void DeepestChains::solveFrom(CodeAddress root) {
    if (placed_.count(root)) return;
    std::map<CodeAddress, size_t> index;
    std::map<CodeAddress, size_t> low;
    std::vector<CodeAddress> stack;
    std::set<CodeAddress> onStack;
    struct Visit {
        CodeAddress v;
        size_t next = 0;  // v's callee to follow next
    };
    std::vector<Visit> path;
    size_t counter = 0;
    const auto enter = [&](CodeAddress v) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        onStack.insert(v);
        path.push_back({v});
    };
    enter(root);
    while (!path.empty()) {
        const CodeAddress v = path.back().v;
        const auto& callees = nodes_.at(v).callees;
        if (path.back().next < callees.size()) {
            const CodeAddress w = callees[path.back().next++].target;
            if (placed_.count(w)) continue;
            if (!index.count(w)) enter(w);
            else if (onStack.count(w)) low[v] = std::min(low[v], index[w]);
            continue;
        }
        path.pop_back();
        if (!path.empty()) low[path.back().v] = std::min(low[path.back().v], low[v]);
        if (low[v] != index[v]) continue;
        std::vector<CodeAddress> members;
        CodeAddress w;
        do {
            w = stack.back();
            stack.pop_back();
            onStack.erase(w);
            members.push_back(w);
        } while (!(w == v));
        std::reverse(members.begin(), members.end());  // where the walk came in first
        const bool recursive = members.size() > 1 || std::any_of(callees.begin(), callees.end(),
                                                                 [&v](const Edge& e) { return e.target == v; });
        solve(std::move(members), recursive);
    }
}

void DeepestChains::solve(std::vector<CodeAddress> members, bool recursive) {
    const size_t id = components_.size();
    components_.emplace_back();
    Component& c = components_.back();
    uint64_t depths = 0;
    uint64_t calls = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        const CallNode& node = nodes_.at(members[i]);
        const bool counted = recursive && node.recursion > 0;
        placed_[members[i]] = {id, i, counted};
        if (counted) depths += node.recursion;
        calls += node.callees.size();
    }
    c.members = std::move(members);
    if (c.error = calleeError(id); !c.error.empty()) return;
    std::string cycle;
    const std::vector<uint32_t> order = callOrder(id, cycle);
    if (!cycle.empty()) {
        c.error = cycle;
        return;
    }
    const uint64_t work = (c.members.size() + calls) * (depths + 1);
    if (work > kMaxWork) {
        c.error = "the recursion through " + nodes_.at(c.members.front()).readable + " (" +
                  std::to_string(c.members.size()) + " functions, their depths adding up to " + std::to_string(depths) +
                  ") is more than the analysis follows: " + std::to_string(work) + " steps, at most " +
                  std::to_string(kMaxWork);
        return;
    }
    c.layers = static_cast<uint32_t>(depths + 1);
    c.value.assign(c.members.size() * c.layers, 0);
    for (uint32_t layer = 0; layer < c.layers; ++layer)
        for (const uint32_t i : order) c.value[i * c.layers + layer] = choose(c.members[i], layer).bytes;
}

// A component that calls one without a bound has none either.
std::string DeepestChains::calleeError(size_t id) const {
    for (const CodeAddress& f : components_[id].members)
        for (const Edge& e : nodes_.at(f).callees)
            if (const size_t other = placed_.at(e.target).component; other != id && !components_[other].error.empty())
                return components_[other].error;
    return {};
}

// The members in an order where each comes after every member it calls
// without using up an annotated call. Such calls going round in a circle are
// a recursion with no depth: cycle names it, and the order is empty.
std::vector<uint32_t> DeepestChains::callOrder(size_t id, std::string& cycle) const {
    const std::vector<CodeAddress>& members = components_[id].members;
    enum class Mark : uint8_t { New, OnPath, Done };
    std::vector<Mark> mark(members.size(), Mark::New);
    std::vector<uint32_t> order;
    struct Visit {
        uint32_t member;
        size_t next = 0;
    };
    std::vector<Visit> path;
    for (uint32_t start = 0; start < members.size(); ++start) {
        if (mark[start] != Mark::New) continue;
        mark[start] = Mark::OnPath;
        path.push_back({start});
        while (!path.empty()) {
            const uint32_t member = path.back().member;
            const auto& callees = nodes_.at(members[member]).callees;
            if (path.back().next == callees.size()) {
                mark[member] = Mark::Done;
                order.push_back(member);
                path.pop_back();
                continue;
            }
            const Place& callee = placed_.at(callees[path.back().next++].target);
            if (callee.component != id || callee.counted || mark[callee.index] == Mark::Done) continue;
            if (mark[callee.index] == Mark::New) {
                mark[callee.index] = Mark::OnPath;
                path.push_back({static_cast<uint32_t>(callee.index)});
                continue;
            }
            const CallNode& again = nodes_.at(members[callee.index]);
            cycle = "unbounded recursion: ";
            auto first = std::find_if(path.begin(), path.end(), [&](const Visit& v) { return v.member == callee.index; });
            for (auto it = first; it != path.end(); ++it) cycle += nodes_.at(members[it->member]).readable + " > ";
            cycle += again.readable + "; give its depth in the annotation file: recursion " + again.symbol + " DEPTH";
            return {};
        }
    }
    return order;
}

// A chain coming into a recursion from outside it: its first annotated
// function, if that is where it comes in, uses up one call.
uint32_t DeepestChains::entryLayer(const Place& p) const {
    const uint32_t top = components_[p.component].layers - 1;
    return p.counted ? top - 1 : top;
}

uint64_t DeepestChains::valueAt(const Place& p, uint32_t layer) const {
    const Component& c = components_[p.component];
    return c.value[p.index * c.layers + layer];
}

// The deepest way on from f with layer annotated calls left: f's own use,
// or the deepest of its calls. On a tie the first call that goes as deep
// is taken, so that a chain shows the callee that reaches its deepest point.
DeepestChains::Choice DeepestChains::choose(CodeAddress f, uint32_t layer) const {
    const CallNode& node = nodes_.at(f);
    const size_t component = placed_.at(f).component;
    Choice best{node.own, nullptr, 0};
    for (const Edge& e : node.callees) {
        const Place& callee = placed_.at(e.target);
        uint32_t next = layer;
        if (callee.component != component) next = entryLayer(callee);
        else if (callee.counted && layer == 0) continue;
        else if (callee.counted) next = layer - 1;
        const uint64_t total = plus(e.depth, valueAt(callee, next));
        if (total < best.bytes || (total == best.bytes && best.edge)) continue;
        best = {total, &e, next};
    }
    return best;
}

}  // namespace vostrel::stack
