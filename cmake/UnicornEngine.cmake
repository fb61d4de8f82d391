# Which Unicorn the board is built with (docs/engine.md).
# 2.1 or newer keeps SRAM as plain RAM; 2.0 makes every store to plain RAM
# take its slow self-modifying-code path, so there SRAM is served by
# callbacks. In order of preference: the system's own engine if it is 2.1
# or newer, the copy scripts/fetch-engine.sh put under build/engine, the
# system's older one.
#
# Defines the target VostrelUnicorn (the engine to link) and the option
# VOSTREL_ENGINE_FALLBACK, which also makes the core serve SRAM by callbacks
# whatever the engine, so that a build can test that mode anywhere.
option(VOSTREL_ENGINE_FALLBACK "Build with the system's Unicorn even when it is older than 2.1" OFF)

find_package(PkgConfig REQUIRED)
# Each engine under its own prefix: pkg-config results are cached, and a
# build directory configured before build/engine existed must see it.
pkg_check_modules(UNICORN_SYSTEM REQUIRED IMPORTED_TARGET unicorn)
add_library(VostrelUnicorn INTERFACE)

# The copy under build/engine counts only when it is whole: its pkg-config
# file, library and header all there. A broken one (an interrupted unpack,
# files removed by hand) is passed over, with a notice, for the system's.
set(_vostrel_engine_root "${CMAKE_SOURCE_DIR}/build/engine/root")
set(_vostrel_local_engine OFF)
if(NOT VOSTREL_ENGINE_FALLBACK AND UNICORN_SYSTEM_VERSION VERSION_LESS 2.1 AND EXISTS "${_vostrel_engine_root}/.complete")
    set(_vostrel_saved_pc_path "$ENV{PKG_CONFIG_PATH}")
    set(ENV{PKG_CONFIG_PATH} "${_vostrel_engine_root}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig")
    pkg_check_modules(UNICORN_LOCAL QUIET IMPORTED_TARGET unicorn>=2.1)
    set(ENV{PKG_CONFIG_PATH} "${_vostrel_saved_pc_path}")
    set(_vostrel_local_engine ${UNICORN_LOCAL_FOUND})
    # Every file from the copy itself: pkg-config's search for a library it
    # lacks finds the system's.
    file(REAL_PATH "${_vostrel_engine_root}" _vostrel_real_root)
    foreach(_vostrel_file IN LISTS UNICORN_LOCAL_LINK_LIBRARIES ITEMS "${UNICORN_LOCAL_INCLUDEDIR}/unicorn/unicorn.h")
        file(REAL_PATH "${_vostrel_file}" _vostrel_real_file)
        cmake_path(IS_PREFIX _vostrel_real_root "${_vostrel_real_file}" _vostrel_in_copy)
        if(NOT EXISTS "${_vostrel_file}" OR NOT _vostrel_in_copy)
            set(_vostrel_local_engine OFF)
        endif()
    endforeach()
    if(NOT _vostrel_local_engine)
        message(NOTICE "-- build/engine holds no whole Unicorn 2.1 (rerun scripts/fetch-engine.sh): "
                       "going on with the system's")
    endif()
endif()

if(_vostrel_local_engine)
    # CMake puts the engine's directory into the run path of every program
    # linked with it, so the board runs without LD_LIBRARY_PATH.
    target_link_libraries(VostrelUnicorn INTERFACE PkgConfig::UNICORN_LOCAL)
    message(STATUS "Unicorn ${UNICORN_LOCAL_VERSION} from build/engine")
else()
    target_link_libraries(VostrelUnicorn INTERFACE PkgConfig::UNICORN_SYSTEM)
    if(VOSTREL_ENGINE_FALLBACK)
        message(STATUS "Unicorn ${UNICORN_SYSTEM_VERSION} (the system's), SRAM through callbacks: VOSTREL_ENGINE_FALLBACK")
    elseif(UNICORN_SYSTEM_VERSION VERSION_LESS 2.1)
        message(NOTICE "-- Unicorn ${UNICORN_SYSTEM_VERSION} (the system's, no 2.1 under build/engine): SRAM through "
                       "callbacks, slower stores (scripts/fetch-engine.sh fetches 2.1)")
    else()
        message(STATUS "Unicorn ${UNICORN_SYSTEM_VERSION} (the system's)")
    endif()
endif()
