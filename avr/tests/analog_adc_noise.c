// ADC noise reduction sleep starts each conversion; its interrupt wakes the CPU.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

volatile uint16_t result;
volatile uint8_t wakeups;
volatile uint8_t done;

ISR(ADC_vect)
{
    result = ADC;
}

int main(void)
{
    ADMUX = 0x03; // ADC3 against Vcc
    ADCSRA = _BV(ADEN) | _BV(ADIE) | _BV(ADPS1) | _BV(ADPS0);
    set_sleep_mode(SLEEP_MODE_ADC);
    sei();
    for (uint8_t i = 0; i < 3; ++i) {
        sleep_mode();
        wakeups = wakeups + 1;
    }
    done = 1;
    for (;;) {
    }
}
