// DAC driver on a recording register file: one write, then one read-back of
// the same register, whose value (not the value written) is the result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Bus.h"
#include "LibDACPell.h"
#include "ScriptedRegisterFile.h"

namespace {

using vostrel::ScopedBus;
using vostrel::test::Access;
using vostrel::test::ScriptedRegisterFile;
using vostrel::test::Trace;

// Typed from the register list, independent of ioVostrel.h.
constexpr uint32_t kDacCon = 0xFFFF0600;
constexpr uint32_t kDacDat = 0xFFFF0604;

constexpr int kInstances[] = {0, 1, 7, -1};

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

TEST(DacCfg, WritesThePackedConfigurationThenReadsDacconBack) {
    struct Case {
        uint32_t low;
        uint32_t flags;
        uint32_t written;
    };
    const Case cases[] = {
        {0, 0, 0x010},
        {0xFFFFFFFF, 0xFFFFFFFF, 0x3FF},
        {2, 0x3EC, 0x3FE},
        {1, 0x10, 0x011},
        {1, 0, 0x011},
        {3, 0, 0x013},
        {4, 0, 0x010},           // iLowField above bit 1 is dropped
        {0, 0x3, 0x010},         // iFlags bits 0-1 belong to iLowField's field
        {0, 0x400, 0x010},       // nothing above bit 9
        {0, 0xFFFFFC13, 0x010},
        {0, 0x0C, 0x01C},
        {0, 0x3E0, 0x3F0},
    };
    for (int instance : kInstances) {
        for (const Case& c : cases) {
            SCOPED_TRACE("DacCfg(" + std::to_string(instance) + ", " + hex(c.low) + ", " + hex(c.flags) + ")");
            ScriptedRegisterFile rf;  // reads back what was last written
            rf.set(kDacCon, 0xA5A5A5A5);
            ScopedBus bus(rf);
            EXPECT_EQ(static_cast<uint32_t>(DacCfg(instance, static_cast<int>(c.low), static_cast<int>(c.flags))),
                      c.written);
            EXPECT_EQ(rf.trace(), (Trace{Access::write32(kDacCon, c.written), Access::read32(kDacCon, c.written)}));
        }
    }
}

TEST(DacOut, WritesTheValueUnchangedThenReadsDacdatBack) {
    const uint32_t values[] = {0x0FFFFFE0, 0xFFFFFFFB, 0x0, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF, 0x12345678};
    for (int instance : kInstances) {
        for (uint32_t v : values) {
            SCOPED_TRACE("DacOut(" + std::to_string(instance) + ", " + hex(v) + ")");
            ScriptedRegisterFile rf;
            rf.set(kDacDat, 0xA5A5A5A5);
            ScopedBus bus(rf);
            EXPECT_EQ(static_cast<uint32_t>(DacOut(instance, static_cast<int>(v))), v);
            EXPECT_EQ(rf.trace(), (Trace{Access::write32(kDacDat, v), Access::read32(kDacDat, v)}));
        }
    }
}

TEST(DacOut, NegativeValueIsWrittenAsItsTwosComplementPattern) {
    ScriptedRegisterFile rf;
    ScopedBus bus(rf);
    EXPECT_EQ(DacOut(1, -5), -5);
    EXPECT_EQ(rf.trace(), (Trace{Access::write32(kDacDat, 0xFFFFFFFB), Access::read32(kDacDat, 0xFFFFFFFB)}));
}

// A register that holds bits differently from what was written: the caller
// sees the register's version.
TEST(DacDriver, ReturnsTheReadBackNotTheValueWritten) {
    constexpr uint32_t kFixed = 0x0000C3A5;
    {
        ScriptedRegisterFile rf;
        rf.onRead(kDacCon, [] { return kFixed; });
        ScopedBus bus(rf);
        EXPECT_EQ(DacCfg(0, 0, 0), static_cast<int>(kFixed));
        EXPECT_EQ(rf.trace(), (Trace{Access::write32(kDacCon, 0x10), Access::read32(kDacCon, kFixed)}));
    }
    {
        ScriptedRegisterFile rf;
        rf.onRead(kDacDat, [] { return kFixed; });
        ScopedBus bus(rf);
        EXPECT_EQ(DacOut(0, 0x0FFFFFE0), static_cast<int>(kFixed));
        EXPECT_EQ(rf.trace(), (Trace{Access::write32(kDacDat, 0x0FFFFFE0), Access::read32(kDacDat, kFixed)}));
    }
}

} // namespace
