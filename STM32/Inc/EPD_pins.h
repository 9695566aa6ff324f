/*
 * Pin bindings of the STM32F103 board: each pin operation of the board I/O
 * contract is one HAL call on a fixed pin.
 *   RST  PA9, output: GPIO_PIN_RESET holds the panel in reset
 *   DC   PC7, output: GPIO_PIN_RESET before a command byte, SET before data
 *   BUSY PA8, input:  GPIO_PIN_SET while the panel is busy
 * CS (PB6) is driven low by MX_GPIO_Init and never written again.
 */
#ifndef EPD_PINS_H
#define EPD_PINS_H

#include "stm32f1xx_hal.h"

#define EPD_RST_Write(level) HAL_GPIO_WritePin(GPIOA, GPIO_PIN_9, (level) ? GPIO_PIN_SET : GPIO_PIN_RESET)
#define EPD_DC_Write(level) HAL_GPIO_WritePin(GPIOC, GPIO_PIN_7, (level) ? GPIO_PIN_SET : GPIO_PIN_RESET)
#define EPD_BUSY_Read() HAL_GPIO_ReadPin(GPIOA, GPIO_PIN_8)

#endif
