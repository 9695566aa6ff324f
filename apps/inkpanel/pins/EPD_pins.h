/*
 * Pin bindings of the inkpanel command and its library: the back end is
 * chosen at run time (kernel spidev + GPIO character device, the bcm2835
 * library, or the virtual panel), so the driver's three pin operations call
 * the board a BoardBinding has bound (lib/include/inkpanel/board.h).
 * SPI_Write and driver_delay_xms go the same way (lib/board.cpp).
 */
#ifndef EPD_PINS_H
#define EPD_PINS_H

#ifdef __cplusplus
extern "C" {
#endif

void inkpanel_board_rst(int level);
void inkpanel_board_dc(int level);
unsigned char inkpanel_board_busy(void);
void inkpanel_board_flush(void);

#ifdef __cplusplus
}
#endif

#define EPD_RST_Write(level) inkpanel_board_rst((int)(level))
#define EPD_DC_Write(level) inkpanel_board_dc((int)(level))
#define EPD_BUSY_Read() inkpanel_board_busy()
/* The kernel back end holds bytes per DC level: sent at the end of each write. */
#define EPD_WRITE_END() inkpanel_board_flush()

#endif
