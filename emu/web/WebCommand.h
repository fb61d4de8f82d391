// WebCommand.h - what the page asks of the board, one text message each:
//   key BYTES      bytes typed in the terminal, to the UART's receiver
//   NAME SPEC      a live input of the board set-up's (BoardSetup.h: adc0,
//                  adc1, gp2), in the board program's forms (not csv:)
//   speed SPEED    a factor of real time (0.01 to 1000) or "max"
//   pause, resume, reset
//   registers NAMES  the registers the page lists, by name (spaces or commas
//                  between); without NAMES, those the firmware has touched
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "BoardSetup.h"

namespace vostrel::web {

struct WebCommand {
    enum class Kind { Key, Input, Speed, Pause, Resume, Reset, Registers };
    Kind kind;
    std::string argument;
    const drive::SetupOption* input = nullptr;  // Kind::Input's
};

// Bytes one key message may carry.
constexpr size_t kKeyBytesLimit = 64;

// The command, or none with `error` saying why.
std::optional<WebCommand> parseWebCommand(std::string_view message, std::string& error);

// A speed: a factor of real time, or none for as fast as possible.
// Throws emu::OptionError.
std::optional<double> parseSpeed(std::string_view text);

}  // namespace vostrel::web
