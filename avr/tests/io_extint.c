// Pin change and INT0 interrupts, counted in IO_OUT[0]; IO_OUT[1] counts wake-ups.
#include "io_shared.h"

#include <avr/interrupt.h>
#include <avr/sleep.h>

ISR(PCINT0_vect) { IO_OUT[0]++; }

ISR(INT0_vect)
{
    // A held low level fires again after every return; stop after five to show it.
    if (++IO_OUT[0] == 5 || IO_CASE == 5)
        GIMSK &= ~_BV(INT0);
}

int main(void)
{
    const uint8_t c = IO_CASE;
    switch (c) {
    case 0: // pin change on PB3 only
    case 4: // ... and waking from power-down
        PCMSK = _BV(PCINT3);
        GIMSK = _BV(PCIE);
        break;
    case 1: // INT0 on the falling edge
        MCUCR = _BV(ISC01);
        GIMSK = _BV(INT0);
        break;
    case 2: // rising edge
        MCUCR = _BV(ISC01) | _BV(ISC00);
        GIMSK = _BV(INT0);
        break;
    case 3: // any change
        MCUCR = _BV(ISC00);
        GIMSK = _BV(INT0);
        break;
    case 5: // low level, waking from power-down
    case 6: // low level, awake
        GIMSK = _BV(INT0);
        break;
    case 7: // a falling edge cannot wake from power-down: no I/O clock to see it
        MCUCR = _BV(ISC01);
        GIMSK = _BV(INT0);
        break;
    }
    sei();
    if (c == 4 || c == 5 || c == 7) {
        set_sleep_mode(SLEEP_MODE_PWR_DOWN);
        for (;;) {
            sleep_mode();
            IO_OUT[1]++;
        }
    }
    for (;;) {
    }
}
