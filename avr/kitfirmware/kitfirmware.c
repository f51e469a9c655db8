// The kit firmware: answers single-byte commands from the PC on a software serial port at
// 9600 8N1 (receive PB2, send PB1). The user pins are PB0, PB3 and PB4.
//
//   16 v   PORTB := v        17 v   DDRB := v        (bits 0, 3, 4; PB1/PB2 are the line)
//   18     timer-0 PWM on PB0 (OC0A)                  64 v   OCR0A := v
//   32     -> PINB           48     -> ADC2 (PB4)     49     -> ADC3 (PB3)
//   100    -> 361 ADC2 samples, 52 us apart
//   101    -> 181 pairs ADC2, ADC3, interleaved, each conversion 52 us after the last
//   other bytes are ignored
//
// Conversions are 8 bits (ADCH, left-adjusted) against Vcc. Interrupts stay off: the serial
// port is timed in cycles.

#include <avr/io.h>
#include <avr/power.h>
#include <stdint.h>

uint8_t rx_byte(void);
void tx_byte(uint8_t b);

#define USER_PINS (_BV(PB0) | _BV(PB3) | _BV(PB4))
// ADC clock 1 MHz / 4: a conversion is 13 ADC clocks, 52 us. Eight bits stay accurate there.
#define ADC_ON (_BV(ADEN) | _BV(ADPS1))
#define ADC2 (_BV(ADLAR) | 2)
#define ADC3 (_BV(ADLAR) | 3)

enum { OneChannel = 361, TwoChannels = 2 * 181 };

static uint8_t samples[TwoChannels];

static uint8_t convert(uint8_t mux)
{
    ADMUX = mux;
    ADCSRA = ADC_ON | _BV(ADSC);
    while (ADCSRA & _BV(ADSC)) {
    }
    return ADCH;
}

// Free-running conversions back to back. The channel of a conversion is latched when it
// starts, and the next one starts as the last ends, so the channel written after result k
// is that of conversion k + 2: after starting on ADC2, ADC3 is written at once for
// conversion 1, and after each result its own channel again.
static void capture(uint16_t count, uint8_t twoChannels)
{
    ADMUX = ADC2;
    ADCSRB = 0; // free running
    ADCSRA = ADC_ON | _BV(ADSC) | _BV(ADATE) | _BV(ADIF);
    if (twoChannels)
        ADMUX = ADC3;
    for (uint16_t k = 0; k < count; ++k) {
        while (!(ADCSRA & _BV(ADIF))) {
        }
        ADCSRA = ADC_ON | _BV(ADATE) | _BV(ADIF); // clears the flag; the run goes on
        if (twoChannels)
            ADMUX = (k & 1) ? ADC3 : ADC2;
        samples[k] = ADCH;
    }
    // Switched off and on: the running conversion is dropped, the next single one is clean.
    ADCSRA = 0;
    ADCSRA = ADC_ON;
    for (uint16_t k = 0; k < count; ++k)
        tx_byte(samples[k]);
}

int main(void)
{
    // The 8 MHz RC divided by 8 whatever CKDIV8 says: the serial timing needs 1 MHz, and
    // a kit given the 8 MHz fuses keeps its firmware working.
    clock_prescale_set(clock_div_8);
    PORTB = _BV(PB1);
    DDRB = _BV(PB1);
    ADCSRA = ADC_ON;

    for (;;) {
        const uint8_t command = rx_byte();
        switch (command) {
        case 16: PORTB = (PORTB & ~USER_PINS) | (rx_byte() & USER_PINS); break;
        case 17: DDRB = (DDRB & ~USER_PINS) | (rx_byte() & USER_PINS); break;
        case 18:
            // Phase-correct PWM at 1 MHz / 8, PB0 high while the count is below OCR0A: the
            // duty is OCR0A / 255, period 4.08 ms. PB0 carries it once DDRB bit 0 is set.
            TCCR0A = _BV(COM0A1) | _BV(WGM00);
            TCCR0B = _BV(CS01);
            break;
        case 64: OCR0A = rx_byte(); break;
        case 32: tx_byte(PINB); break;
        case 48: tx_byte(convert(ADC2)); break;
        case 49: tx_byte(convert(ADC3)); break;
        case 100: capture(OneChannel, 0); break;
        case 101: capture(TwoChannels, 1); break;
        default: break;
        }
    }
}
