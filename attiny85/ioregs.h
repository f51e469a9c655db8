#pragma once

#include "attiny85/core.h"

#include <cstdint>

// Data addresses (I/O address + 0x20) of the ATtiny85's I/O registers that the port, the
// external interrupts, both timers and the USI use, and their interrupt vectors.
namespace korvalin::avr::io {

constexpr std::uint16_t GIMSK = 0x5B;
constexpr std::uint16_t GIFR = 0x5A;
constexpr std::uint16_t TIMSK = 0x59;
constexpr std::uint16_t TIFR = 0x58;
constexpr std::uint16_t MCUCR = McucrAddr;
constexpr std::uint16_t TCCR0B = 0x53;
constexpr std::uint16_t TCNT0 = 0x52;
constexpr std::uint16_t TCCR1 = 0x50;
constexpr std::uint16_t TCNT1 = 0x4F;
constexpr std::uint16_t OCR1A = 0x4E;
constexpr std::uint16_t OCR1C = 0x4D;
constexpr std::uint16_t GTCCR = 0x4C;
constexpr std::uint16_t OCR1B = 0x4B;
constexpr std::uint16_t TCCR0A = 0x4A;
constexpr std::uint16_t OCR0A = 0x49;
constexpr std::uint16_t OCR0B = 0x48;
constexpr std::uint16_t PLLCSR = 0x47;
constexpr std::uint16_t PORTB = 0x38;
constexpr std::uint16_t DDRB = 0x37;
constexpr std::uint16_t PINB = 0x36;
constexpr std::uint16_t PCMSK = 0x35;
constexpr std::uint16_t DIDR0 = 0x34;
constexpr std::uint16_t USIBR = 0x30;
constexpr std::uint16_t USIDR = 0x2F;
constexpr std::uint16_t USISR = 0x2E;
constexpr std::uint16_t USICR = 0x2D;

enum Vector : int {
    Int0Vect = 1,
    PcInt0Vect = 2,
    Timer1CompAVect = 3,
    Timer1OvfVect = 4,
    Timer0OvfVect = 5,
    Timer1CompBVect = 9,
    Timer0CompAVect = 10,
    Timer0CompBVect = 11,
    UsiStartVect = 13,
    UsiOvfVect = 14,
};

constexpr std::uint8_t bit(int n)
{
    return static_cast<std::uint8_t>(1u << n);
}

// The bits a write really writes: SBI and CBI on I/O addresses below 0x20 touch one bit only,
// so a status flag beside it that reads 1 is not cleared by writing it back.
inline std::uint8_t writtenOnes(const Core& core, std::uint8_t value)
{
    return static_cast<std::uint8_t>(value & core.writeMask());
}

} // namespace korvalin::avr::io
