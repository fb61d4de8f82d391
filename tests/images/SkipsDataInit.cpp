// A __low_level_init that returns 0: the initialisation table is skipped and
// the zero-initialised bytes keep whatever SRAM held.
extern "C" int __low_level_init() { return 0; }

int main() { return 0; }
