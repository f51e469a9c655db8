// Port B: the synchronizer on the chip's own output, PINB toggles, pull-ups and PUD, DIDR0,
// and a burst of PINB reads for timing an input change.
#include "io_shared.h"

int main(void)
{
    switch (IO_CASE) {
    case 0: { // OUT then IN: the next cycle still reads the old level, one later the new
        uint8_t early, late;
        DDRB = _BV(PB0);
        __asm__ volatile("out %[port], %[one]\n\t"
                         "in %[early], %[pin]\n\t"
                         "in %[late], %[pin]\n\t"
                         : [early] "=&r"(early), [late] "=&r"(late)
                         : [port] "I"(_SFR_IO_ADDR(PORTB)), [pin] "I"(_SFR_IO_ADDR(PINB)), [one] "r"((uint8_t)1));
        IO_OUT[0] = early;
        IO_OUT[1] = late;
        break;
    }
    case 1: // writing PINB toggles PORTB; SBI on PINB toggles its one bit only
        DDRB = _BV(PB0) | _BV(PB1);
        PORTB = _BV(PB0);
        PINB = _BV(PB0) | _BV(PB1);
        IO_OUT[0] = PORTB;
        __asm__ volatile("nop");
        PINB |= _BV(PB0);
        IO_OUT[1] = PORTB;
        break;
    case 2: // pull-ups on PB1 and PB3, all off by PUD, then PB3 an output
        PORTB = _BV(PB1) | _BV(PB3);
        __asm__ volatile("nop");
        IO_OUT[0] = PINB;
        MCUCR |= _BV(PUD);
        IO_OUT[1] = 1;
        DDRB = _BV(PB3);
        break;
    case 3: // PB2 held high from outside reads 0 once DIDR0 disables its input buffer
        IO_OUT[0] = PINB;
        DIDR0 = _BV(ADC1D);
        __asm__ volatile("nop");
        IO_OUT[1] = PINB;
        break;
    case 4: // PB5 driven high: an output only when RSTDISBL makes it an I/O pin
        DDRB = _BV(PB5);
        PORTB = _BV(PB5);
        __asm__ volatile("nop");
        IO_OUT[0] = PINB;
        break;
    case 5: // PINB read every cycle into r16
        for (;;)
            __asm__ volatile("in r16, %0\n\tin r16, %0\n\tin r16, %0\n\tin r16, %0\n\t"
                             "in r16, %0\n\tin r16, %0\n\tin r16, %0\n\tin r16, %0\n\t" ::"I"(_SFR_IO_ADDR(PINB))
                             : "r16");
    }
    for (;;) {
    }
}
