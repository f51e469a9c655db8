// Counts its own runs in EEPROM byte 0x100 (`runs` is the count it found), tries a write
// without the EEMPE window (`unlocked` reads the byte back), and waits for EE_RDY by
// interrupt (`ready` counts it).
#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>

volatile uint8_t runs;
volatile uint8_t unlocked;
volatile uint8_t ready;
volatile uint8_t done;

ISR(EE_RDY_vect)
{
    EECR &= ~_BV(EERIE); // EE_RDY is a level: it would fire again at once
    ready = ready + 1;
}

int main(void)
{
    runs = eeprom_read_byte((const uint8_t*)0x100);
    eeprom_write_byte((uint8_t*)0x100, (uint8_t)(runs + 1));

    // EEPE without EEMPE set just before writes nothing.
    eeprom_busy_wait();
    EEAR = 0x101;
    EEDR = 0x5A;
    EECR = _BV(EEPE);
    unlocked = eeprom_read_byte((const uint8_t*)0x101);

    EECR = _BV(EERIE);
    sei();
    while (ready == 0) {
    }
    done = 1;
    for (;;) {
    }
}
