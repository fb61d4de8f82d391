// A __low_level_init that returns 0: the initialisation table is skipped and
// the zero-initialised bytes keep whatever SRAM held.
extern "C" int __low_level_init() { return 0; }  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the start-up's hook

int main() { return 0; }
