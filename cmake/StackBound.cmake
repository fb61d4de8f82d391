# The stack bound of every image (tools/stackbound), a host program. The
# repository's target build makes it as a sub-build for the machine it runs
# on, into bin/ (where the package has it too), unless VOSTREL_STACK_TOOL
# names one built already (the host preset's, say). Under find_package(Vostrel)
# the package's own program and frame annotations are used
# (VOSTREL_PACKAGE_STACK_TOOL and VOSTREL_FRAME_STACK_NOTES, set by
# VostrelConfig.cmake).
include(ExternalProject)
set(VOSTREL_STACK_TOOL "" CACHE FILEPATH
    "vostrel-stackbound to run on each image; empty: build it here for the host")
if(NOT VOSTREL_FRAME_STACK_NOTES)
    set(VOSTREL_FRAME_STACK_NOTES ${CMAKE_SOURCE_DIR}/startup/VostrelFrame.stack)
endif()
if(NOT VOSTREL_DATA_INIT_STACK_NOTES)
    set(VOSTREL_DATA_INIT_STACK_NOTES ${CMAKE_SOURCE_DIR}/startup/DataInit.stack)
endif()
if(VOSTREL_STACK_TOOL)
    set(VOSTREL_STACK_PROGRAM ${VOSTREL_STACK_TOOL})
elseif(VOSTREL_PACKAGE_STACK_TOOL)
    set(VOSTREL_STACK_PROGRAM ${VOSTREL_PACKAGE_STACK_TOOL})
else()
    set(VOSTREL_STACK_PROGRAM ${CMAKE_BINARY_DIR}/bin/vostrel-stackbound)
    # No toolchain file: the host's own compiler. Always built, so that the
    # sub-build's own dependency check sees changed sources.
    ExternalProject_Add(stackbound_host
        SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/stackbound
        BINARY_DIR ${CMAKE_BINARY_DIR}/stackbound
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${CMAKE_BINARY_DIR}/bin
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS ${VOSTREL_STACK_PROGRAM})
endif()

# vostrel_check_stack(NAME [NOTES file...]): runs the bound on image NAME
# after each link: NAME.stack.json beside it, the chains in the build's
# output, and a failed build when a bound exceeds its stack. NOTES: the
# annotations of frame parts that not every image has. An application's
# own annotations go in NAME.stack beside its CMakeLists.txt.
function(vostrel_check_stack name)
    cmake_parse_arguments(PARSE_ARGV 1 check "" "" "NOTES")
    set(notes --annotations ${VOSTREL_FRAME_STACK_NOTES})
    foreach(file IN LISTS check_NOTES)
        list(APPEND notes --annotations ${file})
    endforeach()
    set(own ${CMAKE_CURRENT_SOURCE_DIR}/${name}.stack)
    if(EXISTS ${own})
        list(APPEND notes --annotations ${own})
        set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${own})
    endif()
    # A changed tool or frame annotation runs the check again.
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS
        ${VOSTREL_FRAME_STACK_NOTES} ${check_NOTES} ${VOSTREL_STACK_PROGRAM})
    if(TARGET stackbound_host)
        add_dependencies(${name} stackbound_host)
    endif()
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${VOSTREL_STACK_PROGRAM} $<TARGET_FILE:${name}> ${notes}
            --json $<TARGET_FILE_DIR:${name}>/${name}.stack.json
        COMMENT "Image ${name}: stack bound")
endfunction()
