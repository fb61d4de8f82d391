#include "AppRun.h"

#include "Bus.h"
#include "HostConsole.h"
#include "ioVostrel.h"

int VostrelExMain();  // the application's main, renamed in the host build

namespace vostrel::test {
namespace {
struct EndOfRun {};

bool isPassStart(const Access& a) {
    return a.dir == Access::Dir::Write && a.address == T3CLRI.address();
}
}  // namespace

AppRun::AppRun() {
    rf.set(GP2DAT.address(), 0x2);
    rf.set(COMSTA0.address(), 0x40);
}

void AppRun::adc0(uint32_t raw, uint32_t adc0con) {
    rf.set(ADCSTA.address(), 0x1);
    rf.set(ADC0DAT.address(), raw);
    rf.onRead(ADC0CON.address(), [adc0con] { return adc0con; });
}

void AppRun::run(unsigned passes) {
    passes_ = passes;
    // Each pass clears timer 3 at its start and again at its end.
    const unsigned stopAt = 2 * passes + 1;
    rf.onWrite(T3CLRI.address(), [this, stopAt](uint32_t) {
        if (rf.writes(T3CLRI.address()) == stopAt) throw EndOfRun{};
    });
    ScopedBus bus(rf);
    HostConsole console;
    try {
        VostrelExMain();
    } catch (const EndOfRun&) {
    }
}

std::string AppRun::uart() const {
    std::string out;
    for (const Access& a : rf.trace())
        if (a.dir == Access::Dir::Write && a.width == 4 && a.address == COMTX.address())
            out.push_back(static_cast<char>(a.value));
    return out;
}

Trace AppRun::pass(unsigned k) const {
    Trace out;
    unsigned seen = 0;  // pass starts seen so far; each pass has two T3CLRI writes
    for (const Access& a : rf.trace()) {
        if (isPassStart(a)) ++seen;
        if (seen == 2 * k - 1 || seen == 2 * k) out.push_back(a);
    }
    return out;
}

}  // namespace vostrel::test
