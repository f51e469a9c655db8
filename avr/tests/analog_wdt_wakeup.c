// Watchdog interrupts wake the chip from power-down; REPORT[0] counts the wake-ups. The
// prescaler setting (WDP3..0) comes from EEPROM byte 0, so one program serves every period.
#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#include "tests/analog_report.h"

ISR(WDT_vect)
{
}

int main(void)
{
    const uint8_t wdp = eeprom_read_byte((const uint8_t*)0);
    REPORT[0] = 0;
    // The prescaler changes only within four cycles of WDCE and WDE written together.
    WDTCR = _BV(WDCE) | _BV(WDE);
    WDTCR = _BV(WDIE) | ((wdp & 8) ? _BV(WDP3) : 0) | (wdp & 7);
    set_sleep_mode(SLEEP_MODE_PWR_DOWN);
    sei();
    REPORT_DONE = DONE_MARK;
    for (;;) {
        sleep_mode();
        REPORT[0] = REPORT[0] + 1;
    }
}
