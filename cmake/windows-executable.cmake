# Windows resources and link settings for korrid-cloud.exe.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/windows-executable.cmake)
#   korrid_windows_executable(korrid-cloud)   # resources + GUI program flags
#   korrid_windows_resources(some_test)       # the resources alone
#
# The resources: icon group 32512 of the seven PNG images in icons/png, the
# version block and the side-by-side manifest (resources/win32/).
set(KORRID_WINDOWS_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/../resources/win32)
set(KORRID_WINDOWS_ICON_SIZES 16 24 32 48 64 128 256)

function(korrid_windows_resources target)
  get_filename_component(resources ${KORRID_WINDOWS_RESOURCES_DIR} ABSOLUTE)
  get_filename_component(icons ${PROJECT_SOURCE_DIR}/icons/png ABSOLUTE)
  set(KORRID_MANIFEST ${resources}/korrid-cloud.manifest)

  set(KORRID_ICON_RESOURCES "")
  set(KORRID_ICON_DIRECTORY "")
  set(inputs ${resources}/korrid-cloud.rc.in ${KORRID_MANIFEST})
  set(id 0)
  foreach(size ${KORRID_WINDOWS_ICON_SIZES})
    math(EXPR id "${id} + 1")
    set(png ${icons}/${size}.png)
    if(NOT EXISTS ${png})
      message(FATAL_ERROR "missing icon image ${png}")
    endif()
    # The directory states each image's size, so the .rc is made again
    # whenever an image changes.
    file(SIZE ${png} bytes)
    if(size EQUAL 256)
      set(dimension 0)
    else()
      set(dimension ${size})
    endif()
    math(EXPR width_height "${dimension} + ${dimension} * 256" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND KORRID_ICON_RESOURCES "${id} 3 \"${png}\"\n")
    string(APPEND KORRID_ICON_DIRECTORY "  , ${width_height}, 0, 1, 32, ${bytes}L, ${id}\n")
    list(APPEND inputs ${png})
  endforeach()
  list(LENGTH KORRID_WINDOWS_ICON_SIZES KORRID_ICON_COUNT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})

  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.rc)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.o)
  configure_file(${resources}/korrid-cloud.rc.in ${rc} @ONLY)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_RC_COMPILER} --codepage=65001
            --preprocessor=${CMAKE_C_COMPILER} --preprocessor-arg=-E
            --preprocessor-arg=-xc-header --preprocessor-arg=-DRC_INVOKED
            --input-format=rc --output-format=coff -i ${rc} -o ${object}
    DEPENDS ${rc} ${inputs}
    COMMENT "Compiling the Windows resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${object})
endfunction()

function(korrid_windows_executable target)
  korrid_windows_resources(${target})
  target_link_options(${target} PRIVATE
    # A GUI program (no console window), for Windows Vista and later.
    -mwindows -Wl,--subsystem,windows:6.0
    # Address-space layout randomisation with 64-bit entropy, data
    # execution prevention, and no compatibility shims for Terminal Server.
    -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat -Wl,--tsaware)
endfunction()
