/* Pin bindings of the host tests: the three pin operations of the board I/O
 * contract go to the recording board. */
#ifndef EPD_PINS_H
#define EPD_PINS_H

#ifdef __cplusplus
extern "C" {
#endif
void recboard_rst_write(int level);
void recboard_dc_write(int level);
int recboard_busy_read(void);
/* Console sinks the host test builds bind EPD_PUTS and EPD_PRINTF to. */
int recboard_puts(const char *text);
int recboard_printf(const char *text);
#ifdef __cplusplus
}
#endif

#define EPD_RST_Write(level) recboard_rst_write(level)
#define EPD_DC_Write(level) recboard_dc_write(level)
#define EPD_BUSY_Read() recboard_busy_read()

#endif
