// AbstractState.h - the machine state the stack walk follows: what each
// register is known to hold, the stack slots written since entry, and the
// last comparison with a constant (which bounds a jump table's index).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace vostrel::stack {

struct Value {
    enum class Kind : uint8_t { Unknown, Const, Stack, Return };
    Kind kind = Kind::Unknown;
    uint32_t v = 0;  // Const: the value; Stack, Return: the offset added to it

    static Value unknown() { return {}; }
    static Value constant(uint32_t c) { return {Kind::Const, c}; }
    static Value stack(int32_t offset) { return {Kind::Stack, static_cast<uint32_t>(offset)}; }
    static Value returnAddress() { return {Kind::Return, 0}; }

    bool is(Kind k) const { return kind == k; }
    int32_t offset() const { return static_cast<int32_t>(v); }
    bool operator==(const Value&) const = default;
};

inline Value join(const Value& a, const Value& b) { return a == b ? a : Value::unknown(); }

// a + b and a - b where the kinds allow it: a stack address or the return
// address moved by a constant, or two constants.
inline Value add(const Value& a, const Value& b) {
    using K = Value::Kind;
    if (a.is(K::Const) && b.is(K::Const)) return Value::constant(a.v + b.v);
    if ((a.is(K::Stack) || a.is(K::Return)) && b.is(K::Const)) return {a.kind, a.v + b.v};
    if (a.is(K::Const) && (b.is(K::Stack) || b.is(K::Return))) return {b.kind, a.v + b.v};
    return Value::unknown();
}

inline Value subtract(const Value& a, const Value& b) {
    using K = Value::Kind;
    if (a.is(K::Const) && b.is(K::Const)) return Value::constant(a.v - b.v);
    if ((a.is(K::Stack) || a.is(K::Return)) && b.is(K::Const)) return {a.kind, a.v - b.v};
    return Value::unknown();
}

constexpr unsigned kSp = 13;
constexpr unsigned kLr = 14;
constexpr unsigned kPc = 15;

struct State {
    std::array<Value, 16> r{};  // r15 is never stored: the walk knows the address
    uint32_t stack = 0;         // the base of SP's stack offsets (kEntryStack or a limit)
    std::map<int32_t, Value> slots;  // word-aligned stack offsets written since entry
    int compared = -1;               // register last compared with a constant, if nothing changed since
    uint32_t comparedWith = 0;
    // The outcome of the last condition tested, while the flags stay as
    // they were: `pople {r4, lr}` then `bxle lr` run both or neither.
    int condition = -1;
    bool conditionPassed = false;

    void flagsChanged() {
        compared = -1;
        condition = -1;
    }

    // Whether a condition's outcome is known from the last one tested:
    // the same condition, or its opposite (conditions come in pairs).
    std::optional<bool> knownOutcome(uint32_t c) const {
        if (condition < 0) return std::nullopt;
        if (c == static_cast<uint32_t>(condition)) return conditionPassed;
        if (c == (static_cast<uint32_t>(condition) ^ 1u)) return !conditionPassed;
        return std::nullopt;
    }

    bool spKnown() const { return r[kSp].is(Value::Kind::Stack); }
    int32_t spOffset() const { return r[kSp].offset(); }

    // Registers and flags a call may change (the procedure call standard's
    // caller-saved set).
    void afterCall() {
        for (unsigned n : {0u, 1u, 2u, 3u, 12u, kLr}) r[n] = Value::unknown();
        flagsChanged();
    }

    // Folds other (reaching the same place with the same stack pointer) in;
    // true if this state changed.
    bool joinWith(const State& other) {
        bool changed = false;
        for (size_t i = 0; i < r.size(); ++i) {
            const Value j = join(r[i], other.r[i]);
            changed |= !(j == r[i]);
            r[i] = j;
        }
        for (auto it = slots.begin(); it != slots.end();) {
            auto o = other.slots.find(it->first);
            if (o == other.slots.end() || !(o->second == it->second)) {
                it = slots.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        if (compared != other.compared || comparedWith != other.comparedWith) {
            changed |= compared != -1;
            compared = -1;
        }
        if (condition != other.condition || conditionPassed != other.conditionPassed) {
            changed |= condition != -1;
            condition = -1;
        }
        return changed;
    }
};

}  // namespace vostrel::stack
