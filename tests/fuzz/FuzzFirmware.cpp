// libFuzzer target: each input is a scenario of the board's inputs, run on
// the real firmware image (twice) with every pass checked. A broken
// invariant aborts with what broke; libFuzzer keeps the input.
//
// Besides the host code's own coverage, the firmware's register accesses
// (by instruction address) and the state each report line shows count as
// coverage, through libFuzzer's extra counters: the fuzzer cannot see
// inside the ARM code otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ElfImage.h"
#include "ScenarioRun.h"

namespace {

constexpr size_t kCounters = 1 << 14;
__attribute__((used, section("__libfuzzer_extra_counters"))) uint8_t gCounters[kCounters];

std::unique_ptr<vostrel::emu::ElfImage> gImage;

void count(uint64_t feature) {
    feature ^= feature >> 29;  // mix the address and pc bits into the index
    feature *= 0x9E3779B97F4A7C15ull;
    uint8_t& counter = gCounters[(feature >> 40) % kCounters];
    if (counter < 255) ++counter;
}

}  // namespace

// The image: $VOSTREL_FIRMWARE, else the target build's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* path = std::getenv("VOSTREL_FIRMWARE");
    const std::string file = path ? path : VOSTREL_TARGET_DIR "/VostrelEx/VostrelEx.elf";
    try {
        gImage = std::make_unique<vostrel::emu::ElfImage>(vostrel::emu::ElfImage::fromFile(file));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_firmware: %s\n", e.what());
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vostrel::fuzz::Scenario scenario = vostrel::fuzz::decodeScenario({data, size});
    const auto findings = vostrel::fuzz::checkScenario(*gImage, scenario, count);
    if (findings.empty()) return 0;
    for (const std::string& finding : findings) std::fprintf(stderr, "fuzz_firmware: %s\n", finding.c_str());
    std::abort();
}
