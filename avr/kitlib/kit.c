#include "kit.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/power.h>
#include <stdlib.h>

// The bit-timed routines of softuart.S, shared with the kit firmware.
uint8_t rx_byte(void);
void tx_byte(uint8_t b);

static int put(char c, FILE* stream)
{
    (void)stream;
    if (c == '\n')
        kit_send('\r');
    kit_send((uint8_t)c);
    return 0;
}

static int get(FILE* stream)
{
    (void)stream;
    return kit_receive();
}

static FILE line = FDEV_SETUP_STREAM(put, get, _FDEV_SETUP_RW);

void kit_init(void)
{
    clock_prescale_set(clock_div_8); // the bit timing counts cycles at 1 MHz
    PORTB |= _BV(PB1); // idle level before the pin drives, so the PC sees no start bit
    DDRB |= _BV(PB1);
    stdout = &line;
    stdin = &line;
}

void kit_send(uint8_t byte)
{
    // An interrupt in the middle of a frame would stretch a bit.
    const uint8_t sreg = SREG;
    cli();
    tx_byte(byte);
    SREG = sreg;
}

void kit_send_text(const char* text)
{
    while (*text)
        put(*text++, NULL);
}

void kit_send_number(long number)
{
    char digits[12];
    ltoa(number, digits, 10);
    kit_send_text(digits);
}

uint8_t kit_receive(void)
{
    const uint8_t sreg = SREG;
    cli();
    const uint8_t byte = rx_byte();
    SREG = sreg;
    return byte;
}
