// Three boots: the first lets the watchdog reset the chip, the second uses interrupt-then-
// reset mode, the third switches it off. `boots` counts them, mcusr[n] keeps MCUSR of boot n,
// `interrupts` counts watchdog interrupts. .noinit survives a reset; power-on clears it.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/wdt.h>

volatile uint8_t boots __attribute__((section(".noinit")));
volatile uint8_t mcusr[4] __attribute__((section(".noinit")));
volatile uint8_t interrupts __attribute__((section(".noinit")));
volatile uint8_t done;

ISR(WDT_vect)
{
    interrupts = interrupts + 1;
}

int main(void)
{
    const uint8_t flags = MCUSR;
    MCUSR = 0; // WDRF holds WDE set until it is cleared
    wdt_disable();
    if (flags & _BV(PORF)) {
        boots = 0;
        interrupts = 0;
    }
    mcusr[boots & 3] = flags;
    boots = boots + 1;
    if (boots == 1) {
        wdt_enable(WDTO_15MS);
        for (;;) {
        }
    }
    if (boots == 2) {
        WDTCR = _BV(WDCE) | _BV(WDE);
        WDTCR = _BV(WDIE) | _BV(WDE); // 16 ms: an interrupt first, then a reset
        sei();
        for (;;) {
        }
    }
    done = 1;
    for (;;) {
    }
}
