#include "Board.h"

#include <algorithm>
#include <stdexcept>

#include "ioVostrel.h"

namespace vostrel::board {
namespace {

bool validWidth(unsigned width) { return width == 1 || width == 2 || width == 4; }

uint32_t widthMask(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

unsigned laneShift(uint32_t address) { return 8 * (address & 3u); }

// The lanes a narrow read at `address` takes of every value in the range.
// While the bits above those lanes are the same at both ends they are the
// same all through, and the lanes then keep the order of the whole values;
// otherwise the lanes can wrap around inside the range and nothing is said.
std::optional<ReadRange> lanesOf(ReadRange range, uint32_t address, unsigned width) {
    const unsigned shift = laneShift(address);
    const unsigned above = shift + 8 * width;
    if (above < 32 && (range.first >> above) != (range.second >> above)) return std::nullopt;
    return ReadRange{(range.first >> shift) & widthMask(width), (range.second >> shift) & widthMask(width)};
}

Gp2Bit1Script gp2Bit1Script(BoardConfig& config) {
    if (config.gp2Bit1 && !config.gp2Bit1Edges.empty())
        throw std::invalid_argument("BoardConfig: gp2Bit1 (a function) and gp2Bit1Edges are both given; give one");
    for (size_t i = 1; i < config.gp2Bit1Edges.size(); ++i)
        if (config.gp2Bit1Edges[i].first <= config.gp2Bit1Edges[i - 1].first)
            throw std::invalid_argument("BoardConfig: gp2Bit1Edges[" + std::to_string(i) + "] at cycle " +
                                        std::to_string(config.gp2Bit1Edges[i].first) +
                                        " is not later than the edge before it");
    return {std::move(config.gp2Bit1), config.gp2Bit1Initial, std::move(config.gp2Bit1Edges)};
}

}  // namespace

// Taken by value: the members are moved out of it one by one.
// cppcheck-suppress passedByValue
Board::Board(BoardConfig config)
    : power_(config.powcon1, warnings_),
      adc_(std::move(config.adc0Volts), std::move(config.adc1Volts), warnings_,
           [this](const BoardEvent& e) { dispatch(e); }),
      dac_([this](const BoardEvent& e) { dispatch(e); }),
      timers_(power_, warnings_, [this](const BoardEvent& e) { dispatch(e); }),
      uart_(power_, warnings_, [this](const BoardEvent& e) { dispatch(e); }),
      gpio_(gp2Bit1Script(config), warnings_, [this](const BoardEvent& e) { dispatch(e); }),
      unmapped_(warnings_),
      // Each block answers for the registers it has within its range; all
      // else in the window is unmapped.
      routes_{
          {T0BASE - MMR_BASE, PLLBASE - MMR_BASE - 1, &timers_},
          {PLLBASE - MMR_BASE, ADCBASE - MMR_BASE - 1, &power_},
          {ADCBASE - MMR_BASE, DACBASE - MMR_BASE - 1, &adc_},
          {DACBASE - MMR_BASE, UARTBASE - MMR_BASE - 1, &dac_},
          {UARTBASE - MMR_BASE, I2CBASE - MMR_BASE - 1, &uart_},
          {GPIOBASE - MMR_BASE, FLASHBASE - MMR_BASE - 1, &gpio_},
      } {
    refreshNextEvents();
    deferAdcResults();
}

RegisterBlock* Board::blockAt(uint32_t address) const {
    if (address < MMR_BASE) return nullptr;
    const uint32_t offset = address - MMR_BASE;
    for (const Route& route : routes_)
        if (offset >= route.first && offset <= route.last) return route.block->has(offset) ? route.block : nullptr;
    return nullptr;
}

// A narrow read returns the byte lanes it covers of the register its word
// holds, with the register's side effects all the same.
uint32_t Board::read(uint32_t address, unsigned width) {
    uint32_t result = 0;
    if (!validWidth(width) || address % width != 0) {
        result = unmapped_.badRead(address, width, now_);
    } else {
        const uint32_t word = address & ~3u;
        if (RegisterBlock* block = blockAt(word)) {
            result = (block->read(word - MMR_BASE, now_) >> laneShift(address)) & widthMask(width);
            refreshNextEventOf(block);
        } else {
            result = unmapped_.read(address, width, now_);
        }
    }
    observe(address, width, false, result);
    return result;
}

// A narrow write replaces the byte lanes it covers; the register's other
// bits are taken as a read would show them, and the register then acts on
// the whole value (so a byte written to COMTX sends that byte).
void Board::write(uint32_t address, unsigned width, uint32_t value) {
    if (!validWidth(width) || address % width != 0) {
        unmapped_.badWrite(address, width, now_);
    } else {
        const uint32_t word = address & ~3u;
        value &= widthMask(width);
        if (RegisterBlock* block = blockAt(word)) {
            const uint32_t offset = word - MMR_BASE;
            const uint32_t lanes = widthMask(width) << laneShift(address);
            const uint32_t merged =
                width == 4 ? value : (block->peek(offset, now_) & ~lanes) | (value << laneShift(address));
            block->write(offset, merged, now_);
            refreshNextEventOf(block);
            if (block == &timers_) deferAdcResults();  // the captures' sources may have changed
        } else {
            unmapped_.write(address, width, value, now_);
        }
    }
    observe(address, width, true, value);
}

uint32_t Board::peek(uint32_t address) const {
    const uint32_t word = address & ~3u;
    RegisterBlock* block = blockAt(word);
    return block ? block->peek(word - MMR_BASE, now_) >> laneShift(address) : 0;
}

// A register that cannot change before `until` reads all through the span
// what it reads now; one that moves with time has its block bound it.
std::optional<ReadRange> Board::readRange(uint32_t address, unsigned width, Cycles from, Cycles until) const {
    if (!validWidth(width) || address % width != 0 || from < now_ || until < from) return std::nullopt;
    const uint32_t word = address & ~3u;
    const RegisterBlock* block = blockAt(word);
    if (!block) return std::nullopt;  // an unmapped read warns
    const uint32_t offset = word - MMR_BASE;
    if (!block->readChangesNothing(offset, now_)) return std::nullopt;
    const Cycles next = nextChangeOf(word);
    if (next == kNever || next > until) {
        const uint32_t value = block->peek(offset, now_);
        return lanesOf({value, value}, address, width);
    }
    const std::optional<ReadRange> range = block->rangeOver(offset, from, until);
    return range ? lanesOf(*range, address, width) : std::nullopt;
}

Cycles Board::nextChangeOf(uint32_t address) const {
    const uint32_t word = address & ~3u;
    RegisterBlock* block = blockAt(word);
    if (!block) return kNever;
    Cycles next;
    const uint32_t offset = word - MMR_BASE;
    // A capture can follow any event inside the board.
    if (offset == Z_T0CAP || offset == Z_T3CAP)
        next = timers_.captureEnabled(offset == Z_T0CAP ? 0 : 3) ? nextEvent_ : kNever;
    else
        next = block->nextChangeOf(offset, now_);
    return next == kNever ? kNever : std::max(next, later(now_, 1));
}

void Board::advanceTo(Cycles t) {
    if (advancing_) {
        warnings_.once("advance:nested", "advanceTo called from inside a board callback; ignored (reported once)");
        return;
    }
    if (t == kNever) {
        warnings_.once("advance:never", "cycle " + std::to_string(now_) +
                                            ": advanceTo(kNever) is no time to move to; ignored (reported once)");
        return;
    }
    if (t < now_) {
        warnings_.once("advance:back", "cycle " + std::to_string(now_) + ": advanceTo(" + std::to_string(t) +
                                           ") would go back in time; ignored (reported once)");
        return;
    }
    if (t < nextEvent_) {
        now_ = t;
        return;
    }
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{advancing_};
    advancing_ = true;
    // Events in time order; at one instant the UART, then the ADCs, then the
    // input pin. Callbacks run with now() at their event's time. A timer
    // underflow that a capture selects only matters when one is due before
    // the next other event: without one, the timers have nothing to do.
    for (;;) {
        const Cycles next = std::min({next_.uart, next_.adc, next_.gpio});
        const Cycles horizon = std::min(t, next);
        if (next_.timers <= horizon) {
            timers_.captureUnderflowsUpTo(horizon);
            next_.timers = timers_.nextEvent();
        }
        if (next > t) break;
        now_ = next;
        if (next_.uart == next) {
            uart_.fire(next);
            next_.uart = uart_.nextEvent();
        }
        if (next_.adc == next) {
            adc_.fire(next);
            next_.adc = adc_.nextEvent();
        }
        if (next_.gpio == next) {
            gpio_.fire(next);
            next_.gpio = gpio_.nextEvent();
        }
    }
    now_ = t;
    nextEvent_ = next_.earliest();
}

void Board::uartReceive(uint8_t byte, Cycles when, UartRx rx) {
    if (when < now_)
        warnings_.once("uart:past", "cycle " + std::to_string(now_) + ": a character given for cycle " +
                                        std::to_string(when) + " arrives now instead (reported once)");
    uart_.receive(byte, when, now_, rx);
    refreshNextEventOf(&uart_);
}

void Board::setPowcon1(uint32_t value) {
    timers_.rebaseAll(now_);
    power_.setPowcon1(value);
    refreshNextEvents();
}

const char* Board::registerNameForAccess(uint32_t address, bool write) const {
    const uint32_t word = address & ~3u;
    if (word == MMR_BASE + Z_COMTX) return uart_.divisorAccess() ? "COMDIV0" : (write ? "COMTX" : "COMRX");
    if (word == MMR_BASE + Z_COMIEN0) return uart_.divisorAccess() ? "COMDIV1" : "COMIEN0";
    return registerName(word);
}

// Observers hear of an event before the captures it causes.
void Board::dispatch(const BoardEvent& event) {
    if (eventObserver_) eventObserver_(event);
    if (event.kind == EventKind::UartSent && uartSink_) uartSink_(static_cast<uint8_t>(event.value), event.time);
    timers_.onEvent(event);
}

void Board::setGp2Bit1(std::function<bool(double seconds)> level, bool initial,
                       std::vector<std::pair<Cycles, bool>> edges) {
    BoardConfig script;
    script.gp2Bit1 = std::move(level);
    script.gp2Bit1Initial = initial;
    script.gp2Bit1Edges = std::move(edges);
    gpio_.rescript(gp2Bit1Script(script), now_);
    refreshNextEventOf(&gpio_);
}

void Board::deferAdcResults() { adc_.setDeferred(!eventObserver_ && !timers_.capturesAdcResults()); }

void Board::refreshNextEvents() {
    next_ = {uart_.nextEvent(), adc_.nextEvent(), gpio_.nextEvent(), timers_.nextEvent()};
    nextEvent_ = next_.earliest();
}

// An access changes the next event of its own block only; the clock
// divider (in the power block) changes the UART's and the timers' pace.
void Board::refreshNextEventOf(const RegisterBlock* block) {
    if (block == &uart_) next_.uart = uart_.nextEvent();
    else if (block == &adc_) next_.adc = adc_.nextEvent();
    else if (block == &gpio_) next_.gpio = gpio_.nextEvent();
    else if (block == &timers_) next_.timers = timers_.nextEvent();
    else if (block == &power_) return refreshNextEvents();
    else return;
    nextEvent_ = next_.earliest();
}

void Board::observe(uint32_t address, unsigned width, bool write, uint32_t value) {
    if (accessObserver_) accessObserver_({now_, address, width, write, value});
}

}  // namespace vostrel::board
