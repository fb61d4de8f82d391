// Calls made only when a test passes, which the compiler turns into
// condition-coded instructions (movne r0, #3; blne record) rather than
// branches around them: coverage must count such a line only when its
// instructions passed their condition. The bound comes through opaque() so
// that the compiler cannot drop the call that never happens. A choice of
// two values made by two conditional moves, one passing each time, is a
// line that runs every time.
namespace {

__attribute__((noinline)) void record(int what) { __asm__ volatile("" : : "r"(what)); }

__attribute__((noinline)) int opaque(int value) {
    __asm__ volatile("" : "+r"(value));
    return value;
}

}  // namespace

int main() {
    const int limit = opaque(100);
    for (int i = 0; i < 12; ++i) {
        if (i % 3 == 0)
            record(3);  // runs for i = 0, 3, 6, 9
        if (i > limit)
            record(limit);  // never runs
        const bool odd = (opaque(i) & 1) != 0;
        const int code = odd ? 7 : 9;  // one of two conditional moves runs each time
        record(code);
    }
    return 0;
}
