/*
 * Names a data address by looking up the datasheet table, indexed by I/O address (data address
 * minus 0x20); it returns nullptr for reserved or out-of-range addresses.
 */
#include "attiny85/registers.h"

#include <array>

namespace korvalin::avr::reg {

const char* name(std::uint16_t address)
{
    // Indexed by I/O address; nullptr where the datasheet says "reserved".
    static constexpr std::array<const char*, 64> Names = {nullptr, nullptr, nullptr, "ADCSRB", "ADCL", "ADCH", "ADCSRA",
        "ADMUX", "ACSR", nullptr, nullptr, nullptr, nullptr, "USICR", "USISR", "USIDR", "USIBR", "GPIOR0", "GPIOR1",
        "GPIOR2", "DIDR0", "PCMSK", "PINB", "DDRB", "PORTB", nullptr, nullptr, nullptr, "EECR", "EEDR", "EEARL",
        "EEARH", "PRR", "WDTCR", "DWDR", "DTPS1", "DT1B", "DT1A", "CLKPR", "PLLCSR", "OCR0B", "OCR0A", "TCCR0A",
        "OCR1B", "GTCCR", "OCR1C", "OCR1A", "TCNT1", "TCCR1", "OSCCAL", "TCNT0", "TCCR0B", "MCUSR", "MCUCR", nullptr,
        "SPMCSR", "TIFR", "TIMSK", "GIFR", "GIMSK", nullptr, "SPL", "SPH", "SREG"};
    // Below 0x20 the unsigned subtraction would wrap to a huge index, and at 0x60 or above the
    // index would pass the 64 entries.
    if (address < 0x20 || address >= 0x60)
        return nullptr;
    // For example, PINB at 0x36 gives index 0x16, entry "PINB".
    return Names[address - 0x20u];
}

} // namespace korvalin::avr::reg
