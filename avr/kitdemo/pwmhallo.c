// Greets the PC on PB1 at 9600 8N1 every 20 ms while Timer0 drives a PWM on PB0 (OC0A):
// 1 MHz / 8 / 256, about 488 Hz, high for 64 of the 256 steps. Something to look at in the
// logic analyzer: the serial bytes and a duty cycle to measure with the cursors.
#include <avr/io.h>
#include <avr/power.h>
#include <util/delay.h>

void tx_byte(uint8_t b);

int main(void)
{
    clock_prescale_set(clock_div_8); // the serial timing needs 1 MHz
    PORTB = _BV(PB1);
    DDRB = _BV(PB0) | _BV(PB1);
    OCR0A = 63;
    TCCR0A = _BV(COM0A1) | _BV(WGM01) | _BV(WGM00);
    TCCR0B = _BV(CS01);
    for (;;) {
        for (const char* p = "Hallo\r\n"; *p; ++p)
            tx_byte((uint8_t)*p);
        _delay_ms(20);
    }
}
