// Sleeps with EE_RDY enabled (the EEPROM is ready at once) in the mode EEPROM byte 0 gives
// (SM1:0); `woke` tells whether the interrupt ended the sleep.
#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

volatile uint8_t asleep;
volatile uint8_t woke;

ISR(EE_RDY_vect)
{
    EECR = 0; // a level: off, or it would fire again at once
}

int main(void)
{
    const uint8_t mode = eeprom_read_byte((const uint8_t*)0);
    MCUCR = (uint8_t)((mode & 3) << SM0);
    cli();
    EECR = _BV(EERIE);
    asleep = 1;
    sleep_enable();
    sei(); // the instruction after SEI runs before any interrupt: the SLEEP
    sleep_cpu();
    woke = 1;
    for (;;) {
    }
}
