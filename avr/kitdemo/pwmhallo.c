// Greets the PC on the kit's serial line every 20 ms while Timer0 drives a PWM on PB0 (OC0A):
// 1 MHz / 8 / 256, about 488 Hz, high for 64 of the 256 steps. Something to look at in the
// logic analyzer: the serial bytes and a duty cycle to measure with the cursors.
#include <avr/io.h>
#include <kit.h>
#include <util/delay.h>

int main(void)
{
    kit_init();
    DDRB |= _BV(PB0);
    OCR0A = 63;
    TCCR0A = _BV(COM0A1) | _BV(WGM01) | _BV(WGM00);
    TCCR0B = _BV(CS01);
    for (;;) {
        printf("Hallo\n");
        _delay_ms(20);
    }
}
