// main executes an undefined instruction: the core must end in the default
// Undefined_Handler and stay there.
int main() {
    __asm__ volatile(".word 0xE7F000F0");  // permanently undefined in ARM state
    return 0;
}
