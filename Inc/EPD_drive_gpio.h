/*
 * Board I/O contract of the 2.13-inch e-paper panel (122 x 250, own controller).
 *
 * The driver reaches the panel through five operations only. Every target
 * supplies them for its board:
 *   - SPI_Write and driver_delay_xms, functions of the target's EPD_drive_gpio
 *     module;
 *   - EPD_RST_Write, EPD_DC_Write and EPD_BUSY_Read, one pin call each, bound
 *     in the target's EPD_pins.h (found on the seed target's include path).
 * A build whose boards are chosen at run time (EPD_BOARD_RUNTIME) hands the
 * driver an EPD_Board instead (EPD_board.h) and has no EPD_pins.h.
 *
 * Lines: RST 0 = controller held in reset; DC 0 = next byte is a command,
 * 1 = parameters or RAM data; BUSY 1 = controller busy, 0 = ready. CS is the
 * target's business and never touched by the driver.
 */
#ifndef EPD_DRIVE_GPIO_H
#define EPD_DRIVE_GPIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sends one byte, MSB first, SPI mode 0. Returns when DC may change: once
 * all 8 bits have left the port, or earlier on a target whose RST, DC and
 * BUSY operations first wait for them (the STM32 build streams the bytes).
 * Nothing is reported on failure. */
void SPI_Write(unsigned char value);

/* Blocks the calling thread for xms milliseconds. */
void driver_delay_xms(uint32_t xms);

#ifdef __cplusplus
}
#endif

#if !defined(EPD_BOARD_RUNTIME)
/* EPD_RST_Write(level), EPD_DC_Write(level), EPD_BUSY_Read() for this build. */
#include "EPD_pins.h"
#endif

/* EPD_WRITE_END(): runs at the end of each command-layer write. A target
 * that holds SPI bytes back (the Linux build sends them in batches) binds it
 * in its EPD_pins.h to send them; on every other build it is nothing. */
#ifndef EPD_WRITE_END
#define EPD_WRITE_END() ((void)0)
#endif

#endif
