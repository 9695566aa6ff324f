/* Pin bindings of the library fuzz target: RST and DC go nowhere, BUSY
 * follows what the input chose (ready, stuck high, or a bit pattern), and
 * console lines are dropped. */
#ifndef EPD_PINS_H
#define EPD_PINS_H

#define EPD_RST_Write(level) ((void)(level))
#define EPD_DC_Write(level) ((void)(level))
#ifdef __cplusplus
extern "C" int fuzz_busy_read(void);
#else
int fuzz_busy_read(void);
#endif
#define EPD_BUSY_Read() fuzz_busy_read()
#define EPD_PUTS(text) ((void)(text))

#endif
