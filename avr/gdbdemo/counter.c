// Counts in a global, toggles PB0 and writes its text into a buffer, once a millisecond:
// something to break in, step through and watch with avr-gdb.
#include <avr/io.h>
#include <util/delay.h>

volatile uint8_t ticks;
uint16_t total;
volatile char shown;

__attribute__((noinline)) uint8_t step_count(uint8_t by)
{
    uint8_t next = ticks + by;
    ticks = next;
    return next;
}

__attribute__((noinline)) static void say(const char* text)
{
    while (*text)
        shown = *text++;
}

int main(void)
{
    DDRB = _BV(PB0);
    for (;;) {
        uint8_t now = step_count(2);
        PORTB ^= _BV(PB0);
        total += now;
        say("Zaehler");
        _delay_ms(1);
    }
}
