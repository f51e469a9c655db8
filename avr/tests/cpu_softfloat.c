// Soft-float arithmetic in a loop: the mixed workload of the benchmark, and a check that
// the library's float routines (long chains of shifts, carries and calls) give the host's
// result.
#include <avr/io.h>
#include <stdint.h>

volatile float result;
volatile uint16_t rounds;

int main(void)
{
    for (;;) {
        float x = 1.0f;
        float acc = 0.0f;
        for (uint8_t i = 1; i <= 50; ++i) {
            x = x * 1.0625f + 0.5f / (float)i;
            acc += x / (x + 3.0f);
        }
        result = acc;
        ++rounds;
    }
}
