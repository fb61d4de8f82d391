# vostrel_add_image(NAME SOURCES file...): a firmware image for the chip from
# an application's sources, in the frame every image of ours has: the
# start-up code and exception vectors, the linker script with all its checks
# (--orphan-handling=error among them), the driver archive, the console
# stream that binds the C library's stdout to the UART, and the C library.
# It writes NAME.elf, NAME.hex, NAME.bin (flash from 0x80000) and NAME.map
# into the target's build directory and prints the image's sizes.
#
# The application is written against the public driver headers in lib/
# (LibADCPell.h, LibDACPell.h, LibTimPell.h, LibUrtPell.h, ioVostrel.h),
# which the target's sources see. More compile options or libraries go on
# the target NAME as usual.
function(vostrel_add_image name)
    cmake_parse_arguments(PARSE_ARGV 1 image "" "" "SOURCES")
    if(NOT image_SOURCES)
        message(FATAL_ERROR "vostrel_add_image(${name}): give the application's SOURCES")
    endif()
    if(image_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "vostrel_add_image(${name}): unexpected ${image_UNPARSED_ARGUMENTS}")
    endif()
    # The console stream is an object of the image itself, not an archive
    # member: printf asks for stdout only after the archives were searched.
    # The objects go to the linker in this order, which fixes the layout.
    add_executable(${name} ${image_SOURCES} $<TARGET_OBJECTS:VostrelStartup> $<TARGET_OBJECTS:VostrelConsole>)
    # Linked by the C driver: the image needs no C++ runtime library.
    set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINKER_LANGUAGE C
        LINK_DEPENDS ${VOSTREL_LINKER_SCRIPT})
    target_link_libraries(${name} PRIVATE VostrelDrivers)
    target_link_options(${name} PRIVATE
        -T${VOSTREL_LINKER_SCRIPT}
        -Wl,--orphan-handling=error
        -Wl,-Map=$<TARGET_FILE_DIR:${name}>/${name}.map)
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.hex
        COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.bin
        COMMAND ${CMAKE_SIZE} -A -x $<TARGET_FILE:${name}>
        COMMAND ${CMAKE_SIZE} $<TARGET_FILE:${name}>
        COMMENT "Image ${name}: .hex, .bin, sizes")
    # The worst-case stack use from the linked code; fails the build when
    # a stack is too small (cmake/StackBound.cmake).
    vostrel_check_stack(${name})
endfunction()

# The stack bound run on each image, and the host program it needs.
include(${CMAKE_CURRENT_LIST_DIR}/StackBound.cmake)
