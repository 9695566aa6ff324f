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
