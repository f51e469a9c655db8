// Three boots: the first lets the watchdog reset the chip, the second uses interrupt-then-
// reset mode, the third switches it off. REPORT[0] counts boots, REPORT[1 + n] keeps MCUSR
// of boot n, REPORT[8] counts watchdog interrupts. SRAM survives a reset, not power-on.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/wdt.h>

#include "tests/analog_report.h"

ISR(WDT_vect)
{
    REPORT[8] = REPORT[8] + 1;
}

int main(void)
{
    const uint8_t mcusr = MCUSR;
    MCUSR = 0; // WDRF holds WDE set until it is cleared
    wdt_disable();
    if (mcusr & _BV(PORF)) {
        REPORT[0] = 0;
        REPORT[8] = 0;
    }
    REPORT[1 + REPORT[0]] = mcusr;
    REPORT[0] = REPORT[0] + 1;
    if (REPORT[0] == 1) {
        wdt_enable(WDTO_15MS);
        for (;;) {
        }
    }
    if (REPORT[0] == 2) {
        WDTCR = _BV(WDCE) | _BV(WDE);
        WDTCR = _BV(WDIE) | _BV(WDE); // 16 ms, interrupt first, then reset
        sei();
        for (;;) {
        }
    }
    REPORT_DONE = DONE_MARK;
    for (;;) {
    }
}
