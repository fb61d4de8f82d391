// GdbSession.cpp - the commands GDB sends to a bare-metal ARM stub.
//
// Unknown commands get the empty reply, which GDB reads as "not
// supported". Errors are "E" and two hex digits, one number for each kind
// of trouble:
#include "GdbSession.h"

#include <algorithm>
#include <array>

#include "ArmTargetDescription.h"
#include "RspHex.h"

namespace vostrel::gdb {

namespace {

constexpr std::string_view kErrMalformed = "E01";   // arguments that do not parse
constexpr std::string_view kErrRegister = "E02";    // no such register
constexpr std::string_view kErrMemory = "E03";      // memory not there, or not writable
constexpr std::string_view kErrNoRoom = "E04";      // breakpoint or watchpoint refused
constexpr std::string_view kErrTooLong = "E05";     // packet longer than PacketSize
constexpr std::string_view kErrNoProgram = "E06";   // the program has ended
constexpr std::string_view kErrAnnex = "E00";       // qXfer of an object we do not have

// "ADDR,LENGTH", as in 'm', 'M', 'X', 'Z' and qXfer ("OFFSET,LENGTH").
struct Range {
    uint32_t address;
    uint32_t length;
};

std::optional<Range> parseRange(std::string_view text) {
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto address = parseHex32(text.substr(0, comma));
    auto length = parseHex32(text.substr(comma + 1));
    if (!address || !length) return std::nullopt;
    return Range{*address, *length};
}

// Bytes from `address` to the top of the address space.
uint64_t roomAbove(uint32_t address) { return (uint64_t{1} << 32) - address; }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "W00", "T0b": a letter and a byte in hex (GDB takes the low 8 bits).
std::string letterAndByte(char letter, int value) {
    std::string text(1, letter);
    appendHexByte(text, static_cast<uint8_t>(value));
    return text;
}

}  // namespace

GdbSession::GdbSession(DebugTarget& target, GdbLink& link) : target_(target), link_(link) {}

void GdbSession::receive(std::span<const uint8_t> bytes) {
    fed_.clear();
    decoder_.feed(bytes, fed_);
    for (auto& event : fed_) queue_.push_back(std::move(event));
    processQueue();
}

void GdbSession::disconnected() {
    if (!finished()) finish(SessionEnd::Disconnected);
}

void GdbSession::processQueue() {
    if (processing_) return;
    processing_ = true;
    while (!queue_.empty() && !finished()) {
        RspEvent event = std::move(queue_.front());
        queue_.pop_front();
        handle(event);
    }
    if (finished()) queue_.clear();
    processing_ = false;
}

void GdbSession::handle(RspEvent& event) {
    switch (event.kind) {
    case RspEvent::Kind::Ack: return;  // NOLINT(bugprone-branch-clone): each kind says why it needs no answer
    case RspEvent::Kind::Interrupt: return;  // the target is already halted
    case RspEvent::Kind::Nack:
        if (!lastPacket_.empty()) link_.send(lastPacket_);
        return;
    case RspEvent::Kind::BadChecksum: link_.send("-"); return;
    case RspEvent::Kind::Oversized:
        link_.send("+");
        reply(kErrTooLong);
        return;
    case RspEvent::Kind::Malformed:
        link_.send("+");
        reply(kErrMalformed);
        return;
    case RspEvent::Kind::Packet: {
        link_.send("+");
        Reply answer = dispatch(event.payload);
        if (answer && !finished()) reply(*answer);
        return;
    }
    }
}

void GdbSession::terminate(int signal) {
    if (finished()) return;
    if (!programEnded_) {
        StopEvent stop{StopEvent::Reason::Terminated};
        stop.signal = signal;
        lastStop_ = stopReply(stop);
        programEnded_ = true;
        reply(lastStop_);
    }
    finish(SessionEnd::Terminated);
}

void GdbSession::reply(std::string_view payload) {
    lastPacket_ = encodePacket(payload);
    link_.send(lastPacket_);
}

void GdbSession::finish(SessionEnd how) {
    // Leave the target as GDB found it: no address of ours stays armed.
    std::set<uint32_t> breakpoints = softwareBreakpoints_;
    breakpoints.insert(hardwareBreakpoints_.begin(), hardwareBreakpoints_.end());
    for (uint32_t address : breakpoints) target_.setBreakpoint(address, false);
    for (const Watch& w : watchpoints_) target_.setWatchpoint(w.address, w.length, w.kind, false);
    softwareBreakpoints_.clear();
    hardwareBreakpoints_.clear();
    watchpoints_.clear();
    end_ = how;
}

GdbSession::Reply GdbSession::dispatch(std::string_view packet) {
    if (packet.empty()) return std::string();
    const char command = packet[0];
    const std::string_view args = packet.substr(1);

    // Once the program has ended there is nothing to read, write or run:
    // a resume only repeats how it ended.
    if (programEnded_) {
        bool resumes = std::string_view("csCS").find(command) != std::string_view::npos || startsWith(packet, "vCont;");
        if (resumes) return lastStop_;
        if (std::string_view("gGpPmMXZz").find(command) != std::string_view::npos) return std::string(kErrNoProgram);
    }

    switch (command) {
    case '?': return lastStop_;
    case 'g': return args.empty() ? readAllRegisters() : std::string(kErrMalformed);
    case 'G': return writeAllRegisters(args);
    case 'p': return readOneRegister(args);
    case 'P': return writeOneRegister(args);
    case 'm': return readMemory(args);
    case 'M': return writeMemory(args, false);
    case 'X': return writeMemory(args, true);
    case 'c': return resume(ResumeMode::Continue, args);
    case 's': return resume(ResumeMode::Step, args);
    case 'C':
    case 'S': {
        // "Csig[;addr]": the signal means nothing to a bare-metal core.
        size_t semicolon = args.find(';');
        if (!parseHex32(args.substr(0, semicolon))) return std::string(kErrMalformed);
        std::string_view address = semicolon == std::string_view::npos ? std::string_view() : args.substr(semicolon + 1);
        return resume(command == 'C' ? ResumeMode::Continue : ResumeMode::Step, address);
    }
    case 'Z': return breakOrWatch(args, true);
    case 'z': return breakOrWatch(args, false);
    case 'D':
        finish(SessionEnd::Detached);
        reply("OK");  // finish() cleared the target first, as GDB expects of detach
        return std::nullopt;
    case 'k':
        // No reply: GDB does not wait for one.
        finish(SessionEnd::Killed);
        target_.kill();
        return std::nullopt;
    // NOLINTNEXTLINE(bugprone-branch-clone): H and T answer OK, each for its own reason
    case 'H': return std::string("OK");  // one thread: every thread selection is it
    case 'T': return std::string("OK");  // and it is alive
    case 'q': return query(packet);
    case 'v':
        if (packet == "vCont?") return std::string("vCont;c;C;s;S");
        if (startsWith(packet, "vCont;")) return vCont(packet.substr(6));
        return std::string();
    default: return std::string();
    }
}

GdbSession::Reply GdbSession::resume(ResumeMode mode, std::string_view resumeAddress) {
    if (!resumeAddress.empty()) {
        auto address = parseHex32(resumeAddress);
        if (!address) return std::string(kErrMalformed);
        target_.writeRegister(ArmRegister::Pc, *address);
    }
    // A Ctrl-C that came in the same read as this packet is for this run.
    interruptRequested_ = std::erase_if(queue_, [](const RspEvent& e) { return e.kind == RspEvent::Kind::Interrupt; }) > 0;
    StopEvent stop = target_.resume(mode, [this] { return pollWhileRunning(); });
    if (linkClosed_) {
        finish(SessionEnd::Disconnected);
        return std::nullopt;
    }
    lastStop_ = stopReply(stop);
    programEnded_ = stop.reason == StopEvent::Reason::Exited || stop.reason == StopEvent::Reason::Terminated;
    return lastStop_;
}

bool GdbSession::pollWhileRunning() {
    if (interruptRequested_ || linkClosed_) return true;
    arrived_.clear();
    if (!link_.poll(arrived_)) linkClosed_ = true;
    for (uint8_t byte : arrived_) {
        auto event = decoder_.push(byte);
        if (!event) continue;
        if (event->kind == RspEvent::Kind::Interrupt) {
            interruptRequested_ = true;
        } else if (queue_.size() < kMaxQueuedEvents) {
            queue_.push_back(std::move(*event));
        }
    }
    return interruptRequested_ || linkClosed_;
}

GdbSession::Reply GdbSession::vCont(std::string_view actions) {
    // One thread, so the first action is the one for it; its thread id, if
    // any, can only name that thread.
    std::string_view action = actions.substr(0, actions.find(';'));
    action = action.substr(0, action.find(':'));
    if (action == "c") return resume(ResumeMode::Continue, {});
    if (action == "s") return resume(ResumeMode::Step, {});
    if (action.size() == 3 && (action[0] == 'C' || action[0] == 'S') && parseHex32(action.substr(1))) {
        return resume(action[0] == 'C' ? ResumeMode::Continue : ResumeMode::Step, {});
    }
    return std::string(kErrMalformed);
}

std::string GdbSession::readAllRegisters() {
    std::string hex;
    for (ArmRegister reg : kGPacketOrder) appendHexWordLe(hex, target_.readRegister(reg));
    return hex;
}

std::string GdbSession::writeAllRegisters(std::string_view hex) {
    if (hex.size() != 8 * kGPacketOrder.size()) return std::string(kErrMalformed);
    std::array<uint32_t, kGPacketOrder.size()> values{};
    for (size_t i = 0; i < values.size(); ++i) {
        auto value = parseHexWordLe(hex.substr(8 * i, 8));
        if (!value) return std::string(kErrMalformed);
        values[i] = *value;
    }
    // Cpsr last, as it is in the packet: a mode change then does not move
    // the sp and lr just written into another bank.
    for (size_t i = 0; i < values.size(); ++i) target_.writeRegister(kGPacketOrder[i], values[i]);
    return "OK";
}

std::string GdbSession::readOneRegister(std::string_view args) {
    auto regnum = parseHex32(args);
    if (!regnum) return std::string(kErrMalformed);
    auto reg = armRegisterForGdbRegnum(*regnum);
    if (!reg) return std::string(kErrRegister);
    std::string hex;
    appendHexWordLe(hex, target_.readRegister(*reg));
    return hex;
}

std::string GdbSession::writeOneRegister(std::string_view args) {
    size_t equals = args.find('=');
    if (equals == std::string_view::npos) return std::string(kErrMalformed);
    auto regnum = parseHex32(args.substr(0, equals));
    auto value = parseHexWordLe(args.substr(equals + 1));
    if (!regnum || !value) return std::string(kErrMalformed);
    auto reg = armRegisterForGdbRegnum(*regnum);
    if (!reg) return std::string(kErrRegister);
    target_.writeRegister(*reg, *value);
    return "OK";
}

std::string GdbSession::readMemory(std::string_view args) {
    auto range = parseRange(args);
    if (!range || range->length == 0) return std::string(kErrMalformed);
    // A read may come back shorter than asked: at most one packet's worth,
    // and never past the top of the address space.
    size_t length = std::min<uint64_t>({range->length, kMaxMemoryRead, roomAbove(range->address)});
    std::vector<uint8_t> bytes(length);
    if (!target_.readMemory(range->address, bytes)) {
        // Part of the range is not there: answer with what comes before it.
        size_t readable = 0;
        while (readable < length &&
               target_.readMemory(static_cast<uint32_t>(range->address + readable), std::span(&bytes[readable], 1))) {
            ++readable;
        }
        if (readable == 0) return std::string(kErrMemory);
        bytes.resize(readable);
    }
    std::string hex;
    appendHexBytes(hex, bytes);
    return hex;
}

std::string GdbSession::writeMemory(std::string_view args, bool binary) {
    size_t colon = args.find(':');
    if (colon == std::string_view::npos) return std::string(kErrMalformed);
    auto range = parseRange(args.substr(0, colon));
    if (!range || range->length > roomAbove(range->address)) return std::string(kErrMalformed);
    std::string_view data = args.substr(colon + 1);
    std::vector<uint8_t> bytes;
    if (binary) {
        if (data.size() != range->length) return std::string(kErrMalformed);
        bytes.assign(data.begin(), data.end());
    } else {
        if (data.size() != 2 * uint64_t{range->length}) return std::string(kErrMalformed);
        auto parsed = parseHexBytes(data);
        if (!parsed) return std::string(kErrMalformed);
        bytes = std::move(*parsed);
    }
    // Zero bytes is how GDB asks whether 'X' is supported.
    if (bytes.empty()) return "OK";
    return target_.writeMemory(range->address, bytes) ? "OK" : std::string(kErrMemory);
}

std::string GdbSession::breakOrWatch(std::string_view args, bool set) {
    // "TYPE,ADDR,KIND": KIND is the breakpoint's instruction size or the
    // watched length.
    if (args.size() < 2 || args[1] != ',') return std::string(kErrMalformed);
    auto range = parseRange(args.substr(2));
    if (!range) return std::string(kErrMalformed);
    switch (args[0]) {
    case '0': return setBreakpoint(softwareBreakpoints_, range->address, set);
    case '1': return setBreakpoint(hardwareBreakpoints_, range->address, set);
    case '2': return setWatchpoint(range->address, range->length, WatchKind::Write, set);
    case '3': return setWatchpoint(range->address, range->length, WatchKind::Read, set);
    case '4': return setWatchpoint(range->address, range->length, WatchKind::Access, set);
    default: return std::string();  // a kind of point we do not have
    }
}

std::string GdbSession::setBreakpoint(std::set<uint32_t>& kind, uint32_t address, bool set) {
    // GDB may put a software and a hardware breakpoint on one address; the
    // target sees one address breakpoint while either is there.
    auto armed = [&](uint32_t a) { return softwareBreakpoints_.contains(a) || hardwareBreakpoints_.contains(a); };
    if (set) {
        if (kind.contains(address)) return "OK";
        if (!armed(address)) {
            if (softwareBreakpoints_.size() + hardwareBreakpoints_.size() >= kMaxBreakpoints) {
                return std::string(kErrNoRoom);
            }
            if (!target_.setBreakpoint(address, true)) return std::string(kErrNoRoom);
        }
        kind.insert(address);
    } else if (kind.erase(address) > 0 && !armed(address)) {
        target_.setBreakpoint(address, false);
    }
    return "OK";
}

std::string GdbSession::setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool set) {
    if (length == 0 || length > roomAbove(address)) return std::string(kErrMalformed);
    auto same = [&](const Watch& w) { return w.address == address && w.length == length && w.kind == kind; };
    if (set) {
        if (watchpoints_.size() >= kMaxWatchpoints) return std::string(kErrNoRoom);
        if (!target_.setWatchpoint(address, length, kind, true)) return std::string(kErrNoRoom);
        watchpoints_.push_back({address, length, kind});
        return "OK";
    }
    auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), same);
    if (it == watchpoints_.end()) return std::string(kErrNoRoom);
    watchpoints_.erase(it);
    target_.setWatchpoint(address, length, kind, false);
    return "OK";
}

