// main keeps 600 bytes of samples on the stack, more than the 512 bytes of
// the system stack hold: the stack bound of its image refuses it.
int main() {
    volatile unsigned char samples[600];
    for (auto& sample : samples) sample = 0;
    return samples[0];
}
