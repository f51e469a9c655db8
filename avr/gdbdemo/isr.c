// A timer interrupt that counts while the main loop waits 100 ms between looks at the count:
// something to stop in an interrupt and to step over a long delay with avr-gdb.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/delay.h>

volatile uint8_t overflows;
uint8_t seen;

ISR(TIM0_OVF_vect)
{
    ++overflows;
}

int main(void)
{
    TCCR0B = _BV(CS02) | _BV(CS00); // clock / 1024: an overflow every 262 ms
    TIMSK = _BV(TOIE0);
    sei();
    for (;;) {
        _delay_ms(100);
        seen = overflows;
    }
}
