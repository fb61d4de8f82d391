/*
 * Maps each event kind to a string literal spelled like its enumerator, which callers may keep and
 * must not free.
 */
#include "BoardEvent.h"

namespace vostrel::board {

const char* eventKindName(EventKind kind) {
    switch (kind) {
    case EventKind::AdcConversion: return "AdcConversion";
    case EventKind::UartSent: return "UartSent";
    case EventKind::UartLanded: return "UartLanded";
    case EventKind::UartRead: return "UartRead";
    case EventKind::UartOverrun: return "UartOverrun";
    case EventKind::Gp2Bit1Edge: return "Gp2Bit1Edge";
    case EventKind::DacWrite: return "DacWrite";
    case EventKind::TimerCapture: return "TimerCapture";
    }
    // Reached only when kind holds a value outside the enumerators, so the result is never null.
    return "?";
}

}  // namespace vostrel::board
