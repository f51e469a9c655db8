// Greets the PC twice a second on the kit's serial line: the Terminal shows it in
// "Text empfangen".
#include <kit.h>
#include <util/delay.h>

int main(void)
{
    kit_init();
    for (;;) {
        kit_send_text("Hallo vom ATtiny85\r");
        _delay_ms(500);
    }
}
