// Free-running conversions counted by the ADC interrupt: the last result and the count.
#include <avr/interrupt.h>
#include <avr/io.h>

volatile uint16_t result;
volatile uint16_t conversions;
volatile uint8_t done;

ISR(ADC_vect)
{
    result = ADC;
    conversions = conversions + 1;
}

int main(void)
{
    ADMUX = 0x02; // ADC2 against Vcc
    ADCSRB = 0; // free running
    ADCSRA = _BV(ADEN) | _BV(ADSC) | _BV(ADATE) | _BV(ADIE) | _BV(ADPS2); // 62.5 kHz
    sei();
    done = 1;
    for (;;) {
    }
}
