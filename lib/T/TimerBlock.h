// TimerBlock.h - how the timer driver reaches timer x's registers, and the
// fields of TxCON.
#pragma once

#include <stdint.h>

#include "ioVostrel.h"

namespace vostrel::timer {

constexpr uint32_t kTimerCount = 4;
constexpr unsigned kBlockShift = 5;  // the blocks lie 0x20 bytes apart

// Timer x's register = MMR_BASE + (x << 5) + Z_ offset of timer 0's register.
constexpr uint32_t block(uint32_t timer) { return MMR_BASE + (timer << kBlockShift); }
constexpr uint32_t ld(uint32_t timer) { return block(timer) + Z_T0LD; }
constexpr uint32_t val(uint32_t timer) { return block(timer) + Z_T0VAL; }
constexpr uint32_t con(uint32_t timer) { return block(timer) + Z_T0CON; }
constexpr uint32_t clri(uint32_t timer) { return block(timer) + Z_T0CLRI; }
constexpr uint32_t cap(uint32_t timer) { return block(timer) + Z_T0CAP; }

// TxCON
constexpr uint32_t kCfgBits = 0x64F;        // TCfg: low field 0-3, periodic 6, select 9-10
constexpr uint32_t kPeriodic = 0x40;
constexpr unsigned kSelectShift = 9;
constexpr uint32_t kModBits = 0x130;        // TMod: mode 4-5, flag 8
constexpr unsigned kModeShift = 4;
constexpr uint32_t kFlag = 0x100;
constexpr uint32_t kEnable = 0x80;          // bit 7, set by a start
constexpr uint32_t kKeptByStop = 0x7F;      // a stop clears bits 7-31
constexpr uint32_t kEventBits = 0x3F000;    // TCap: event 12-16, event kind 17
constexpr unsigned kEventShift = 12;
constexpr uint32_t kEventKind = 0x20000;

}  // namespace vostrel::timer
