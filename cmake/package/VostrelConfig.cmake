# find_package(Vostrel): the frame of a firmware image for the chip, for an
# application in a directory of its own. Configure that project with this
# package's toolchain file, e.g.
#   cmake -S . -B build --toolchain <prefix>/lib/cmake/Vostrel/arm-none-eabi.cmake \
#       -DCMAKE_PREFIX_PATH=<prefix>
# where <prefix> is a checkout's build/target or a `cmake --install` prefix.
# Then vostrel_add_image(NAME SOURCES ...) builds an image as in the
# repository (see VostrelImage.cmake beside this file).
if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CXX_COMPILER MATCHES "arm-none-eabi")
    set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
    set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE
        "the firmware is built for the chip: configure with --toolchain ${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi.cmake")
    return()
endif()
get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT "ASM" IN_LIST languages)
    enable_language(ASM)  # the start-up objects are assembled
endif()

include(${CMAKE_CURRENT_LIST_DIR}/VostrelTargets.cmake)
set(VOSTREL_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VostrelImage.ld)
set(VOSTREL_STRICT_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VostrelEx.ld)
set(VOSTREL_LAYOUT_DIR ${CMAKE_CURRENT_LIST_DIR}/layout)
include(${CMAKE_CURRENT_LIST_DIR}/VostrelImage.cmake)
