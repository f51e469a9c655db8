// Conversions started by Timer0's compare match A (CTC, 8 ms at 1 MHz), counted by the ADC
// interrupt, which clears OCF0A so that the next match is a new edge of the trigger.
#include <avr/interrupt.h>
#include <avr/io.h>

volatile uint16_t conversions;
volatile uint16_t result;
volatile uint8_t done;

ISR(ADC_vect)
{
    result = ADC;
    conversions = conversions + 1;
    TIFR = _BV(OCF0A);
}

int main(void)
{
    ADMUX = 0x01; // ADC1 against Vcc
    ADCSRB = 3; // Timer0 compare match A
    ADCSRA = _BV(ADEN) | _BV(ADATE) | _BV(ADIE) | _BV(ADPS1) | _BV(ADPS0);
    TCCR0A = _BV(WGM01);
    OCR0A = 124; // 125 counts of 64 us
    TCCR0B = _BV(CS01) | _BV(CS00);
    sei();
    done = 1;
    for (;;) {
    }
}
