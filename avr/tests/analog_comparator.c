// The comparator on AIN0 against AIN1, interrupt on rising edges: REPORT[0] counts them,
// REPORT[1] keeps ACSR as the interrupt found it. With the bandgap against ADC3 (ACME) its
// output goes to REPORT[3] whenever REPORT[2] is written by the test.
#include <avr/interrupt.h>
#include <avr/io.h>

#include "tests/analog_report.h"

ISR(ANA_COMP_vect)
{
    REPORT[0] = REPORT[0] + 1;
    REPORT[1] = ACSR;
}

int main(void)
{
    REPORT[0] = 0;
    ACSR = _BV(ACI) | _BV(ACIE) | _BV(ACIS1) | _BV(ACIS0);
    sei();
    REPORT_DONE = DONE_MARK;
    while (REPORT[2] == 0) {
    }
    cli();
    ACSR = _BV(ACBG) | _BV(ACI);
    ADCSRB = _BV(ACME);
    ADMUX = 0x03;
    for (;;)
        REPORT[3] = (ACSR & _BV(ACO)) ? 1 : 0;
}
