// The system clock made visible: PB0 toggles every 3 cycles (a period of 6), so the test reads
// the clock from the pin. Case 1 first writes IO_OUT[0] to OSCCAL. PB4 is left alone for
// CLKO (the CKOUT fuse).
#include "io_shared.h"

int main(void)
{
    DDRB = _BV(PB0);
    if (IO_CASE == 1)
        OSCCAL = IO_OUT[0];
    // OUT 1 cycle, RJMP 2.
    __asm__ volatile("1: out %0, %1\n\trjmp 1b" : : "I"(_SFR_IO_ADDR(PINB)), "r"((uint8_t)_BV(PB0)));
    for (;;) { }
}
