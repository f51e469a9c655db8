# korvalin_add_avr_program(<target> SOURCES <c files...> [OUTPUT_NAME <name>] [MCU attiny85]
#                          [F_CPU 1000000] [CFLAGS <flags...>])
# Builds a program for the chip with avr-gcc into <binary dir>/<name>.hex (name defaults to the
# target) and makes the target for it; the global property KORVALIN_AVR_PROGRAMS lists
# them. Where no avr-gcc is installed the program is skipped with a note.
find_program(AVR_GCC avr-gcc)
find_program(AVR_OBJCOPY avr-objcopy)

function(korvalin_add_avr_program name)
  cmake_parse_arguments(arg "" "MCU;F_CPU;OUTPUT_NAME" "SOURCES;CFLAGS" ${ARGN})
  if(NOT arg_OUTPUT_NAME)
    set(arg_OUTPUT_NAME ${name})
  endif()
  if(NOT arg_MCU)
    set(arg_MCU attiny85)
  endif()
  if(NOT arg_F_CPU)
    set(arg_F_CPU 1000000)
  endif()
  set(werror)
  if(KORVALIN_WERROR)
    set(werror -Werror)
  endif()
  if(NOT AVR_GCC OR NOT AVR_OBJCOPY)
    message(STATUS "avr-gcc not found: ${name} is not built")
    return()
  endif()
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${arg_OUTPUT_NAME}.elf)
  set(hex ${CMAKE_CURRENT_BINARY_DIR}/${arg_OUTPUT_NAME}.hex)
  set(sources)
  foreach(s IN LISTS arg_SOURCES)
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${s})
  endforeach()
  add_custom_command(
    OUTPUT ${hex} ${elf}
    COMMAND ${AVR_GCC} -mmcu=${arg_MCU} -DF_CPU=${arg_F_CPU}UL -Os -std=gnu11 -Wall -Wextra
            ${werror} -ffunction-sections -fdata-sections -Wl,--gc-sections ${arg_CFLAGS} -I${PROJECT_SOURCE_DIR}/avr
            -o ${elf} ${sources}
    COMMAND ${AVR_OBJCOPY} -O ihex -R .eeprom ${elf} ${hex}
    DEPENDS ${sources}
    COMMENT "avr-gcc ${name}.hex"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${hex})
  set_property(GLOBAL APPEND PROPERTY KORVALIN_AVR_PROGRAMS ${name})
endfunction()
