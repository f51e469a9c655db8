// Sends back every byte it receives on the kit's serial line: what is typed into the
// Terminal comes back into "Text empfangen".
#include <kit.h>

int main(void)
{
    kit_init();
    for (;;)
        kit_send(kit_receive());
}
