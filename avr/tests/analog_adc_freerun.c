// Free-running conversions counted by the ADC interrupt; the last result and the count go to
// REPORT16[0] and REPORT16[1].
#include <avr/interrupt.h>
#include <avr/io.h>

#include "tests/analog_report.h"

ISR(ADC_vect)
{
    REPORT16[0] = ADC;
    REPORT16[1] = REPORT16[1] + 1;
}

int main(void)
{
    REPORT16[1] = 0;
    ADMUX = 0x02; // ADC2 against Vcc
    ADCSRB = 0; // free running
    ADCSRA = _BV(ADEN) | _BV(ADSC) | _BV(ADATE) | _BV(ADIE) | _BV(ADPS2); // /16
    sei();
    REPORT_DONE = DONE_MARK;
    for (;;) {
    }
}
