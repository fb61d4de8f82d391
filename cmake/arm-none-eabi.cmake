# Cross build for the ARM7TDMI core in ARM state, soft float, picolibc.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(VOSTREL_CPU_FLAGS "-mcpu=arm7tdmi -marm -mfloat-abi=soft")
set(VOSTREL_CODE_FLAGS "--specs=picolibc.specs -Os -g -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${VOSTREL_CPU_FLAGS} ${VOSTREL_CODE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${VOSTREL_CPU_FLAGS} ${VOSTREL_CODE_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -fno-unwind-tables -fno-asynchronous-unwind-tables")
set(CMAKE_ASM_FLAGS_INIT "${VOSTREL_CPU_FLAGS} -g")
# The compile flags (CPU, picolibc specs) are on the link line too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostartfiles -Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
