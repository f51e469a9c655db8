// USI: three-wire master clocked by USITC strobes, software USICLK strobes, the two-wire
// start condition detector and the pull-ups each wire mode leaves. DI (PB0) is driven by the program itself, so what is shifted in is
// known; results in IO_OUT.
#include "io_shared.h"

#include <avr/interrupt.h>

ISR(USI_START_vect)
{
    IO_OUT[0]++;
    IO_OUT[1] = USISR;
    USICR &= ~_BV(USISIE); // the flag stays set (and SCL held) until the main loop clears it
}

int main(void)
{
    switch (IO_CASE) {
    case 0: { // three-wire master: send 0xA5 on DO while 0x3C comes in on DI
        const uint8_t in = 0x3C;
        uint8_t strobes = 0;
        DDRB = _BV(PB0) | _BV(PB1) | _BV(PB2);
        USIDR = 0xA5;
        USISR = _BV(USIOIF);
        while (!(USISR & _BV(USIOIF))) {
            // DI before the rising edge (even strobe: USCK low -> high)
            if (!(strobes & 1))
                PORTB = (PORTB & ~_BV(PB0)) | (((in << (strobes >> 1)) & 0x80) ? _BV(PB0) : 0);
            USICR = _BV(USIWM0) | _BV(USICS1) | _BV(USICLK) | _BV(USITC);
            strobes++;
        }
        IO_OUT[0] = strobes;
        IO_OUT[1] = USIBR;
        IO_OUT[2] = USIDR;
        break;
    }
    case 1: { // software strobes: the counter counts USICLK, USIDR shifts DI in
        DDRB = _BV(PB0);
        USIDR = 0x81;
        USISR = _BV(USIOIF);
        for (uint8_t i = 0; i < 4; i++) {
            PORTB = (i & 1) ? _BV(PB0) : 0;
            __asm__ volatile("nop");
            USICR = _BV(USICLK);
        }
        IO_OUT[0] = USIDR;
        IO_OUT[1] = USISR;
        USISR = _BV(USIOIF) | 14;
        USICR = _BV(USICLK);
        USICR = _BV(USICLK);
        IO_OUT[2] = USISR;
        IO_OUT[3] = USIBR;
        break;
    }
    case 2: // two-wire slave waiting for a start condition
        DDRB = _BV(PB2); // SCL released (PORTB2 = 1) until the detector holds it
        PORTB = _BV(PB2) | _BV(PB0);
        USICR = _BV(USISIE) | _BV(USIWM1) | _BV(USICS1);
        USISR = 0xF0;
        sei();
        while (IO_OUT[2] == 0) { // the test asks for the release
        }
        USISR = _BV(USISIF);
        break;
    case 4: // wire mode IO_OUT[0] with PORTB0 and PORTB2 set, both pins inputs
        PORTB = _BV(PB0) | _BV(PB2);
        USICR = IO_OUT[0] << USIWM0;
        break;
    case 3: // clocked by Timer/Counter0 compare match every 10 cycles, DI held high
        DDRB = _BV(PB0);
        PORTB = _BV(PB0);
        USIDR = 0;
        USISR = _BV(USIOIF);
        USICR = _BV(USICS0);
        OCR0A = 9;
        TCCR0A = _BV(WGM01);
        TCCR0B = _BV(CS00);
        while (!(USISR & _BV(USIOIF))) {
        }
        TCCR0B = 0;
        IO_OUT[0] = USIBR;
        IO_OUT[1] = USISR;
        break;
    }
    for (;;) {
    }
}
