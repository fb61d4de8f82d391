// An application with data of its own: initialised words, zero-initialised
// buffers of odd sizes, and main changing them before it returns.
#include <stdint.h>

extern "C" {
uint32_t gTable[5] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
uint8_t gMessage[7] = {'v', 'o', 's', 't', 'r', 'e', 'l'};
uint8_t gBuffer[37];
uint32_t gCounter;
uint32_t gResult;
}

int main() {
    for (uint32_t i = 0; i < 5; ++i) gCounter += gTable[i];
    for (uint8_t c : gMessage) gResult += c;
    gBuffer[36] = static_cast<uint8_t>(gResult);
    gTable[0] = gCounter;
    return 0;
}
