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

// Edges at least a cycle apart, so that each is seen; and times that fit.
void checkBounce(const ContactBounce& bounce, bool function) {
    if (bounce.bounces == 0) return;
    if (function)
        throw std::invalid_argument("BoardConfig: gp2Bit1Bounce is for scripted edges; a gp2Bit1 function gives "
                                    "its own level");
    const Cycles steps = 2 * Cycles{bounce.bounces};
    if (bounce.within < steps || bounce.within > kNever / steps)
        throw std::invalid_argument("BoardConfig: gp2Bit1Bounce: " + std::to_string(bounce.bounces) +
                                    " bounces within " + std::to_string(bounce.within) + " cycles " +
                                    (bounce.within < steps ? "are closer than one cycle apart" : "are too long"));
}

// The input as the configuration gives it, checked.
Gp2Bit1Script gp2Bit1Script(BoardConfig& config) {
    checkBounce(config.gp2Bit1Bounce, bool(config.gp2Bit1));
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
      dac_(warnings_, [this](const BoardEvent& e) { dispatch(e); }),
      timers_(power_, warnings_, [this](const BoardEvent& e) { dispatch(e); }),
      uart_(power_, warnings_, [this](const BoardEvent& e) { dispatch(e); }),
      gpio_(gp2Bit1Script(config), config.gp2Bit1Bounce, warnings_, [this](const BoardEvent& e) { dispatch(e); }),
      unmapped_(warnings_),
      // The board is these blocks. At one instant, events come in this
      // order: the UART's, then the ADCs', then the input pin's.
      blocks_{&uart_, &adc_, &gpio_, &timers_, &power_, &dac_} {
    route();
    refreshNextEvents();
    deferAdcResults();
}

// Each block answers for the registers it declares; all else in the window
// is unmapped. Registers that share an address are declared one after the
// other by one block. Those blocks with events of their own join clocked_,
// in the order of blocks_.
void Board::route() {
    for (RegisterBlock* block : blocks_) {
        int clocked = -1;
        if (auto* device = dynamic_cast<ClockedDevice*>(block)) {
            clocked = static_cast<int>(clocked_.size());
            clocked_.push_back({device, device->followsOthers()});
        }
        const std::span<const RegisterInfo> registers = block->registers();
        for (size_t i = 0; i < registers.size(); ++i) {
            const size_t word = registers[i].offset / 4;
            if (word >= slots_.size()) slots_.resize(word + 1);
            Slot& slot = slots_[word];
            if (i > 0 && slot.block == block && registers[i - 1].offset == registers[i].offset) continue;
            if (slot.block)
                throw std::logic_error(std::string("Board: ") + registers[i].name + " is at an address already taken");
            slot = {block, i, clocked};
        }
    }
}

const Board::Slot* Board::slotAt(uint32_t word) const {
    if (word < MMR_BASE) return nullptr;
    const uint32_t at = (word - MMR_BASE) / 4;
    return at < slots_.size() && slots_[at].block ? &slots_[at] : nullptr;
}

// A narrow read returns the byte lanes it covers of the register its word
// holds, with the register's side effects all the same.
uint32_t Board::read(uint32_t address, unsigned width) {
    uint32_t result = 0;
    if (!validWidth(width) || address % width != 0) {
        result = unmapped_.badRead(address, width, now_);
    } else {
        const uint32_t word = address & ~3u;
        if (const Slot* slot = slotAt(word)) {
            result = (slot->block->read(slot->index, now_) >> laneShift(address)) & widthMask(width);
            refreshNextEventOf(slot->clocked);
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
        if (const Slot* slot = slotAt(word)) {
            RegisterBlock* block = slot->block;
            const uint32_t lanes = widthMask(width) << laneShift(address);
            const uint32_t merged =
                width == 4 ? value : (block->peek(slot->index, now_) & ~lanes) | (value << laneShift(address));
            block->write(slot->index, merged, now_);
            refreshNextEventOf(slot->clocked);
            if (block == &timers_) deferAdcResults();  // the captures' sources may have changed
        } else {
            unmapped_.write(address, width, value, now_);
        }
    }
    observe(address, width, true, value);
}

uint32_t Board::peek(uint32_t address) const {
    const Slot* slot = slotAt(address & ~3u);
    return slot ? slot->block->peek(slot->index, now_) >> laneShift(address) : 0;
}

// A register that cannot change before `until` reads all through the span
// what it reads now; one that moves with time has its block bound it.
std::optional<ReadRange> Board::readRange(uint32_t address, unsigned width, Cycles from, Cycles until) const {
    if (!validWidth(width) || address % width != 0 || from < now_ || until < from) return std::nullopt;
    const uint32_t word = address & ~3u;
    const Slot* slot = slotAt(word);
    if (!slot) return std::nullopt;  // an unmapped read warns
    if (!slot->block->readChangesNothing(slot->index, now_)) return std::nullopt;
    const Cycles next = nextChangeOf(word);
    if (next == kNever || next > until) {
        const uint32_t value = slot->block->peek(slot->index, now_);
        return lanesOf({value, value}, address, width);
    }
    const std::optional<ReadRange> range = slot->block->rangeOver(slot->index, from, until);
    return range ? lanesOf(*range, address, width) : std::nullopt;
}

Cycles Board::nextChangeOf(uint32_t address) const {
    const Slot* slot = slotAt(address & ~3u);
    if (!slot) return kNever;
    const Cycles next = slot->block->nextChangeOf(slot->index, now_, nextEvent_);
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
    // Events in time order, at one instant in the order of clocked_.
    // Callbacks run with now() at their event's time. A device that follows
    // the others (the timers' underflows, which only a capture sees) is
    // brought up to the time of each other event before it happens.
    for (;;) {
        Cycles next = kNever;
        for (const Clocked& c : clocked_)
            if (!c.follows) next = std::min(next, c.next);
        const Cycles horizon = std::min(t, next);
        for (Clocked& c : clocked_) {
            if (!c.follows || c.next > horizon) continue;
            c.device->fire(horizon);
            c.next = c.device->nextEvent();
        }
        if (next > t) break;
        now_ = next;
        for (Clocked& c : clocked_) {
            if (c.follows || c.next != next) continue;
            c.device->fire(next);
            c.next = c.device->nextEvent();
        }
    }
    now_ = t;
    nextEvent_ = earliestEvent();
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
    const Slot* slot = slotAt(word);
    return slot ? slot->block->nameForAccess(slot->index, write) : registerName(word);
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
    script.gp2Bit1Bounce = gpio_.bounce();
    gpio_.rescript(gp2Bit1Script(script), now_);
    refreshNextEventOf(&gpio_);
}

void Board::deferAdcResults() { adc_.setDeferred(!eventObserver_ && !timers_.capturesAdcResults()); }

void Board::refreshNextEvents() {
    for (Clocked& c : clocked_) c.next = c.device->nextEvent();
    nextEvent_ = earliestEvent();
}

Cycles Board::earliestEvent() const {
    Cycles earliest = kNever;
    for (const Clocked& c : clocked_) earliest = std::min(earliest, c.next);
    return earliest;
}

// An access changes the next event of its own block only.
void Board::refreshNextEventOf(int clocked) {
    if (clocked < 0) return;
    Clocked& c = clocked_[static_cast<size_t>(clocked)];
    c.next = c.device->nextEvent();
    nextEvent_ = earliestEvent();
}

void Board::refreshNextEventOf(const ClockedDevice* device) {
    for (size_t c = 0; c < clocked_.size(); ++c)
        if (clocked_[c].device == device) refreshNextEventOf(static_cast<int>(c));
}

void Board::observe(uint32_t address, unsigned width, bool write, uint32_t value) {
    if (accessObserver_) accessObserver_({now_, address, width, write, value});
}

}  // namespace vostrel::board
