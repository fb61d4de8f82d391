// ClockedDevice.h - a block with events of its own in virtual time, which
// the board runs in time order with the others'.
#pragma once

#include "Time.h"

namespace vostrel::board {

class ClockedDevice {
public:
    virtual ~ClockedDevice() = default;
    // The earliest time of its next event; kNever for none. The board asks
    // again after each of the device's events and each access to its
    // registers, and only then.
    virtual Cycles nextEvent() const = 0;
    // Everything due up to t, which is its next event's time.
    virtual void fire(Cycles t) = 0;
    // A device whose events only matter as of the next other event (the
    // timers' underflows, seen only through a capture) is not an instant of
    // its own: fire() brings it up to each other event's time (or to the end
    // of the advance) once its own event is due by then.
    virtual bool followsOthers() const { return false; }
};

}  // namespace vostrel::board
