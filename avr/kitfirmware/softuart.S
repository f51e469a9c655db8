; Software serial port at 9600 baud 8N1 for a 1 MHz clock: a bit is 104 cycles (104.17 at
; 9600, 0.2 % off). Receive on PB2, send on PB1, both idle high, start bit low. Every path
; is counted in cycles; interrupts must be off, or a bit would be stretched.

#include <avr/io.h>

#define RX PB2
#define TX PB1

    .section .text.rx_byte,"ax",@progbits
    .global rx_byte
; uint8_t rx_byte(void): waits for a start bit, returns the byte once its stop bit has begun.
rx_byte:
1:  sbic _SFR_IO_ADDR(PINB), RX      ; 3-cycle poll; with the input synchroniser the low
    rjmp 1b                           ; level is seen about 3 cycles after the falling edge
    ldi r25, 8
    clr r24
    ; 54 cycles here and 99 in the loop to its first sample: 153 after the poll saw the
    ; edge, 156 after the edge, so every sample falls within a cycle or two of a bit's middle.
    ldi r26, 16
2:  dec r26
    brne 2b
    nop
    nop
rxbit:
    ldi r26, 32                       ; 96 cycles
3:  dec r26
    brne 3b
    nop
    nop
    lsr r24                           ; LSB first: each bit enters at the top
    sbic _SFR_IO_ADDR(PINB), RX       ; sbic+ori take 2 cycles either way
    ori r24, 0x80
    dec r25
    brne rxbit                        ; 104 cycles a bit
    ; Wait for the stop bit, so that a last data bit of 0 is not taken for the next start bit.
4:  sbis _SFR_IO_ADDR(PINB), RX
    rjmp 4b
    ret

    .section .text.tx_byte,"ax",@progbits
    .global tx_byte
; void tx_byte(uint8_t b): one frame on PB1. The line is left high after the stop bit has
; begun: the firmware listens again at once, because the PC's receiver has the byte in the
; middle of its stop bit and may send the next command right then. The idle bit at the start
; gives back-to-back bytes their full stop bit.
tx_byte:
    ldi r26, 34                       ; 102 cycles of idle (stop) level
1:  dec r26
    brne 1b
    ; Frame in r25:r24, sent from bit 0: start 0, eight data bits, stop 1.
    ldi r25, 1
    lsl r24
    rol r25
    in r0, _SFR_IO_ADDR(PORTB)        ; the other pins keep their levels
    ldi r22, 10
txbit:
    bst r24, 0
    bld r0, TX
    out _SFR_IO_ADDR(PORTB), r0       ; the edge: every bit 104 cycles after the last
    lsr r25
    ror r24
    dec r22
    breq 3f
    ldi r26, 31                       ; 93 cycles
2:  dec r26
    brne 2b
    nop
    nop
    rjmp txbit
3:  ret
