// Timer0 fast PWM on OC0A (PB0) at the factory clock (1 MHz) with no prescaler: PB0 rises
// every 256 cycles and stays high for OCR0A + 1 of them. The logic analyzer measures it.
#include <avr/io.h>

int main(void)
{
    DDRB = _BV(PB0);
    OCR0A = 64;
    TCCR0A = _BV(COM0A1) | _BV(WGM01) | _BV(WGM00);
    TCCR0B = _BV(CS00);
    for (;;) { }
}
