// Variables and functions that only C++ names find: in a namespace, a
// static member, in an anonymous namespace, overloads. main changes each,
// so that a test sees them move from their initial values.
#include <stdint.h>

namespace app {

uint32_t counter = 3;

struct Meter {
    static uint32_t reads;
    uint32_t read() const;
};
uint32_t Meter::reads = 7;

[[gnu::noinline]] uint32_t Meter::read() const { return ++reads; }

}  // namespace app

namespace {

volatile uint32_t hidden = 11;

}  // namespace

[[gnu::noinline]] uint32_t scaled(uint32_t value) { return value * 3; }
[[gnu::noinline]] uint32_t scaled(uint32_t value, uint32_t by) { return value * by; }

int main() {
    const app::Meter meter;
    app::counter += meter.read();
    hidden = hidden + scaled(app::counter) + scaled(app::counter, 5);
    return 0;
}
