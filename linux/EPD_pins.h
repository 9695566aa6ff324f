/*
 * Pin bindings of the Linux program over the kernel's GPIO character device.
 * The lines are requested once at start-up (inkpanel/kernel_io.h); by default
 * the Pi's Broadcom GPIOs, P1 header pins in brackets:
 *   RST  GPIO 17 (pin 11), output
 *   DC   GPIO 25 (pin 22), output
 *   BUSY GPIO 24 (pin 18), input
 * SPI0 (spidev0.0) owns MOSI GPIO 10 (pin 19), SCLK GPIO 11 (pin 23) and
 * CE0 GPIO 8 (pin 24).
 *
 * SPI bytes are held while DC keeps its level and sent as one transfer:
 * EPD_WRITE_END sends what is held at the end of every command-layer write,
 * so no byte waits past the driver call that wrote it.
 */
#ifndef EPD_PINS_H
#define EPD_PINS_H

#ifdef __cplusplus
extern "C" {
#endif
void epd_linux_rst_write(int level);
void epd_linux_dc_write(int level);
int epd_linux_busy_read(void);
void epd_linux_write_end(void);
#ifdef __cplusplus
}
#endif

#define EPD_RST_Write(level) epd_linux_rst_write(level)
#define EPD_DC_Write(level) epd_linux_dc_write(level)
#define EPD_BUSY_Read() epd_linux_busy_read()
#define EPD_WRITE_END() epd_linux_write_end()

#endif
