// Raw mode on a terminal, and its undoing.
#include "Terminal.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vostrel::emu {
namespace {

TEST(RawTerminal, TakesKeysOneByOneAndGivesTheSettingsBack) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    {
        RawTerminal raw(slave);
        EXPECT_TRUE(raw.active());
        termios now{};
        ASSERT_EQ(tcgetattr(slave, &now), 0);
        EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(now.c_iflag & (ICRNL | IXON), 0u);
        EXPECT_EQ(now.c_oflag, before.c_oflag);  // output as it was
        // A key arrives at once, not at the end of a line; Ctrl-C is a byte.
        ASSERT_EQ(write(master, "a\x03", 2), 2);
        usleep(20'000);
        uint8_t buffer[8];
        bool ended = false;
        EXPECT_EQ(readReady(slave, buffer, sizeof buffer, ended), 2u);
        EXPECT_EQ(buffer[0], 'a');
        EXPECT_EQ(buffer[1], 0x03);
        EXPECT_FALSE(ended);
        EXPECT_EQ(readReady(slave, buffer, sizeof buffer, ended), 0u);  // nothing more: no wait
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    close(master);
    close(slave);
}

TEST(RawTerminal, LeavesWhatIsNoTerminalAlone) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    RawTerminal raw(pipeFds[0]);
    EXPECT_FALSE(raw.active());
    ASSERT_EQ(write(pipeFds[1], "xy", 2), 2);
    close(pipeFds[1]);
    uint8_t buffer[8];
    bool ended = false;
    EXPECT_EQ(readReady(pipeFds[0], buffer, sizeof buffer, ended), 2u);
    EXPECT_FALSE(ended);
    EXPECT_EQ(readReady(pipeFds[0], buffer, sizeof buffer, ended), 0u);
    EXPECT_TRUE(ended);  // the writer is gone
    close(pipeFds[0]);
}

}  // namespace
}  // namespace vostrel::emu
