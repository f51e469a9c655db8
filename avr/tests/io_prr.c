// PRR shuts a module down: its clock stops and its registers cannot be written (they read 0).
// Each case touches one module through avr-libc's power_*_disable()/enable() and keeps what
// it read in IO_OUT.
#include "io_shared.h"

#include <avr/power.h>

int main(void)
{
    switch (IO_CASE) {
    case 0: // Timer0 counting CK: frozen for 100 cycles, then on from where it stood
        TCCR0B = _BV(CS00);
        IO_OUT[0] = TCNT0;
        power_timer0_disable();
        __builtin_avr_delay_cycles(100);
        IO_OUT[1] = TCNT0;
        OCR0A = 0x55;
        power_timer0_enable();
        IO_OUT[2] = TCNT0;
        IO_OUT[3] = OCR0A;
        break;
    case 1: // Timer1 the same
        TCCR1 = _BV(CS10);
        IO_OUT[0] = TCNT1;
        power_timer1_disable();
        __builtin_avr_delay_cycles(100);
        IO_OUT[1] = TCNT1;
        OCR1A = 0x55;
        power_timer1_enable();
        IO_OUT[2] = TCNT1;
        IO_OUT[3] = OCR1A;
        break;
    case 2: // the ADC: switching it on while shut down does nothing
        power_adc_disable();
        ADCSRA = _BV(ADEN) | _BV(ADSC);
        IO_OUT[1] = ADCSRA;
        power_adc_enable();
        IO_OUT[3] = ADCSRA;
        break;
    case 3: // the USI: USIDR keeps its value
        power_usi_disable();
        USIDR = 0x5A;
        IO_OUT[1] = USIDR;
        power_usi_enable();
        IO_OUT[3] = USIDR;
        break;
    }
    for (;;) { }
}
