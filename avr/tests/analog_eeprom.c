// Counts its own runs in EEPROM byte 0x100 (REPORT[0] is the count it found), tries a write
// without the EEMPE window (REPORT[1] reads the byte back), and waits for EE_RDY by interrupt
// (REPORT[2] counts it).
#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>

#include "tests/analog_report.h"

ISR(EE_RDY_vect)
{
    EECR &= ~_BV(EERIE); // EE_RDY is a level: it would fire again at once
    REPORT[2] = REPORT[2] + 1;
}

int main(void)
{
    REPORT[2] = 0;
    const uint8_t runs = eeprom_read_byte((const uint8_t*)0x100);
    REPORT[0] = runs;
    eeprom_write_byte((uint8_t*)0x100, (uint8_t)(runs + 1));

    // EEPE alone, without EEMPE set just before, writes nothing.
    eeprom_busy_wait();
    EEAR = 0x101;
    EEDR = 0x5A;
    EECR = _BV(EEPE);
    REPORT[1] = eeprom_read_byte((const uint8_t*)0x101);

    EECR = _BV(EERIE);
    sei();
    while (REPORT[2] == 0) {
    }
    REPORT_DONE = DONE_MARK;
    for (;;) {
    }
}
