// Start-up code and plain C: .data copied from flash by LPM, .bss cleared, calls, loops,
// 16- and 32-bit arithmetic. The test compares with what the host computes.
#include <avr/io.h>
#include <stdint.h>

volatile uint8_t initialised[4] = {0x12, 0x34, 0x56, 0x78};
volatile uint8_t cleared[4];
volatile uint16_t fib16;
volatile uint32_t crc32;
volatile uint8_t done;

static uint32_t crc(const volatile uint8_t* p, uint8_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    while (n--) {
        c ^= *p++;
        for (uint8_t k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & -(c & 1));
    }
    return ~c;
}

int main(void)
{
    uint16_t a = 0, b = 1;
    for (uint8_t i = 0; i < 20; ++i) {
        uint16_t t = a + b;
        a = b;
        b = t;
    }
    fib16 = a;
    crc32 = crc(initialised, sizeof initialised);
    done = 1;
    for (;;) { }
}
