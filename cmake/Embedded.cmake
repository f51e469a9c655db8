# Files made at build time that the program carries inside it: the kit firmware a new virtual
# chip comes with, and the window icon drawn from packaging/korvalin.svg. Included from the top
# directory, beside korvalin_core, so that the library sees the rules that make them.
set(embedded_dir ${PROJECT_BINARY_DIR}/embedded)
file(MAKE_DIRECTORY ${embedded_dir})

set(firmware_cpp ${embedded_dir}/kitfirmwareimage.cpp)
if(TARGET kitfirmware)
  set(firmware_hex ${PROJECT_BINARY_DIR}/avr/kitfirmware/kitfirmware.hex)
  set(firmware_bin ${embedded_dir}/kitfirmware.bin)
  add_custom_command(
    OUTPUT ${firmware_cpp}
    COMMAND ${AVR_OBJCOPY} -I ihex -O binary ${firmware_hex} ${firmware_bin}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${firmware_bin} -DOUTPUT=${firmware_cpp} -DSYMBOL=KitFirmwareImage
            -DHEADER=virtualkit/kitfirmwareimage.h -P ${PROJECT_SOURCE_DIR}/cmake/EmbedBytes.cmake
    DEPENDS kitfirmware ${firmware_hex} ${PROJECT_SOURCE_DIR}/cmake/EmbedBytes.cmake
    COMMENT "Embedding kitfirmware.hex"
    VERBATIM)
else()
  # No avr-gcc: new chips come blank.
  execute_process(COMMAND ${CMAKE_COMMAND} -DOUTPUT=${firmware_cpp} -DSYMBOL=KitFirmwareImage
                          -DHEADER=virtualkit/kitfirmwareimage.h -P ${PROJECT_SOURCE_DIR}/cmake/EmbedBytes.cmake)
endif()
target_sources(korvalin_core PRIVATE ${firmware_cpp} virtualkit/kitfirmwareimage.h)

# The icon as PNGs in the sizes title bars and task bars ask for: Qt reads SVG only with a
# plugin that a plain Qt installation lacks.
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(icon_files)
  foreach(size 16 24 32 48 64 128 256)
    set(png ${embedded_dir}/icons/korvalin-${size}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${embedded_dir}/icons
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${PROJECT_SOURCE_DIR}/packaging/korvalin.svg
      DEPENDS ${PROJECT_SOURCE_DIR}/packaging/korvalin.svg
      VERBATIM)
    list(APPEND icon_files ${png})
  endforeach()
  qt_add_resources(korvalin_core korvalin_icon PREFIX /icons BASE ${embedded_dir}/icons FILES ${icon_files})
else()
  message(STATUS "rsvg-convert not found: the window icon is the SVG, shown where Qt has its SVG plugin")
  set_source_files_properties(${PROJECT_SOURCE_DIR}/packaging/korvalin.svg PROPERTIES QT_RESOURCE_ALIAS korvalin.svg)
  qt_add_resources(korvalin_core korvalin_icon PREFIX /icons FILES ${PROJECT_SOURCE_DIR}/packaging/korvalin.svg)
endif()
