/* Pin bindings of the canvas fuzz target: the pins drive the virtual panel
 * model in canvas_fuzz.cpp, BUSY is read from it (or stuck high). */
#ifndef EPD_PINS_H
#define EPD_PINS_H

#ifdef __cplusplus
extern "C" {
#endif
void fuzz_rst_write(int level);
void fuzz_dc_write(int level);
int fuzz_busy_read(void);
#ifdef __cplusplus
}
#endif

#define EPD_RST_Write(level) fuzz_rst_write(level)
#define EPD_DC_Write(level) fuzz_dc_write(level)
#define EPD_BUSY_Read() fuzz_busy_read()

#endif
