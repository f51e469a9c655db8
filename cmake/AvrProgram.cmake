# korvalin_add_avr_program(<target> SOURCES <c files...> [OUTPUT_NAME <name>] [MCU attiny85]
#                          [F_CPU 1000000] [CFLAGS <flags...>] [LIBRARIES <avr library targets...>])
# Builds a program for the chip with avr-gcc into <binary dir>/<name>.hex (name defaults to the
# target) and makes the target for it; the global property KORVALIN_AVR_PROGRAMS lists
# them. Where no avr-gcc is installed the program is skipped with a note.
find_program(AVR_GCC avr-gcc)
find_program(AVR_OBJCOPY avr-objcopy)
find_program(AVR_AR avr-ar)

set(korvalin_avr_flags -Os -std=gnu11 -Wall -Wextra -ffunction-sections -fdata-sections)
if(KORVALIN_WERROR)
  list(APPEND korvalin_avr_flags -Werror)
endif()

# korvalin_add_avr_library(<target> SOURCES <c and S files...> OUTPUT_NAME <name> HEADER_DIR <dir>)
# Builds lib<name>.a for the attiny85 at 1 MHz; programs link it with LIBRARIES <target>, which
# also puts HEADER_DIR on their include path.
function(korvalin_add_avr_library name)
  cmake_parse_arguments(arg "" "OUTPUT_NAME;HEADER_DIR" "SOURCES" ${ARGN})
  if(NOT AVR_GCC OR NOT AVR_AR)
    message(STATUS "avr-gcc not found: ${name} is not built")
    return()
  endif()
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/lib${arg_OUTPUT_NAME}.a)
  set(objects)
  set(sources)
  foreach(s IN LISTS arg_SOURCES)
    get_filename_component(stem ${s} NAME_WE)
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}_${stem}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${AVR_GCC} -mmcu=attiny85 -DF_CPU=1000000UL ${korvalin_avr_flags} -g -I${arg_HEADER_DIR}
              -c -o ${object} ${CMAKE_CURRENT_SOURCE_DIR}/${s}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${s} ${arg_HEADER_DIR}/${arg_OUTPUT_NAME}.h
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  add_custom_command(
    OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${lib}
    COMMAND ${AVR_AR} rcs ${lib} ${objects}
    DEPENDS ${objects}
    COMMENT "avr-ar lib${arg_OUTPUT_NAME}.a"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${lib})
  set_target_properties(${name} PROPERTIES AVR_LIBRARY_FILE ${lib} AVR_HEADER_DIR ${arg_HEADER_DIR})
endfunction()

function(korvalin_add_avr_program name)
  cmake_parse_arguments(arg "" "MCU;F_CPU;OUTPUT_NAME" "SOURCES;CFLAGS;LIBRARIES" ${ARGN})
  if(NOT arg_OUTPUT_NAME)
    set(arg_OUTPUT_NAME ${name})
  endif()
  if(NOT arg_MCU)
    set(arg_MCU attiny85)
  endif()
  if(NOT arg_F_CPU)
    set(arg_F_CPU 1000000)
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
  set(includes)
  set(libs)
  foreach(library IN LISTS arg_LIBRARIES)
    if(NOT TARGET ${library})
      message(STATUS "${library} not built: ${name} is not built")
      return()
    endif()
    get_target_property(file ${library} AVR_LIBRARY_FILE)
    get_target_property(headers ${library} AVR_HEADER_DIR)
    list(APPEND includes -I${headers})
    list(APPEND libs ${file})
  endforeach()
  add_custom_command(
    OUTPUT ${hex} ${elf}
    COMMAND ${AVR_GCC} -mmcu=${arg_MCU} -DF_CPU=${arg_F_CPU}UL ${korvalin_avr_flags} -Wl,--gc-sections ${arg_CFLAGS}
            -I${PROJECT_SOURCE_DIR}/avr ${includes} -o ${elf} ${sources} ${libs}
    COMMAND ${AVR_OBJCOPY} -O ihex -R .eeprom ${elf} ${hex}
    DEPENDS ${sources} ${libs}
    COMMENT "avr-gcc ${name}.hex"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${hex})
  if(arg_LIBRARIES)
    add_dependencies(${name} ${arg_LIBRARIES})
  endif()
  set_property(GLOBAL APPEND PROPERTY KORVALIN_AVR_PROGRAMS ${name})
endfunction()
