// A tight counting loop for the benchmark: registers, one store, a branch.
#include <avr/io.h>
#include <stdint.h>

volatile uint32_t counter;

int main(void)
{
    uint32_t n = 0;
    for (;;) {
        ++n;
        if ((n & 0xFF) == 0)
            counter = n;
    }
}
