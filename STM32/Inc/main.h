/*
 * Firmware of the e-paper panel board (STM32F103xB): start-up, clock tree
 * and the stop on a failed initialisation.
 */
#ifndef MAIN_H
#define MAIN_H

#include "stm32f1xx_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The firmware's named entry points stay functions of their own in the
 * link-time optimised image, so a debugger or the virtual board finds each
 * one by its name in the ELF symbol table. */
#define FW_ENTRY __attribute__((noinline, used))
/* Likewise for the peripheral handles: global symbols in the image. */
#define FW_DATA __attribute__((used, externally_visible))

/* The panel's control lines, in one place: MX_GPIO_Init sets them up and
 * EPD_pins.h binds the driver's pin operations to them. DC on PC7 needs a
 * package with port C pin 7: 64 pins or more (STM32F103RB and up); the
 * 48-pin STM32F103C8/CB has no PC7. */
#define EPD_DC_GPIO_Port GPIOC /* DC, output: low = command, high = data */
#define EPD_DC_Pin GPIO_PIN_7
#define EPD_BUSY_GPIO_Port GPIOA /* BUSY, floating input: high = panel busy */
#define EPD_BUSY_Pin GPIO_PIN_8
#define EPD_RST_GPIO_Port GPIOA /* RST, output: low = panel held in reset */
#define EPD_RST_Pin GPIO_PIN_9
#define EPD_CS_GPIO_Port GPIOB /* CS, output: low for the whole run */
#define EPD_CS_Pin GPIO_PIN_6

/* HSE 8 MHz x 4 by the PLL = 32 MHz SYSCLK and HCLK, APB1 16 MHz, APB2
 * 32 MHz, one flash wait state; SysTick every 1 ms from HCLK at priority 0.
 * Stops in an endless loop if the crystal or the PLL does not start. */
void SystemClock_Config(void);

/* Stops the firmware after a failed initialisation: endless loop. */
void Error_Handler(void);

#ifdef __cplusplus
}
#endif

#endif
