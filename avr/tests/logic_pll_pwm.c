// Timer1 from the PLL's 64 MHz clock on four pins at once: PWM1A on PB1 with its complement
// on PB0, PWM1B on PB4 with its complement on PB3, 250 kHz each. Two million edges a second
// of chip time: the load for the logic analyzer's benchmark.
#include <avr/io.h>

int main(void)
{
    DDRB = _BV(PB0) | _BV(PB1) | _BV(PB3) | _BV(PB4);
    PLLCSR = _BV(PLLE);
    while (!(PLLCSR & _BV(PLOCK))) { }
    PLLCSR |= _BV(PCKE);
    OCR1C = 255;
    OCR1A = 100;
    OCR1B = 30;
    GTCCR = _BV(PWM1B) | _BV(COM1B0);
    TCCR1 = _BV(PWM1A) | _BV(COM1A0) | _BV(CS10);
    for (;;) { }
}
