// WebBoard.h - vostrel-board IMAGE --web [ADDRESS:]PORT: the board behind
// one page in a browser, until SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <optional>
#include <string>

#include "DrivenBoard.h"

namespace vostrel::web {

struct WebLaunch {
    std::string image;
    std::string listen;                // [ADDRESS:]PORT
    std::optional<std::string> speed;  // the program's --speed: realtime (default) or max
    drive::BoardSetup board;           // the inputs and the core's options
};

// Serves the page and runs the board while it is open; the program's exit
// status (2 for a bad image, option or address, with one error line).
int serveBoardOnWeb(const WebLaunch& launch);

}  // namespace vostrel::web
