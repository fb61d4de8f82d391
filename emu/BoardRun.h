// BoardRun.h - one run of a firmware image on the emulated board: the core,
// the peripherals, scripted and live UART input, and the stop conditions.
// The board program drives one; so can a test, in the same process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Board.h"
#include "BoardPeripherals.h"
#include "ElfImage.h"
#include "OptionValues.h"
#include "Machine.h"

namespace vostrel::emu {

struct UartByte {
    uint8_t byte;
    Cycles when;  // its stop bit left the line
    bool operator==(const UartByte&) const = default;
};

struct RunConfig {
    board::BoardConfig board;
    // cyclesPerInstruction is scaled by POWCON1's clock division.
    MachineConfig machine;
    std::optional<Cycles> stopAt;            // simulated time
    // Whole lines sent on the UART: a line ends with its line feed and the
    // carriage returns right after it. The run stops once the last of them
    // is followed by another byte (which is then not sent on) or by two
    // characters' time of quiet.
    std::optional<uint64_t> stopAfterLines;
    std::vector<ScriptedInput> uartInput;
    // How the scripted input meets a receiver that is not ready: as on the
    // chip unless asked otherwise.
    board::UartRx uartInputRx = board::UartRx::Line;
    // Each byte sent, as it leaves the line.
    std::function<void(uint8_t byte, Cycles when)> uartOutput;
    // Keep every byte sent with its time, for uartSent() (tests); off, a
    // run's memory does not grow with its length.
    bool keepUartBytes = false;
};

enum class RunEnd {
    TimeLimit,  // stopAt reached
    Lines,      // stopAfterLines line feeds sent
    Requested,  // requestStop()
    Breakpoint,
    Watchpoint,  // a debugger's data watchpoint
    SemihostingExit,
    HandlerLoop,
    EngineFailure,
};

const char* runEndName(RunEnd end);

class BoardRun {
public:
    // The image must outlive the run. Throws std::invalid_argument for a
    // board configuration that contradicts itself.
    BoardRun(const ElfImage& image, RunConfig config);

    // Runs until a stop condition; it may be called again to go on (after a
    // breakpoint, say). `betweenSlices`, if given, is called after each slice
    // of at most `slice` cycles of virtual time: for pacing and host input.
    RunEnd run();
    RunEnd run(Cycles slice, const std::function<void()>& betweenSlices);
    // The time limit of the runs from now on (RunConfig::stopAt at first).
    void setStopAt(std::optional<Cycles> stopAt) { config_.stopAt = stopAt; }
    // From a callback, another thread's signal handler or betweenSlices.
    void requestStop() { machine_.requestStop(); }

    // A character from the host, arriving now (after those before it, at
    // the line's pace).
    void receive(uint8_t byte, board::UartRx rx);

    // Observers of every register access and every board event, each heard
    // in the order added. They occupy the board's own observer slots, so use
    // these rather than board().setAccessObserver or setEventObserver. With
    // none added the board has no observer and costs nothing extra.
    using AccessObserver = std::function<void(const board::AccessEvent&)>;
    using EventObserver = std::function<void(const board::BoardEvent&)>;
    void addAccessObserver(AccessObserver observer);
    void addEventObserver(EventObserver observer);

    Cycles now() const { return machine_.now(); }
    const ElfImage& image() const { return image_; }
    board::Board& board() { return board_; }
    const board::Board& board() const { return board_; }
    Machine& machine() { return machine_; }
    const Machine& machine() const { return machine_; }

    // Only with RunConfig::keepUartBytes; else empty.
    const std::vector<UartByte>& uartSent() const { return sent_; }
    std::string uartText() const;
    uint64_t uartBytesSent() const { return bytesSent_; }
    uint64_t linesSent() const { return lines_; }
    // Landed in the receiver, and lost there to overruns.
    uint64_t uartReceived() const { return given_ - board_.uartPendingInput() - board_.uartOverruns(); }
    uint64_t uartOverruns() const { return board_.uartOverruns(); }
    // System-stack high-water in bytes, and the stack's size, from where the
    // image's own symbols CSTACK$$Base and CSTACK$$Limit put it in SRAM;
    // none when the image does not say (no layout is assumed for it).
    std::optional<uint32_t> stackUse() const;
    std::optional<uint32_t> stackSize() const;
    // The core's and the board's, in that order, as far as each kept them,
    // and how many more there were.
    std::vector<std::string> warnings() const;
    uint64_t warningsSuppressed() const;

    static constexpr Cycles kDefaultSlice = board::kCoreClockHz / 50;  // 20 ms
    // At full speed a slice of virtual time passes in about a millisecond,
    // and each one costs the engine a restart: host input and a stop
    // signal are still seen at once.
    static constexpr Cycles kMaxSpeedSlice = board::kCoreClockHz;  // 1 s

private:
    static MachineConfig scaled(MachineConfig config, unsigned clockShift);

    const ElfImage& image_;
    RunConfig config_;
    board::Board board_;
    BoardPeripherals peripherals_;
    Machine machine_;
    struct StackRange {
        uint32_t base, limit;
    };
    std::optional<StackRange> stack_;
    std::vector<UartByte> sent_;
    std::vector<AccessObserver> accessObservers_;
    std::vector<EventObserver> eventObservers_;
    void uartSent(uint8_t byte, Cycles when);
    Cycles lineQuietLimit() const;
    bool linesDone();  // the last line asked for is whole

    uint64_t bytesSent_ = 0;
    uint64_t lines_ = 0;
    uint64_t given_ = 0;
    bool lineEnding_ = false;  // the last line's feed is out; its carriage returns may follow
    Cycles lineEndAt_ = 0;     // when its last byte left the line
    bool linesReached_ = false;
};

}  // namespace vostrel::emu
