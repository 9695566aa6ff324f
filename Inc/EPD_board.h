/*
 * A board chosen at run time, for the driver over it (epd::RuntimePanel,
 * Inc/EPD_panel.h): the five operations of the board I/O contract
 * (Inc/EPD_drive_gpio.h), the end-of-write hook and the console, as a table
 * of functions shared by all boards of a kind and the data of one board.
 * Two boards with their own data drive two panels from one process.
 */
#ifndef EPD_BOARD_H
#define EPD_BOARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EPD_BoardApi {
  /* SPI_Write: one byte, MSB first, SPI mode 0. */
  void (*spi_write)(void *data, unsigned char value);
  /* driver_delay_xms: blocks for ms milliseconds. */
  void (*delay_ms)(void *data, uint32_t ms);
  /* EPD_RST_Write, EPD_DC_Write: drive the line to level (0 or 1). */
  void (*rst_write)(void *data, int level);
  void (*dc_write)(void *data, int level);
  /* EPD_BUSY_Read: 1 while the controller is busy, 0 when ready. */
  int (*busy_read)(void *data);
  /* End of each command-layer write (a board that batches bytes sends them
   * here); null: nothing to do. */
  void (*write_end)(void *data);
  /* One console line of the driver, without line end; null drops them. */
  void (*line)(void *data, const char *text);
} EPD_BoardApi;

typedef struct EPD_Board {
  const EPD_BoardApi *api;
  void *data;
  /* Which console lines the driver prints: 1 the bcm2835 program's set,
   * 0 the firmware's set (Src/EPD_profile.h). */
  unsigned char pi_lines;
} EPD_Board;

/* The board of the seed's C API (EPD_drive.h) in a build whose boards are
 * chosen at run time: defined by the program (its EPD_drive_gpio), asked for
 * once, before the first driver call; it lives as long as the process. */
const EPD_Board *EPD_DefaultBoard(void);

#ifdef __cplusplus
}
#endif

#endif
