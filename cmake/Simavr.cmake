# simavr serves as the test oracle of the AVR engine only: the differential CPU test and the
# engine benchmark link it; korvalin_core never does.
# korvalin_use_simavr(<target>) links simavr into <target>, or defines KORVALIN_NO_SIMAVR
# there when libsimavr-dev is not installed, so that the target skips the comparison.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(SIMAVR QUIET simavr)
endif()
# simavr's .pc file asks for libelf's, which Debian's libsimavr-dev does not pull in.
find_path(SIMAVR_INCLUDE_DIR sim_avr.h HINTS ${SIMAVR_INCLUDE_DIRS} PATH_SUFFIXES simavr)
find_library(SIMAVR_LIBRARY simavr HINTS ${SIMAVR_LIBRARY_DIRS})
if(SIMAVR_INCLUDE_DIR AND SIMAVR_LIBRARY)
  if(NOT TARGET korvalin_simavr)
    add_library(korvalin_simavr INTERFACE)
    target_include_directories(korvalin_simavr SYSTEM INTERFACE ${SIMAVR_INCLUDE_DIR})
    target_link_libraries(korvalin_simavr INTERFACE ${SIMAVR_LIBRARY})
  endif()
else()
  message(STATUS "simavr not found (libsimavr-dev): the engine's oracle comparisons are skipped")
endif()

function(korvalin_use_simavr target)
  if(NOT TARGET ${target})
    return()
  elseif(TARGET korvalin_simavr)
    target_link_libraries(${target} PRIVATE korvalin_simavr)
  else()
    target_compile_definitions(${target} PRIVATE KORVALIN_NO_SIMAVR)
  endif()
endfunction()
