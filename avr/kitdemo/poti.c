// Sends the potentiometer (ADC3, PB3) and the RC filter (ADC2, PB4) as "poti:NNN rc:NNN"
// ten times a second on PB1 at 9600 8N1: the serial monitor's plotter draws both curves.
#include <avr/io.h>
#include <kit.h>
#include <util/delay.h>

// Ten bits against Vcc; ADC clock 1 MHz / 8 keeps them accurate.
static uint16_t read_adc(uint8_t channel)
{
    ADMUX = channel;
    ADCSRA = _BV(ADEN) | _BV(ADPS1) | _BV(ADPS0) | _BV(ADSC);
    while (ADCSRA & _BV(ADSC)) {
    }
    return ADC;
}

int main(void)
{
    kit_init();
    DIDR0 = _BV(ADC2D) | _BV(ADC3D);
    for (;;) {
        kit_send_text("poti:");
        kit_send_number(read_adc(3));
        kit_send_text(" rc:");
        kit_send_number(read_adc(2));
        kit_send_text("\n");
        // A line takes about 20 ms at 9600 baud: the rest of the tenth of a second.
        _delay_ms(80);
    }
}
