/* Pin bindings of the library fuzz target: RST and DC go nowhere, the panel
 * is always ready, and console lines are dropped. */
#ifndef EPD_PINS_H
#define EPD_PINS_H

#define EPD_RST_Write(level) ((void)(level))
#define EPD_DC_Write(level) ((void)(level))
#define EPD_BUSY_Read() 0
#define EPD_PUTS(text) ((void)(text))

#endif
