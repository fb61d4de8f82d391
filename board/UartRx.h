// UartRx.h - the choice of how the UART's receiver meets host input it is
// not ready for (the board program's --uart-rx).
#pragma once

namespace vostrel::board {

// How a character from the host meets a receiver that is not ready for it.
enum class UartRx {
    // As on the chip: each character completes at its own time, one
    // character time after the one before; COMRX holds one, and one that
    // completes while another still waits is lost (an overrun).
    Line,
    // Forgiving: characters land in a FIFO (Uart::kRxFifoDepth) and the rest wait
    // on the host side until a read makes room; nothing is ever lost.
    Hold,
};

}  // namespace vostrel::board
