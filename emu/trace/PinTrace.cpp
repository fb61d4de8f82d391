#include "PinTrace.h"

#include <algorithm>
#include <stdexcept>

#include "CycleTime.h"
#include "Uart.h"

namespace vostrel::trace {
namespace {

constexpr const char* kComment =
    "1 tick = 1 ns; each edge at the nearest ns to its core clock cycle (10.24 MHz); UART pins idle high";

size_t index(UartPin pin) { return pin == UartPin::TxD ? 0 : 1; }

}  // namespace

PinTrace::PinTrace(std::ostream& out) : vcd_(out, {1, "ns"}, kComment) {
    vcd_.beginScope("pins");
    lines_[0].signal = vcd_.addWire("txd", 1, 1);
    lines_[1].signal = vcd_.addWire("rxd", 1, 1);
    lines_[2].signal = vcd_.addWire("gp2_1", 1);
    vcd_.endScope();
}

uint64_t PinTrace::nanoseconds(Cycles t) {
    if (const auto ns = nearestNanosecond(t)) return *ns;
    if (error_.empty())
        error_ = "the run reached cycle " + std::to_string(t) + ", past the " + std::to_string(kPinMaxCycles) +
                 " cycles a VCD at 1 ns can hold; the pin trace ends there";
    return UINT64_MAX;
}

// Edges of all pins before `before`, merged in time order.
void PinTrace::writeUntil(Cycles before) {
    for (;;) {
        Line* next = nullptr;
        for (Line& line : lines_)
            if (!line.held.empty() && line.held.front().at < before && (!next || line.held.front().at < next->held.front().at))
                next = &line;
        if (!next) return;
        const Edge edge = next->held.front();
        next->held.pop_front();
        vcd_.setBits(nanoseconds(edge.at), next->signal, edge.level);
    }
}

void PinTrace::uartOnPin(Cycles end, UartPin pin, const UartCharacter& c) {
    now_ = std::max(now_, end);
    Line& line = lines_[index(pin)];
    const Cycles length = frameBits(c.format) * c.bitCycles;
    const Cycles start = end >= length ? end - length : 0;
    for (const auto& [at, level] : board::frameEdges(c.format, c.data, start, c.bitCycles)) hold(line, at, level);
    line.clearFrom = end;
    // A character still to come on either UART pin begins after the end of
    // the pin's last one, and no longer ago than the longest character; the
    // start-up input's edges come as they happen.
    const Cycles reach = now_ > board::Uart::kLongestCharacterCycles ? now_ - board::Uart::kLongestCharacterCycles : 0;
    Cycles safe = now_;
    for (size_t i = 0; i < 2; ++i) safe = std::min(safe, std::max(lines_[i].clearFrom, reach));
    writeUntil(safe);
}

void PinTrace::startInput(Cycles t, bool level) {
    now_ = std::max(now_, t);
    hold(lines_[2], t, level);
}

// Should a character overlap the one before it on its pin (the format
// slowed between them), its edges still go in time order.
void PinTrace::hold(Line& line, Cycles at, bool level) {
    auto place = line.held.end();
    while (place != line.held.begin() && std::prev(place)->at > at) --place;
    line.held.insert(place, {at, level});
}

void PinTrace::finish(Cycles end) {
    writeUntil(board::kNever);
    const uint64_t last = nanoseconds(end);
    vcd_.finishAfter(last == UINT64_MAX ? kVcdMaxTicks : last, error_);
}

}  // namespace vostrel::trace
