/*
 * Pin bindings of the STM32F103 board: each pin operation of the board I/O
 * contract is one HAL call on a fixed pin (the pins are defined in main.h).
 *   RST  PA9, output: GPIO_PIN_RESET holds the panel in reset
 *   DC   PC7, output: GPIO_PIN_RESET before a command byte, SET before data
 *   BUSY PA8, input:  GPIO_PIN_SET while the panel is busy
 * CS (PB6) is driven low by MX_GPIO_Init and never written again.
 * SPI_Write returns while its byte is still shifting out: each pin operation
 * first waits until the last byte has left SPI1 (EPD_SPI_Idle), so a byte is
 * never sent with the DC level meant for the next one.
 */
#ifndef EPD_PINS_H
#define EPD_PINS_H

#include "main.h" /* the pins: EPD_RST_Pin, EPD_DC_Pin, EPD_BUSY_Pin and their ports */

#ifdef __cplusplus
extern "C" {
#endif
/* Waits until SPI1 has sent its last byte (EPD_drive_gpio.cpp). */
void EPD_SPI_Idle(void);
#ifdef __cplusplus
}
#endif

#define EPD_RST_Write(level) \
  (EPD_SPI_Idle(), HAL_GPIO_WritePin(EPD_RST_GPIO_Port, EPD_RST_Pin, (level) ? GPIO_PIN_SET : GPIO_PIN_RESET))
#define EPD_DC_Write(level) \
  (EPD_SPI_Idle(), HAL_GPIO_WritePin(EPD_DC_GPIO_Port, EPD_DC_Pin, (level) ? GPIO_PIN_SET : GPIO_PIN_RESET))
#define EPD_BUSY_Read() (EPD_SPI_Idle(), HAL_GPIO_ReadPin(EPD_BUSY_GPIO_Port, EPD_BUSY_Pin))

#endif
