#pragma once

#include <cstdint>

// The ATtiny85's I/O registers: data addresses (I/O address + 0x20) and bit numbers, named as
// the datasheet names them. Every part of the engine takes its addresses and bits from here.
namespace korvalin::avr::reg {

// --- data addresses, 0x20..0x5F; the gaps are reserved ---
constexpr std::uint16_t ADCSRB = 0x23;
constexpr std::uint16_t ADCL = 0x24;
constexpr std::uint16_t ADCH = 0x25;
constexpr std::uint16_t ADCSRA = 0x26;
constexpr std::uint16_t ADMUX = 0x27;
constexpr std::uint16_t ACSR = 0x28;
constexpr std::uint16_t USICR = 0x2D;
constexpr std::uint16_t USISR = 0x2E;
constexpr std::uint16_t USIDR = 0x2F;
constexpr std::uint16_t USIBR = 0x30;
constexpr std::uint16_t GPIOR0 = 0x31;
constexpr std::uint16_t GPIOR1 = 0x32;
constexpr std::uint16_t GPIOR2 = 0x33;
constexpr std::uint16_t DIDR0 = 0x34;
constexpr std::uint16_t PCMSK = 0x35;
constexpr std::uint16_t PINB = 0x36;
constexpr std::uint16_t DDRB = 0x37;
constexpr std::uint16_t PORTB = 0x38;
constexpr std::uint16_t EECR = 0x3C;
constexpr std::uint16_t EEDR = 0x3D;
constexpr std::uint16_t EEARL = 0x3E;
constexpr std::uint16_t EEARH = 0x3F;
constexpr std::uint16_t PRR = 0x40;
constexpr std::uint16_t WDTCR = 0x41;
constexpr std::uint16_t DWDR = 0x42;
constexpr std::uint16_t DTPS1 = 0x43;
constexpr std::uint16_t DT1B = 0x44;
constexpr std::uint16_t DT1A = 0x45;
constexpr std::uint16_t CLKPR = 0x46;
constexpr std::uint16_t PLLCSR = 0x47;
constexpr std::uint16_t OCR0B = 0x48;
constexpr std::uint16_t OCR0A = 0x49;
constexpr std::uint16_t TCCR0A = 0x4A;
constexpr std::uint16_t OCR1B = 0x4B;
constexpr std::uint16_t GTCCR = 0x4C;
constexpr std::uint16_t OCR1C = 0x4D;
constexpr std::uint16_t OCR1A = 0x4E;
constexpr std::uint16_t TCNT1 = 0x4F;
constexpr std::uint16_t TCCR1 = 0x50;
constexpr std::uint16_t OSCCAL = 0x51;
constexpr std::uint16_t TCNT0 = 0x52;
constexpr std::uint16_t TCCR0B = 0x53;
constexpr std::uint16_t MCUSR = 0x54;
constexpr std::uint16_t MCUCR = 0x55;
constexpr std::uint16_t SPMCSR = 0x57;
constexpr std::uint16_t TIFR = 0x58;
constexpr std::uint16_t TIMSK = 0x59;
constexpr std::uint16_t GIFR = 0x5A;
constexpr std::uint16_t GIMSK = 0x5B;
constexpr std::uint16_t SPL = 0x5D;
constexpr std::uint16_t SPH = 0x5E;
constexpr std::uint16_t SREG = 0x5F;

// The datasheet's name of a data address 0x20..0x5F; nullptr for a reserved one.
const char* name(std::uint16_t address);

// --- bit numbers ---
// ADCSRB
constexpr int BIN = 7, ACME = 6, IPR = 5, ADTS2 = 2, ADTS1 = 1, ADTS0 = 0;
// ADCSRA
constexpr int ADEN = 7, ADSC = 6, ADATE = 5, ADIF = 4, ADIE = 3, ADPS2 = 2, ADPS1 = 1, ADPS0 = 0;
// ADMUX
constexpr int REFS1 = 7, REFS0 = 6, ADLAR = 5, REFS2 = 4, MUX3 = 3, MUX2 = 2, MUX1 = 1, MUX0 = 0;
// ACSR
constexpr int ACD = 7, ACBG = 6, ACO = 5, ACI = 4, ACIE = 3, ACIS1 = 1, ACIS0 = 0;
// USICR
constexpr int USISIE = 7, USIOIE = 6, USIWM1 = 5, USIWM0 = 4, USICS1 = 3, USICS0 = 2, USICLK = 1, USITC = 0;
// USISR (USICNT3:0 in bits 3..0)
constexpr int USISIF = 7, USIOIF = 6, USIPF = 5, USIDC = 4;
// DIDR0
constexpr int ADC0D = 5, ADC2D = 4, ADC3D = 3, ADC1D = 2, AIN1D = 1, AIN0D = 0;
// Port B pins, for PORTB, DDRB, PINB and PCMSK (PB5 is RESET while RSTDISBL is unprogrammed)
constexpr int PB5 = 5, PB4 = 4, PB3 = 3, PB2 = 2, PB1 = 1, PB0 = 0;
// EECR
constexpr int EEPM1 = 5, EEPM0 = 4, EERIE = 3, EEMPE = 2, EEPE = 1, EERE = 0;
// PRR
constexpr int PRTIM1 = 3, PRTIM0 = 2, PRUSI = 1, PRADC = 0;
// WDTCR
constexpr int WDIF = 7, WDIE = 6, WDP3 = 5, WDCE = 4, WDE = 3, WDP2 = 2, WDP1 = 1, WDP0 = 0;
// DTPS1 (DTPS11:10 in bits 1..0); DT1A and DT1B: DT1xH in bits 7..4, DT1xL in bits 3..0
constexpr int DTPS11 = 1, DTPS10 = 0;
// CLKPR (CLKPS3:0 in bits 3..0)
constexpr int CLKPCE = 7;
// PLLCSR
constexpr int LSM = 7, PCKE = 2, PLLE = 1, PLOCK = 0;
// TCCR0A
constexpr int COM0A1 = 7, COM0A0 = 6, COM0B1 = 5, COM0B0 = 4, WGM01 = 1, WGM00 = 0;
// GTCCR
constexpr int TSM = 7, PWM1B = 6, COM1B1 = 5, COM1B0 = 4, FOC1B = 3, FOC1A = 2, PSR1 = 1, PSR0 = 0;
// TCCR1 (CS13:10 in bits 3..0)
constexpr int CTC1 = 7, PWM1A = 6, COM1A1 = 5, COM1A0 = 4;
// TCCR0B (CS02:00 in bits 2..0)
constexpr int FOC0A = 7, FOC0B = 6, WGM02 = 3;
// MCUSR
constexpr int WDRF = 3, BORF = 2, EXTRF = 1, PORF = 0;
// MCUCR
constexpr int BODS = 7, PUD = 6, SE = 5, SM1 = 4, SM0 = 3, BODSE = 2, ISC01 = 1, ISC00 = 0;
// SPMCSR
constexpr int RSIG = 5, CTPB = 4, RFLB = 3, PGWRT = 2, PGERS = 1, SPMEN = 0;
// TIFR and TIMSK (OCIE1A... in TIMSK at the same places)
constexpr int OCF1A = 6, OCF1B = 5, OCF0A = 4, OCF0B = 3, TOV1 = 2, TOV0 = 1;
// GIFR and GIMSK (INT0 and PCIE in GIMSK at the same places)
constexpr int INTF0 = 6, PCIF = 5;
// SREG
constexpr int SREG_I = 7, SREG_T = 6, SREG_H = 5, SREG_S = 4, SREG_V = 3, SREG_N = 2, SREG_Z = 1, SREG_C = 0;

// --- fuse bits (0: programmed) ---
// low fuse (CKSEL3:0 in bits 3..0, SUT1:0 in bits 5..4)
constexpr int CKDIV8 = 7, CKOUT = 6;
// high fuse
constexpr int RSTDISBL = 7, DWEN = 6, SPIEN = 5, WDTON = 4, EESAVE = 3;
// extended fuse
constexpr int SELFPRGEN = 0;

// --- interrupt vectors (0 is RESET) ---
enum Vector : int {
    INT0_vect = 1,
    PCINT0_vect = 2,
    TIMER1_COMPA_vect = 3,
    TIMER1_OVF_vect = 4,
    TIMER0_OVF_vect = 5,
    EE_RDY_vect = 6,
    ANA_COMP_vect = 7,
    ADC_vect = 8,
    TIMER1_COMPB_vect = 9,
    TIMER0_COMPA_vect = 10,
    TIMER0_COMPB_vect = 11,
    WDT_vect = 12,
    USI_START_vect = 13,
    USI_OVF_vect = 14,
};

// The mask of bit n.
constexpr std::uint8_t bit(int n)
{
    return static_cast<std::uint8_t>(1u << n);
}

} // namespace korvalin::avr::reg
