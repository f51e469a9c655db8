// Timer1 from the PLL's 64 MHz as a frequency generator would run it, for the benchmark:
// CTC with TOP = OCR1C, OC1A on PB1 toggling at every compare match, no interrupts. IO_CASE
// picks OCR1C (bits 0..6: 0 -> 1, 1 -> 15, 2 -> 255) and, with bit 7 set, a busy main loop
// instead of idle sleep.
#include "io_shared.h"

#include <avr/sleep.h>

int main(void)
{
    const uint8_t c = IO_CASE & 0x7F;
    const uint8_t top = c == 0 ? 1 : c == 1 ? 15 : 255; // no globals: they would overlay IO_CASE
    DDRB = _BV(PB1);
    PLLCSR = _BV(PLLE);
    while (!(PLLCSR & _BV(PLOCK))) {
    }
    PLLCSR |= _BV(PCKE);
    OCR1C = top;
    OCR1A = top;
    TCCR1 = _BV(CTC1) | _BV(COM1A0) | _BV(CS10);
    if (IO_CASE & 0x80) {
        for (;;) {
            IO_OUT[0]++;
        }
    }
    set_sleep_mode(SLEEP_MODE_IDLE);
    for (;;)
        sleep_mode();
}
