// Watchdog interrupts wake the chip from power-down; `wakeups` counts them. The prescaler
// setting (WDP3..0) comes from EEPROM byte 0, so one program serves every period.
#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

volatile uint8_t wakeups;
volatile uint8_t done;

ISR(WDT_vect)
{
}

int main(void)
{
    const uint8_t wdp = eeprom_read_byte((const uint8_t*)0);
    const uint8_t setting = _BV(WDIE) | ((wdp & 8) ? _BV(WDP3) : 0) | (wdp & 7);
    // The prescaler changes only within four cycles of WDCE and WDE written together: two
    // OUTs back to back, which C alone does not promise.
    __asm__ volatile("out %0, %1\n\tout %0, %2" ::"I"(_SFR_IO_ADDR(WDTCR)), "r"((uint8_t)(_BV(WDCE) | _BV(WDE))),
                     "r"(setting));
    set_sleep_mode(SLEEP_MODE_PWR_DOWN);
    sei();
    done = 1;
    for (;;) {
        sleep_mode();
        wakeups = wakeups + 1;
    }
}
