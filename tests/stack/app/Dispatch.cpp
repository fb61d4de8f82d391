// main calls one of two handlers through a table, picked by a value the
// code cannot know (its argument count), so the stack bound cannot tell
// which: StackDispatch.stack beside this file names both, and the build
// uses that file.
extern "C" int dispatchQuiet(int value) { return value + 1; }

extern "C" int dispatchBusy(int value) {
    volatile int scratch[24];
    for (auto& word : scratch) word = value;
    return scratch[value & 15];
}

namespace {
using Handler = int (*)(int);
constexpr Handler kHandlers[] = {dispatchQuiet, dispatchBusy};
}  // namespace

int main(int argc, char**) { return kHandlers[argc & 1](argc); }
