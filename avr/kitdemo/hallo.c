// Greets the PC twice a second on PB1 at 9600 8N1: the Terminal shows it in "Text empfangen".
#include <avr/io.h>
#include <avr/power.h>
#include <util/delay.h>

void tx_byte(uint8_t b);

int main(void)
{
    clock_prescale_set(clock_div_8); // the serial timing needs 1 MHz
    PORTB = _BV(PB1);
    DDRB = _BV(PB1);
    for (;;) {
        for (const char* p = "Hallo vom ATtiny85\r"; *p; ++p)
            tx_byte((uint8_t)*p);
        _delay_ms(500);
    }
}
