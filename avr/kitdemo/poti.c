// Sends the potentiometer (ADC3, PB3) and the RC filter (ADC2, PB4) as "poti:NNN rc:NNN"
// ten times a second on PB1 at 9600 8N1: the serial monitor's plotter draws both curves.
#include <avr/io.h>
#include <avr/power.h>
#include <util/delay.h>

void tx_byte(uint8_t b);

// Ten bits against Vcc; ADC clock 1 MHz / 8 keeps them accurate.
static uint16_t read_adc(uint8_t channel)
{
    ADMUX = channel;
    ADCSRA = _BV(ADEN) | _BV(ADPS1) | _BV(ADPS0) | _BV(ADSC);
    while (ADCSRA & _BV(ADSC)) {
    }
    return ADC;
}

static void tx_text(const char* p)
{
    while (*p)
        tx_byte((uint8_t)*p++);
}

static void tx_number(uint16_t n)
{
    char digits[6];
    uint8_t k = 0;
    do {
        digits[k++] = (char)('0' + n % 10);
        n /= 10;
    } while (n);
    while (k)
        tx_byte((uint8_t)digits[--k]);
}

int main(void)
{
    clock_prescale_set(clock_div_8); // the serial timing needs 1 MHz
    PORTB = _BV(PB1);
    DDRB = _BV(PB1);
    DIDR0 = _BV(ADC2D) | _BV(ADC3D);
    for (;;) {
        tx_text("poti:");
        tx_number(read_adc(3));
        tx_text(" rc:");
        tx_number(read_adc(2));
        tx_text("\n");
        // A line takes about 17 ms at 9600 baud: the rest of the tenth of a second.
        _delay_ms(83);
    }
}
