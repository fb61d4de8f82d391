# The board's peripheral models: plain C++ behind the Bus, no emulator inside.
add_library(VostrelBoard STATIC
    Board.cpp BoardEvent.cpp RegisterNames.cpp RegisterWarnings.cpp Unmapped.cpp
    Adc.cpp Dac.cpp Timers.cpp Uart.cpp UartLine.cpp Gpio.cpp Power.cpp)
target_include_directories(VostrelBoard PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(VostrelBoard PUBLIC VostrelBase VostrelBus)
