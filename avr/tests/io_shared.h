// Shared by the io_* test programs: the test picks a case before the run and reads results
// back from fixed SRAM addresses. The programs keep no globals, so nothing else lives there.
#pragma once

#include <avr/io.h>
#include <stdint.h>

#define IO_CASE (*(volatile uint8_t*)0x0060)
#define IO_OUT ((volatile uint8_t*)0x0061) // 16 result bytes
