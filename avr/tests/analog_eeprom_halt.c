// The CPU halt after an EEPROM strobe set by an instruction: TCNT0, counting CK, is read
// just before and just after the SBI. IO_OUT[0] is the difference: 1 (IN) + 2 (SBI) + the
// halt. Case 0 reads (EERE), case 1 starts a write (EEPE within EEMPE's window).
#include "io_shared.h"

int main(void)
{
    uint8_t before, after;
    TCCR0B = _BV(CS00);
    EEAR = 0x10;
    EEDR = 0x42;
    if (IO_CASE == 0) {
        __asm__ volatile("in %0, %2\n\tsbi %3, %4\n\tin %1, %2"
                         : "=&r"(before), "=r"(after)
                         : "I"(_SFR_IO_ADDR(TCNT0)), "I"(_SFR_IO_ADDR(EECR)), "I"(EERE));
    } else {
        __asm__ volatile("sbi %3, %5\n\tin %0, %2\n\tsbi %3, %4\n\tin %1, %2"
                         : "=&r"(before), "=r"(after)
                         : "I"(_SFR_IO_ADDR(TCNT0)), "I"(_SFR_IO_ADDR(EECR)), "I"(EEPE), "I"(EEMPE));
    }
    IO_OUT[0] = (uint8_t)(after - before);
    for (;;) { }
}
