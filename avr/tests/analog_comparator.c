// The comparator on AIN0 against AIN1 with an interrupt on rising edges: the interrupt counts
// them and keeps ACSR as it found it. Once the test sets `phase`, the bandgap against ADC3
// (ACME): `output` follows ACO.
#include <avr/interrupt.h>
#include <avr/io.h>

volatile uint8_t rises;
volatile uint8_t acsrInInterrupt;
volatile uint8_t phase;
volatile uint8_t output;
volatile uint8_t done;

ISR(ANA_COMP_vect)
{
    rises = rises + 1;
    acsrInInterrupt = ACSR;
}

int main(void)
{
    ACSR = _BV(ACI) | _BV(ACIE) | _BV(ACIS1) | _BV(ACIS0);
    sei();
    done = 1;
    while (phase == 0) {
    }
    cli();
    ACSR = _BV(ACBG) | _BV(ACI);
    ADCSRB = _BV(ACME);
    ADMUX = 0x03;
    for (;;)
        output = (ACSR & _BV(ACO)) ? 1 : 0;
}
