/* For the kit window: goes to power-down sleep at once and never wakes. */
#include <avr/interrupt.h>
#include <avr/sleep.h>

int main(void)
{
    cli();
    set_sleep_mode(SLEEP_MODE_PWR_DOWN);
    sleep_enable();
    sleep_cpu();
    for (;;) {
    }
}
