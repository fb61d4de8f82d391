# vostrel_add_image(NAME [STRICT_LAYOUT] [PRINTF full|integer] SOURCES file...): a firmware image
# for the chip from an application's sources, in the frame every image of
# ours has: the start-up code and exception vectors, the linker script with
# all its checks (--orphan-handling=error among them), the driver archive,
# the console stream that binds the C library's stdout to the UART, and the
# C library. It writes NAME.elf, NAME.hex, NAME.bin (flash from 0x80000) and
# NAME.map into the target's build directory and prints the image's sizes.
#
# The application may have initialised and zero-initialised data of its
# own: the start-up code copies the one from flash and clears the other
# before main. STRICT_LAYOUT gives the demonstration image's layout instead,
# with no data but the 4 bytes at 0x40280.
#
# PRINTF chooses the C library's formatted output (printf and its kin):
# full, the default, formats floating point too; integer links picolibc's
# integer-only one, by picolibc's own switch PICOLIBC_INTEGER_PRINTF_SCANF,
# for an application that formats no floating point: several kilobytes of
# flash and a shallower stack (the double-to-text chain is gone). With it,
# %f, %e, %g and %a print "*float*" in place of their argument.
#
# The application is written against the public driver headers
# (LibADCPell.h, LibDACPell.h, LibTimPell.h, LibUrtPell.h, ioVostrel.h),
# which the target's sources see. More compile options or libraries go on
# the target NAME as usual.
#
# The frame comes from the targets Vostrel::Startup, Vostrel::DataInit,
# Vostrel::Console and Vostrel::Drivers and the layouts named by
# VOSTREL_LINKER_SCRIPT, VOSTREL_STRICT_LINKER_SCRIPT and VOSTREL_LAYOUT_DIR:
# the repository's build defines them, and so does find_package(Vostrel).
function(vostrel_add_image name)
    cmake_parse_arguments(PARSE_ARGV 1 image "STRICT_LAYOUT" "PRINTF" "SOURCES")
    if(NOT image_SOURCES)
        message(FATAL_ERROR "vostrel_add_image(${name}): give the application's SOURCES")
    endif()
    if(image_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "vostrel_add_image(${name}): unexpected ${image_UNPARSED_ARGUMENTS}")
    endif()
    if("PRINTF" IN_LIST image_KEYWORDS_MISSING_VALUES OR
       (DEFINED image_PRINTF AND NOT image_PRINTF MATCHES "^(full|integer)$"))
        message(FATAL_ERROR "vostrel_add_image(${name}): PRINTF is full or integer, not '${image_PRINTF}'")
    endif()
    if(image_STRICT_LAYOUT)
        set(script ${VOSTREL_STRICT_LINKER_SCRIPT})
        set(frame $<TARGET_OBJECTS:Vostrel::Startup>)
        set(frame_notes "")
    else()
        set(script ${VOSTREL_LINKER_SCRIPT})
        set(frame $<TARGET_OBJECTS:Vostrel::Startup> $<TARGET_OBJECTS:Vostrel::DataInit>)
        set(frame_notes ${VOSTREL_DATA_INIT_STACK_NOTES})
    endif()
    # The console stream is an object of the image itself, not an archive
    # member: printf asks for stdout only after the archives were searched.
    # The objects go to the linker in this order, which fixes the layout.
    add_executable(${name} ${image_SOURCES} ${frame} $<TARGET_OBJECTS:Vostrel::Console>)
    # Linked by the C driver: the image needs no C++ runtime library.
    file(GLOB layout_parts ${VOSTREL_LAYOUT_DIR}/*.ld)
    set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINKER_LANGUAGE C
        LINK_DEPENDS "${script};${layout_parts}")
    target_link_libraries(${name} PRIVATE Vostrel::Drivers)
    target_link_options(${name} PRIVATE
        -T${script}
        -L${VOSTREL_LAYOUT_DIR}
        -Wl,--orphan-handling=error
        -Wl,-Map=$<TARGET_FILE_DIR:${name}>/${name}.map)
    if(image_PRINTF STREQUAL "integer")
        # picolibc's specs turn the switch on the link line into
        # --defsym=vfprintf=__i_vfprintf (and the same for vfscanf); its
        # documentation gives it to the compiler as well.
        target_compile_definitions(${name} PRIVATE PICOLIBC_INTEGER_PRINTF_SCANF)
        target_link_options(${name} PRIVATE -DPICOLIBC_INTEGER_PRINTF_SCANF)
    endif()
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.hex
        COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.bin
        COMMAND ${CMAKE_SIZE} -A -x $<TARGET_FILE:${name}>
        COMMAND ${CMAKE_SIZE} $<TARGET_FILE:${name}>
        COMMENT "Image ${name}: .hex, .bin, sizes")
    # The worst-case stack use from the linked code; fails the build when
    # a stack is too small (cmake/StackBound.cmake).
    vostrel_check_stack(${name} NOTES ${frame_notes})
endfunction()

# The stack bound run on each image, and the host program it needs.
include(${CMAKE_CURRENT_LIST_DIR}/StackBound.cmake)
