/* For the kit window: a PWM of 25 % on PB0 (timer 0, fast PWM, no prescaler: 3.9 kHz at
 * 1 MHz), PB4 driven high, PB1 an input with no pull-up, so nothing drives it. */
#include <avr/io.h>

int main(void)
{
    DDRB = _BV(PB0) | _BV(PB4);
    PORTB = _BV(PB4);
    OCR0A = 63; /* high from BOTTOM up to the match: 64 of 256 ticks */
    TCCR0A = _BV(COM0A1) | _BV(WGM01) | _BV(WGM00);
    TCCR0B = _BV(CS00);
    for (;;) {
    }
}
