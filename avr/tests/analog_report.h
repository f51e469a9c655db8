// Where the analog test programs leave their results for the test to read: a fixed block
// above the few bytes of .data and .bss these programs use and well below the stack.
#pragma once

#include <stdint.h>

#define REPORT ((volatile uint8_t*)0x0180)
#define REPORT16 ((volatile uint16_t*)0x0180)
// Set last, once every result is in place.
#define REPORT_DONE (*(volatile uint8_t*)0x01FF)
#define DONE_MARK 0xA5
