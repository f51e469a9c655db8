/* For the kit window: switches the brown-out detector off for sleep (BODS, BODSE in MCUCR),
 * which the engine does not model, then spins. */
#include <avr/io.h>
#include <avr/sleep.h>

int main(void)
{
    sleep_bod_disable();
    for (;;) { }
}
