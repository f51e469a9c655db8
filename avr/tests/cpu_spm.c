// Self-programming: the program erases and writes a flash page with SPM, then calls the code
// it wrote there (which returns 42), and reads the fuses and the signature row the way
// boot.h does. With SELFPRGEN unprogrammed the page stays erased (0xFF words).
#include <avr/io.h>
// boot.h names the signature-read bit after the larger chips.
#define SIGRD RSIG
#include <avr/boot.h>
#include <avr/pgmspace.h>
#include <stdint.h>

#define PAGE 0x1000 // byte address, far above the program

volatile uint8_t called;
volatile uint8_t lowFuse, highFuse, extFuse, lockBits, sig0, sig1, sig2, calibration;
volatile uint16_t firstWord;
volatile uint8_t done;

int main(void)
{
    boot_page_erase(PAGE);
    boot_spm_busy_wait();
    boot_page_fill(PAGE, 0xE28A); // ldi r24, 42
    boot_page_fill(PAGE + 2, 0x9508); // ret
    boot_page_write(PAGE);
    boot_spm_busy_wait();
    firstWord = pgm_read_word(PAGE);
    if (firstWord == 0xE28A) {
        uint8_t (*fn)(void) = (uint8_t(*)(void))(PAGE / 2);
        called = fn();
    }
    lowFuse = boot_lock_fuse_bits_get(GET_LOW_FUSE_BITS);
    highFuse = boot_lock_fuse_bits_get(GET_HIGH_FUSE_BITS);
    extFuse = boot_lock_fuse_bits_get(GET_EXTENDED_FUSE_BITS);
    lockBits = boot_lock_fuse_bits_get(GET_LOCK_BITS);
    sig0 = boot_signature_byte_get(0);
    sig1 = boot_signature_byte_get(2);
    sig2 = boot_signature_byte_get(4);
    calibration = boot_signature_byte_get(1);
    done = 1;
    for (;;) { }
}
