// Timer/Counter1: CTC with OCR1C, PWM1A with its complementary output, PWM1B, and PWM from
// the PLL's 64 MHz clock (also beside the CPU's own port writes); the test times the edges on
// PB0, PB1 and PB4.
#include "io_shared.h"

#include <avr/interrupt.h>

ISR(TIMER1_COMPA_vect) { IO_OUT[0]++; }

int main(void)
{
    switch (IO_CASE) {
    case 0: // CTC, TOP = OCR1C = 99, CK/4: OC1A toggles every 100 ticks
        DDRB = _BV(PB1);
        OCR1C = 99;
        OCR1A = 99;
        TCCR1 = _BV(CTC1) | _BV(COM1A0) | _BV(CS11) | _BV(CS10);
        break;
    case 1: // PWM1A, period OCR1C + 1 = 200 CK: OC1A high 50, ~OC1A on PB0 the complement
        DDRB = _BV(PB0) | _BV(PB1);
        OCR1C = 199;
        OCR1A = 50;
        TCCR1 = _BV(PWM1A) | _BV(COM1A0) | _BV(CS10);
        break;
    case 2: // PWM1B from GTCCR, CK/2: OC1B high 30 of 100 ticks
        DDRB = _BV(PB4);
        OCR1C = 99;
        OCR1B = 30;
        GTCCR = _BV(PWM1B) | _BV(COM1B1);
        TCCR1 = _BV(CS11);
        break;
    case 3: // PLL: PCK 64 MHz once locked, 256-tick period, OC1A high half of it
        DDRB = _BV(PB1);
        PLLCSR = _BV(PLLE);
        while (!(PLLCSR & _BV(PLOCK))) {
        }
        PLLCSR |= _BV(PCKE);
        OCR1C = 255;
        OCR1A = 128;
        TCCR1 = _BV(PWM1A) | _BV(COM1A1) | _BV(CS10);
        break;
    case 8: // PLL PWM on OC1A, 160-tick period, high 39, while the CPU toggles PB4 by PINB
        DDRB = _BV(PB1) | _BV(PB4);
        PLLCSR = _BV(PLLE);
        while (!(PLLCSR & _BV(PLOCK))) {
        }
        PLLCSR |= _BV(PCKE);
        OCR1C = 159;
        OCR1A = 39;
        TCCR1 = _BV(PWM1A) | _BV(COM1A1) | _BV(CS10);
        for (;;)
            PINB = _BV(PB4);
    case 5: // PWM1A as in case 1 with dead times: DT1AH 3 CK before OC1A rises, DT1AL 2 before ~OC1A
        DDRB = _BV(PB0) | _BV(PB1);
        DT1A = 0x32;
        OCR1C = 199;
        OCR1A = 50;
        TCCR1 = _BV(PWM1A) | _BV(COM1A0) | _BV(CS10);
        break;
    case 4: // compare A interrupt every 125 ticks of CK/64 (8 ms at 1 MHz)
        OCR1C = 124;
        OCR1A = 124;
        TCCR1 = _BV(CTC1) | _BV(CS12) | _BV(CS11) | _BV(CS10);
        TIMSK = _BV(OCIE1A);
        sei();
        break;
    case 6: // as case 4 without the interrupt: the flag polled and cleared by writing 1
    case 7: // PWM1A with no output, period 125 ticks of CK/64: TOV1 polled
        OCR1C = 124;
        OCR1A = 124;
        TCCR1 = (IO_CASE == 6 ? _BV(CTC1) : _BV(PWM1A)) | _BV(CS12) | _BV(CS11) | _BV(CS10);
        for (const uint8_t flag = IO_CASE == 6 ? _BV(OCF1A) : _BV(TOV1);;) {
            if (TIFR & flag) {
                TIFR = flag;
                IO_OUT[0]++;
            }
        }
    }
    for (;;) {
    }
}
