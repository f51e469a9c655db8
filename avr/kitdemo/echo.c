// Sends back every byte it receives on PB2, on PB1 at 9600 8N1: what is typed into the
// Terminal comes back into "Text empfangen".
#include <avr/io.h>
#include <avr/power.h>

uint8_t rx_byte(void);
void tx_byte(uint8_t b);

int main(void)
{
    clock_prescale_set(clock_div_8); // the serial timing needs 1 MHz
    PORTB = _BV(PB1);
    DDRB = _BV(PB1);
    for (;;)
        tx_byte(rx_byte());
}
