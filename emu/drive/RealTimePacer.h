// RealTimePacer.h - virtual time kept to the wall clock, at a factor of
// real time: from a start (a wall time and a board time), when a board time
// is due, and how far the wall clock lets the board run. The board program
// sleeps until each slice is due; the page runs the board up to where the
// clock says.
#pragma once

#include <chrono>

#include "Time.h"

namespace vostrel::drive {

class RealTimePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit RealTimePacer(double factor = 1.0) : factor_(factor) {}

    // Keeps pace from here: after a pause, a halt, a change of speed.
    void restart(Clock::time_point wall, board::Cycles boardTime) {
        wall_ = wall;
        from_ = boardTime;
    }
    void setFactor(double factor) { factor_ = factor; }

    // The wall time at which `boardTime` is due.
    Clock::time_point due(board::Cycles boardTime) const {
        const double seconds = board::secondsAt(boardTime - from_) / factor_;
        return wall_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    // The board time due at `wall`, in seconds.
    double dueSeconds(Clock::time_point wall) const {
        return board::secondsAt(from_) + factor_ * std::chrono::duration<double>(wall - wall_).count();
    }

private:
    double factor_;
    Clock::time_point wall_{};
    board::Cycles from_ = 0;
};

}  // namespace vostrel::drive
