// Timer/Counter0 in each waveform mode with OC0A on PB0 and OC0B on PB1; the test times the
// edges. IO_OUT[0] counts compare A interrupts.
#include "io_shared.h"

#include <avr/interrupt.h>

ISR(TIMER0_COMPA_vect) { IO_OUT[0]++; }

int main(void)
{
    DDRB = _BV(PB0) | _BV(PB1);
    switch (IO_CASE) {
    case 0: // normal: toggle OC0A on each match, every 256 ticks of clk/8
        OCR0A = 0x80;
        TCCR0A = _BV(COM0A0);
        TCCR0B = _BV(CS01);
        break;
    case 1: // CTC, TOP = OCR0A = 99: both outputs toggle every 100 ticks of clk/8
        OCR0A = 99;
        OCR0B = 49;
        TCCR0A = _BV(COM0A0) | _BV(COM0B0) | _BV(WGM01);
        TCCR0B = _BV(CS01);
        break;
    case 2: // fast PWM, TOP 0xFF: OC0A non-inverting, OC0B inverting
        OCR0A = 63;
        OCR0B = 191;
        TCCR0A = _BV(COM0A1) | _BV(COM0B1) | _BV(COM0B0) | _BV(WGM01) | _BV(WGM00);
        TCCR0B = _BV(CS00);
        break;
    case 3: // phase correct PWM, TOP 0xFF
        OCR0A = 64;
        OCR0B = 192;
        TCCR0A = _BV(COM0A1) | _BV(COM0B1) | _BV(WGM00);
        TCCR0B = _BV(CS00);
        break;
    case 4: // fast PWM, TOP = OCR0A = 99: OC0A toggles at TOP, OC0B non-inverting
        OCR0A = 99;
        OCR0B = 24;
        TCCR0A = _BV(COM0A0) | _BV(COM0B1) | _BV(WGM01) | _BV(WGM00);
        TCCR0B = _BV(WGM02) | _BV(CS00);
        break;
    case 5: // phase correct PWM, TOP = OCR0A = 100, OC0B non-inverting
        OCR0A = 100;
        OCR0B = 25;
        TCCR0A = _BV(COM0B1) | _BV(WGM00);
        TCCR0B = _BV(WGM02) | _BV(CS00);
        break;
    case 6: // CTC interrupt every 125 ticks of clk/64 (8 ms at 1 MHz)
        OCR0A = 124;
        TCCR0A = _BV(WGM01);
        TCCR0B = _BV(CS01) | _BV(CS00);
        TIMSK = _BV(OCIE0A);
        sei();
        break;
    case 7: // TSM with PSR0 halts the counter until TSM is cleared
        TCCR0B = _BV(CS00);
        GTCCR = _BV(TSM) | _BV(PSR0);
        TCNT0 = 10;
        __asm__ volatile("nop\n\tnop\n\tnop\n\tnop");
        IO_OUT[0] = TCNT0;
        IO_OUT[1] = GTCCR;
        GTCCR = 0;
        __asm__ volatile("nop\n\tnop\n\tnop\n\tnop");
        IO_OUT[2] = TCNT0;
        break;
    case 8: // clocked by rising edges on T0 (PB2)
        TCCR0B = _BV(CS02) | _BV(CS01) | _BV(CS00);
        for (;;)
            IO_OUT[0] = TCNT0;
    }
    for (;;) {
    }
}
