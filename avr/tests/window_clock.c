/* For the kit window: CLKPR divides the 8 MHz oscillator by 16, so the chip runs at 0.5 MHz. */
#include <avr/io.h>

int main(void)
{
    CLKPR = _BV(CLKPCE);
    CLKPR = _BV(CLKPS2);
    for (;;) {
    }
}
