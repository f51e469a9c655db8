// The kit's serial line for your own programs: 9600 baud 8N1, sending on PB1 and receiving
// on PB2, as the kit firmware and the "Terminal" tab use it.
//
//     #include <kit.h>
//     int main(void)
//     {
//         kit_init();
//         printf("Hallo %d\n", 42);
//     }
//
// Compile (with KIT the folder of this file, e.g. /usr/share/korvalin/kit):
//     avr-gcc -mmcu=attiny85 -DF_CPU=1000000UL -Os -I$KIT -o prog.elf prog.c -L$KIT -lkit
//     avr-objcopy -O ihex -R .eeprom prog.elf prog.hex
//
// The bits are timed by counting instructions at 1 MHz: kit_init sets the clock to 1 MHz
// whichever fuse preset the chip has, and interrupts are held off while a byte is sent or
// received. Do not change the clock prescaler after kit_init.
#ifndef KORVALIN_KIT_H
#define KORVALIN_KIT_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 MHz clock, PB1 an output at the idle level, stdin and stdout on the serial line
// (printf, puts, getchar). Call it first.
void kit_init(void);

// One byte as it is.
void kit_send(uint8_t byte);
// A text up to its terminating zero; "\n" goes out as "\r\n", so the Terminal starts a new line.
void kit_send_text(const char* text);
// A number in decimal, with a "-" when negative.
void kit_send_number(long number);
// Waits for the next byte from the PC and returns it. Bytes that come while the program does
// something else are lost: the chip has no receive buffer.
uint8_t kit_receive(void);

#ifdef __cplusplus
}
#endif

#endif
