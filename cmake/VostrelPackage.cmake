# The firmware frame as a CMake package, for applications kept in their own
# directory: find_package(Vostrel) gives vostrel_add_image, the driver
# archive with its headers, the start-up objects, the layouts and the
# toolchain file, from this build tree (CMAKE_PREFIX_PATH=build/target) or
# from an install prefix (cmake --install build/target --prefix DIR).
#
# Both are laid out alike: lib/cmake/Vostrel/ holds the package's files,
# so that one VostrelConfig.cmake serves both.

# The names vostrel_add_image links, the same in the tree as in the package.
add_library(Vostrel::Startup ALIAS VostrelStartup)
add_library(Vostrel::DataInit ALIAS VostrelDataInit)
add_library(Vostrel::Console ALIAS VostrelConsole)
add_library(Vostrel::Drivers ALIAS VostrelDrivers)

set_target_properties(VostrelStartup PROPERTIES EXPORT_NAME Startup)
set_target_properties(VostrelDataInit PROPERTIES EXPORT_NAME DataInit)
set_target_properties(VostrelConsole PROPERTIES EXPORT_NAME Console)
set_target_properties(VostrelDrivers PROPERTIES EXPORT_NAME Drivers)
# The headers: the sources' directory in the tree, include/vostrel installed.
set_property(TARGET VostrelDrivers PROPERTY INTERFACE_INCLUDE_DIRECTORIES
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/lib> $<INSTALL_INTERFACE:include/vostrel>)

set(package_dir lib/cmake/Vostrel)
set(package_files
    ${CMAKE_SOURCE_DIR}/cmake/package/VostrelConfig.cmake
    ${CMAKE_SOURCE_DIR}/cmake/VostrelImage.cmake
    ${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
    ${VOSTREL_LINKER_SCRIPT}
    ${VOSTREL_STRICT_LINKER_SCRIPT})
file(GLOB layout_parts ${VOSTREL_LAYOUT_DIR}/*.ld)
file(GLOB driver_headers ${CMAKE_SOURCE_DIR}/lib/*.h)

include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/${package_dir}/VostrelConfigVersion.cmake
    VERSION 1.0 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)

# The build tree as a package: copies that follow their sources at each
# configure, and the targets as this build made them.
foreach(file IN LISTS package_files)
    cmake_path(GET file FILENAME name)
    configure_file(${file} ${CMAKE_BINARY_DIR}/${package_dir}/${name} COPYONLY)
endforeach()
foreach(file IN LISTS layout_parts)
    cmake_path(GET file FILENAME name)
    configure_file(${file} ${CMAKE_BINARY_DIR}/${package_dir}/layout/${name} COPYONLY)
endforeach()
export(TARGETS VostrelStartup VostrelDataInit VostrelConsole VostrelDrivers NAMESPACE Vostrel::
    FILE ${CMAKE_BINARY_DIR}/${package_dir}/VostrelTargets.cmake)

# The same, installed.
install(TARGETS VostrelStartup VostrelDataInit VostrelConsole VostrelDrivers EXPORT VostrelTargets
    ARCHIVE DESTINATION lib
    OBJECTS DESTINATION lib/vostrel)
install(EXPORT VostrelTargets NAMESPACE Vostrel:: DESTINATION ${package_dir})
install(FILES ${package_files} ${CMAKE_BINARY_DIR}/${package_dir}/VostrelConfigVersion.cmake
    DESTINATION ${package_dir})
install(FILES ${layout_parts} DESTINATION ${package_dir}/layout)
install(FILES ${driver_headers} DESTINATION include/vostrel)
