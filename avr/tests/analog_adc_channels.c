// One single conversion per input and reference, each result in results[i].
#include <avr/io.h>

static const uint8_t cases[][2] = {
    {0x01, 0x00}, // ADC1, Vcc
    {0x02, 0x00}, // ADC2, Vcc
    {0x83, 0x00}, // ADC3, 1.1 V
    {0x91, 0x00}, // ADC1, 2.56 V without capacitor
    {0xD2, 0x00}, // ADC2, 2.56 V with capacitor
    {0x42, 0x00}, // ADC2, AREF
    {0x82, 0x00}, // ADC2, 1.1 V: over the top
    {0x0C, 0x00}, // bandgap, Vcc
    {0x0D, 0x00}, // ground, Vcc
    {0x00, 0x00}, // ADC0 (the RESET pin), Vcc
    {0x22, 0x00}, // ADC2, Vcc, left adjusted
    {0x8F, 0x00}, // temperature sensor, 1.1 V
    {0x96, 0x00}, // ADC2 - ADC3, 1x, 2.56 V
    {0x96, 0xA0}, // ADC3 - ADC2 (reversed), 1x, bipolar, 2.56 V
    {0x97, 0xA0}, // ADC3 - ADC2 (reversed), 20x, bipolar, 2.56 V: below the bottom
};
#define CASES (sizeof cases / sizeof cases[0])

volatile uint16_t results[CASES];
volatile uint8_t flagAfterSbi; // ADIF after SBI on ADIE: one bit written, the flag stays
volatile uint8_t flagAfterCopy; // ADIF after ADCSRA written with itself: cleared
volatile uint8_t done;

int main(void)
{
    ADCSRA = _BV(ADEN) | _BV(ADPS1) | _BV(ADPS0); // 125 kHz ADC clock at 1 MHz
    for (uint8_t i = 0; i < CASES; ++i) {
        ADMUX = cases[i][0];
        ADCSRB = cases[i][1];
        ADCSRA |= _BV(ADSC);
        while (ADCSRA & _BV(ADSC)) {
        }
        const uint8_t low = ADCL; // ADCL first: it holds the register until ADCH is read
        const uint8_t high = ADCH;
        results[i] = (uint16_t)(high << 8) | low;
    }
    ADCSRA |= _BV(ADIE); // SBI; the I flag is clear, so no interrupt follows
    flagAfterSbi = ADCSRA & _BV(ADIF);
    ADCSRA = ADCSRA;
    flagAfterCopy = ADCSRA & _BV(ADIF);
    done = 1;
    for (;;) {
    }
}
