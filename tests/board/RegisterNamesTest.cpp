// The board's register names against the register-map header itself: every
// register the header defines, at its address, and nothing more.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "BoardBench.h"

namespace vostrel::board::test {
namespace {

// Z_NAME offsets as the header spells them: "#define Z_NAME 0x050Cu".
std::map<std::string, uint32_t> offsetsInHeader() {
    std::ifstream header(VOSTREL_REGISTER_MAP_HEADER);
    EXPECT_TRUE(header.good()) << "cannot read " << VOSTREL_REGISTER_MAP_HEADER;
    std::map<std::string, uint32_t> offsets;
    std::string line;
    while (std::getline(header, line)) {
        std::istringstream words(line);
        std::string define, name, value;
        if (!(words >> define >> name >> value) || define != "#define" || name.rfind("Z_", 0) != 0) continue;
        if (name == "Z_BASE") continue;
        offsets[name.substr(2)] = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
    }
    return offsets;
}

TEST(RegisterNames, TableHoldsEveryRegisterOfTheHeaderAtItsAddress) {
    const std::map<std::string, uint32_t> header = offsetsInHeader();
    ASSERT_FALSE(header.empty());
    std::map<std::string, uint32_t> table;
    for (const RegisterEntry& r : registerTable()) {
        EXPECT_TRUE(table.emplace(r.name, r.address).second) << r.name << " twice";
    }
    EXPECT_EQ(table.size(), header.size());
    for (const auto& [name, offset] : header) {
        auto it = table.find(name);
        ASSERT_NE(it, table.end()) << name << " missing";
        EXPECT_EQ(it->second, MMR_BASE + offset) << name;
    }
}

TEST(RegisterNames, AddressesGiveTheirNameAndSharedUartAddressesGiveAllTheirs) {
    EXPECT_STREQ(registerName(at(Z_ADC0CON)), "ADC0CON");
    EXPECT_STREQ(registerName(at(Z_T3CAP)), "T3CAP");
    EXPECT_STREQ(registerName(at(Z_PWMCLRI)), "PWMCLRI");
    EXPECT_STREQ(registerName(at(Z_COMRX)), "COMTX/COMRX/COMDIV0");
    EXPECT_STREQ(registerName(at(Z_COMDIV1)), "COMIEN0/COMDIV1");
    EXPECT_EQ(registerName(at(Z_T0CAP) + (Z_T1CON - Z_T0CON)), nullptr);
    EXPECT_EQ(registerName(at(Z_ADC0CON) + 1), nullptr);

    // Apart from the two shared UART addresses, no two registers share one.
    std::set<uint32_t> addresses;
    size_t shared = 0;
    for (const RegisterEntry& r : registerTable()) shared += !addresses.insert(r.address).second;
    EXPECT_EQ(shared, 3u);  // COMRX and COMDIV0 at COMTX's address, COMDIV1 at COMIEN0's
}

}  // namespace
}  // namespace vostrel::board::test
