// ScriptedLink.h - a GdbLink for tests: records what the session sends and
// hands it scripted input while the target runs, one chunk a poll.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "GdbSession.h"

namespace vostrel::gdb::test {

class ScriptedLink final : public GdbLink {
public:
    void send(std::string_view bytes) override { sent.append(bytes); }
    bool poll(std::vector<uint8_t>& arrived) override {
        ++polls;
        if (!whileRunning.empty()) {
            const std::string& chunk = whileRunning.front();
            arrived.insert(arrived.end(), chunk.begin(), chunk.end());
            whileRunning.pop_front();
            return true;
        }
        return !closeWhenDrained;
    }

    std::string sent;
    std::deque<std::string> whileRunning;  // an empty chunk is a poll with nothing new
    bool closeWhenDrained = false;
    unsigned polls = 0;
};

}  // namespace vostrel::gdb::test
