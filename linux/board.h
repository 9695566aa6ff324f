// The one kernel I/O object of the Linux program, behind the driver's default
// board (EPD_DefaultBoard) and SPI_Write / driver_delay_xms (EPD_drive_gpio.cpp).
#pragma once

#include "inkpanel/kernel_io.h"

namespace inkpanel::linux_board {

// Opened by main() before the first driver call; never destroyed.
kio::KernelIo &io();

}  // namespace inkpanel::linux_board
