// DeepestChain.h - the deepest call chain from a function, over a call graph
// whose every cycle goes through a function with an annotated recursion
// depth.
//
// The graph is cut into its strongly connected components (the functions
// of one recursion) and each is solved once, callees first. Inside a
// recursion the annotated functions are counted: a chain there is a row of
// stretches, each from one annotated function to the next through functions
// that cannot repeat in between, and the deepest chain with r annotated
// calls left is found for every r up to the depth. A recursion of depth D
// thus costs D times its size, never the number of its paths (which grows
// as the paths per round to the power D).
//
// Where one recursion has more than one annotated function, their depths
// are counted together: the chain may take any of them as often as the sum
// allows. That bound is never below the true one, and it is the true one
// where each round goes through every annotated function once (ping and
// pong calling each other).
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "FrameWalk.h"

namespace vostrel::stack {

// Why a function has no bound: a recursion without a depth, a chain longer
// than the analysis follows, too much work.
class ChainError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Edge {
    uint32_t depth;  // bytes on the stack when the callee starts
    CodeAddress target;
};

struct CallNode {
    uint32_t own = 0;  // the most the function uses on the stack itself
    std::vector<Edge> callees;
    unsigned recursion = 0;  // its annotated depth; 0: none given
    std::string readable;    // for messages
    std::string symbol;      // the name an annotation uses
};

struct ChainStep {
    CodeAddress function;
    uint32_t frame = 0;  // bytes it holds at the call of the next (the last: its own use)
};

struct Chain {
    uint64_t bytes = 0;
    std::vector<ChainStep> steps;
};

class DeepestChains {
public:
    static constexpr size_t kMaxChainLength = 1024;
    // Steps of the solution of one recursion (its functions and calls, times
    // its depth plus one): a few tenths of a second at most.
    static constexpr uint64_t kMaxWork = uint64_t{4} * 1000 * 1000;

    bool has(CodeAddress f) const { return nodes_.count(f) != 0; }
    // Every callee of f must be added before a chain through f is asked for.
    void add(CodeAddress f, CallNode node) { nodes_.emplace(f, std::move(node)); }

    // The deepest chain from f, f's own step first; throws ChainError.
    Chain from(CodeAddress f);

private:
    struct Component {
        std::vector<CodeAddress> members;  // callees within the component first
        uint32_t layers = 1;               // annotated calls a chain may still make, 0 to the depth
        std::vector<uint64_t> value;       // member * layers + calls left: the deepest chain's bytes
        std::string error;                 // why its functions have no bound; empty if they have one
    };
    struct Place {
        size_t component = 0;
        size_t index = 0;      // among its members
        bool counted = false;  // an annotated function of a recursion: each entry uses up a call
    };
    struct Choice {
        uint64_t bytes;
        const Edge* edge;  // the call the chain goes on with; null: it ends here
        uint32_t layer;    // the callee's calls left
    };

    void solveFrom(CodeAddress root);
    void solve(std::vector<CodeAddress> members, bool recursive);
    std::vector<uint32_t> callOrder(size_t id, std::string& cycle) const;
    std::string calleeError(size_t id) const;
    uint32_t entryLayer(const Place& p) const;
    uint64_t valueAt(const Place& p, uint32_t layer) const;
    Choice choose(CodeAddress f, uint32_t layer) const;

    std::map<CodeAddress, CallNode> nodes_;
    std::map<CodeAddress, Place> placed_;
    std::vector<Component> components_;
};

}  // namespace vostrel::stack
