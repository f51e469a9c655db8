// ADC auto-trigger on Timer0's overflow, with nobody clearing TOV0 (no Timer0 interrupt): the
// flag rises once, so exactly one conversion runs. `conversions` counts them.
#include <avr/interrupt.h>
#include <avr/io.h>

volatile uint16_t conversions;
volatile uint8_t done;

ISR(ADC_vect)
{
    conversions = conversions + 1;
}

int main(void)
{
    ADMUX = 0x01; // ADC1 against Vcc
    ADCSRB = 4; // Timer0 overflow
    ADCSRA = _BV(ADEN) | _BV(ADATE) | _BV(ADIE) | _BV(ADPS1) | _BV(ADPS0);
    TCCR0B = _BV(CS01); // overflow every 2048 cycles
    sei();
    done = 1;
    for (;;) { }
}
