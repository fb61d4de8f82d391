// BoardHost.h - the board behind the page: a DrivenBoard run at real pace
// (or a chosen factor of it, or flat out) while a page is open and not
// paused, with the page's inputs, its typed keys, pause, resume, reset and
// speed. It hears the UART output and the register accesses, samples the
// plot's signals every 20 ms of simulated time and describes the firmware's
// state: that of any firmware, and the demonstration's reading and gain
// once its report lines show the firmware is the demonstration. Nothing here touches the network: the server gives it
// the wall clock and takes what it hears.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ClientFeed.h"
#include "DrivenBoard.h"
#include "RealTimePacer.h"
#include "ReportLines.h"
#include "TouchedRegisters.h"
#include "WebCommand.h"

namespace vostrel::web {

// What the board does, as it happens.
class BoardListener {
public:
    virtual ~BoardListener() = default;
    virtual void uartOutput(std::string_view bytes) = 0;
    virtual void sampled(const Sample& sample) = 0;
    virtual void restarted() = 0;  // reset: a new run from the reset vector
};

class BoardHost {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr board::Cycles kSampleCycles = board::kCoreClockHz / 50;  // 20 ms
    static constexpr size_t kTypedLimit = 256;         // keys waiting for the receiver
    static constexpr size_t kHistoryBytes = 8192;      // UART output a page opened late is shown
    static constexpr size_t kHistorySamples = 500;     // the plot's last 10 s
    static constexpr size_t kWarningsShown = 20;

    // Throws what DrivenBoard's constructor throws. `speed`: a factor of
    // real time, none for as fast as possible.
    BoardHost(std::string image, drive::BoardSetup setup, std::optional<double> speed);

    void setListener(BoardListener* listener) { listener_ = listener; }

    // The board runs only while someone watches.
    void setWatched(bool watched, Clock::time_point now);
    // Runs the board up to where the clock and the speed say, for at most
    // `budget` of wall time.
    void advance(Clock::time_point now, Clock::duration budget);
    // Carries out a command; an empty result, or why it was refused.
    std::string apply(const WebCommand& command, Clock::time_point now);

    // The state for the page: a JSON object.
    std::string stateJson() const;
    // What a page that opens now is shown of the run so far.
    void replay(ClientFeed& feed) const;

    bool running() const { return watched_ && !paused_ && !ended_; }
    double seconds() const { return board_->seconds(); }
    const drive::DrivenBoard& board() const { return *board_; }
    drive::DrivenBoard& board() { return *board_; }
    const ReportLines& reports() const { return reports_; }
    const TouchedRegisters& touched() const { return touched_; }
    // The firmware has sent the demonstration's report lines (since the
    // board started, resets included: the image stays the same).
    bool demonstration() const { return demonstration_; }
    size_t typedWaiting() const { return typed_.size(); }

private:
    std::string setInput(const drive::SetupOption& input, const std::string& spec);
    std::string restart();
    void hearRegisters();
    void repace(Clock::time_point now);
    void runTo(board::Cycles until);
    void takeOutput();
    void takeSample();

    std::string image_;
    drive::BoardSetup setup_;  // the inputs as they are now, for a reset
    std::optional<double> speed_;
    std::unique_ptr<drive::DrivenBoard> board_;
    BoardListener* listener_ = nullptr;

    ReportLines reports_;
    bool demonstration_ = false;
    TouchedRegisters touched_;
    // The registers the page's user picked to list instead, kept over a reset.
    std::optional<std::vector<TouchedRegisters::Register>> picked_;
    std::string typed_;
    std::string historyBytes_;
    std::deque<Sample> historySamples_;
    board::Cycles nextSample_ = 0;

    bool watched_ = false;
    bool paused_ = false;
    std::optional<std::string> ended_;  // the firmware's exit or fault, or the engine's failure
    drive::RealTimePacer pacer_;  // at speed_, when it is a factor of real time
    Clock::time_point measureWall_{};
    double measureSeconds_ = 0;
    double measured_ = 0;  // simulated seconds per wall second, lately
};

}  // namespace vostrel::web
