/* The recording board's pin operations and console, as C functions: the
 * default board of the test drivers (default_board.cpp) calls them. */
#ifndef RECBOARD_IO_H
#define RECBOARD_IO_H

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

#endif