std::string GdbSession::query(std::string_view packet) {
    if (packet == "qSupported" || startsWith(packet, "qSupported:")) return supported(packet.substr(10));
    if (startsWith(packet, "qXfer:features:read:")) return readFeatures(packet.substr(20));
    if (packet == "qAttached" || startsWith(packet, "qAttached:")) {
        // "Attached": when GDB quits it detaches and leaves the board to run.
        return "1";
    }
    if (packet == "qC") return "QC1";
    if (packet == "qfThreadInfo") return "m1";
    if (packet == "qsThreadInfo") return "l";
    return std::string();
}

std::string GdbSession::supported(std::string_view features) {
    // GDB lists what it understands; swbreak and hwbreak stop reasons may
    // only be sent when it has said so.
    gdbTakesSwbreak_ = features.find("swbreak+") != std::string_view::npos;
    gdbTakesHwbreak_ = features.find("hwbreak+") != std::string_view::npos;
    return "PacketSize=" + hexNumber(kMaxPacketPayload) + ";qXfer:features:read+;swbreak+;hwbreak+;vContSupported+";
}

std::string GdbSession::readFeatures(std::string_view args) {
    // "ANNEX:OFFSET,LENGTH"
    size_t colon = args.find(':');
    if (colon == std::string_view::npos) return std::string(kErrMalformed);
    auto range = parseRange(args.substr(colon + 1));
    if (!range) return std::string(kErrMalformed);
    if (args.substr(0, colon) != "target.xml") return std::string(kErrAnnex);
    std::string_view xml = armTargetXml();
    if (range->address >= xml.size()) return "l";
    std::string_view part = xml.substr(range->address, std::min<size_t>(range->length, kMaxPacketPayload));
    bool last = range->address + part.size() >= xml.size();
    std::string reply(1, last ? 'l' : 'm');
    reply.append(part);
    return reply;
}

std::string GdbSession::stopReply(const StopEvent& stop) const {
    switch (stop.reason) {
    case StopEvent::Reason::Breakpoint:
        if (gdbTakesSwbreak_ && softwareBreakpoints_.contains(stop.address)) return "T05swbreak:;";
        if (gdbTakesHwbreak_ && hardwareBreakpoints_.contains(stop.address)) return "T05hwbreak:;";
        return "T05";
    case StopEvent::Reason::Watchpoint: {
        const char* name = stop.watchKind == WatchKind::Write  ? "watch"
                           : stop.watchKind == WatchKind::Read ? "rwatch"
                                                               : "awatch";
        std::string reply = "T05";
        reply.append(name).append(":").append(hexNumber(stop.address)).append(";");
        return reply;
    }
    case StopEvent::Reason::Step: return "T05";
    case StopEvent::Reason::Interrupted: return "S02";
    case StopEvent::Reason::Fault: return letterAndByte('T', stop.signal);
    case StopEvent::Reason::Exited: return letterAndByte('W', stop.exitCode);
    case StopEvent::Reason::Terminated: return letterAndByte('X', stop.signal);
    }
    return "T05";
}

}  // namespace vostrel::gdb
