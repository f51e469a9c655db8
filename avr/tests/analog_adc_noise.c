// ADC noise reduction sleep starts the conversion; its interrupt wakes the CPU. REPORT16[0]
// holds the result, REPORT[2] the number of wake-ups.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#include "tests/analog_report.h"

ISR(ADC_vect)
{
    REPORT16[0] = ADC;
}

int main(void)
{
    REPORT[2] = 0;
    ADMUX = 0x03; // ADC3 against Vcc
    ADCSRA = _BV(ADEN) | _BV(ADIE) | _BV(ADPS1) | _BV(ADPS0);
    set_sleep_mode(SLEEP_MODE_ADC);
    sei();
    for (uint8_t i = 0; i < 3; ++i) {
        sleep_mode();
        REPORT[2] = REPORT[2] + 1;
    }
    REPORT_DONE = DONE_MARK;
    for (;;) {
    }
}
