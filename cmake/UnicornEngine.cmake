# Which Unicorn the board is built with (README: "The emulator engine").
# 2.1 or newer keeps SRAM as plain RAM; 2.0 makes every store to plain RAM
# take its slow self-modifying-code path, so there SRAM is served by
# callbacks, and the board runs at about 40% of the speed. In order of preference: the
# system's own engine if it is 2.1 or newer, the copy scripts/fetch-engine.sh
# put under build/engine, the system's older one.
#
# Defines the imported target PkgConfig::UNICORN and the option
# VOSTREL_ENGINE_FALLBACK, which also makes the core serve SRAM by callbacks
# whatever the engine, so that a build can test that mode anywhere.
option(VOSTREL_ENGINE_FALLBACK "Build with the system's Unicorn even when it is older than 2.1" OFF)

find_package(PkgConfig REQUIRED)
set(_vostrel_engine_pc "${CMAKE_SOURCE_DIR}/build/engine/root/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig")
pkg_check_modules(_VOSTREL_SYSTEM_UNICORN QUIET unicorn)

if(NOT VOSTREL_ENGINE_FALLBACK AND _VOSTREL_SYSTEM_UNICORN_VERSION VERSION_LESS 2.1
   AND EXISTS "${CMAKE_SOURCE_DIR}/build/engine/root/.complete")
    set(_vostrel_saved_pc_path "$ENV{PKG_CONFIG_PATH}")
    set(ENV{PKG_CONFIG_PATH} "${_vostrel_engine_pc}")
    pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
    set(ENV{PKG_CONFIG_PATH} "${_vostrel_saved_pc_path}")
    # CMake puts the engine's directory into the run path of every program
    # linked with it, so the board runs without LD_LIBRARY_PATH.
    message(STATUS "Unicorn ${UNICORN_VERSION} from build/engine")
else()
    pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
    if(UNICORN_VERSION VERSION_LESS 2.1)
        message(NOTICE "-- Unicorn ${UNICORN_VERSION} (the system's, no 2.1 under build/engine): SRAM through "
                       "callbacks, the board at about 40% of its speed (scripts/fetch-engine.sh fetches 2.1)")
    else()
        message(STATUS "Unicorn ${UNICORN_VERSION} (the system's)")
    endif()
endif()
