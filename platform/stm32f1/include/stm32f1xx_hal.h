/*
 * STM32F1xx HAL stand-in for the panel board's STM32F103xB: the services the
 * firmware calls, with the chip maker's HAL names and calling conventions,
 * written from RM0008 and the ARMv7-M architecture manual. It covers the
 * clock tree, the 1 ms tick, interrupt priorities, GPIO, SPI and UART, each
 * as far as this firmware needs it.
 *
 * Time-outs count the 1 ms tick (HAL_GetTick), so every blocking call needs
 * the SysTick interrupt running.
 */
#ifndef STM32F1XX_HAL_H
#define STM32F1XX_HAL_H

#include "stm32f1xx_hal_def.h"
#include "stm32f1xx_hal_cortex.h"
#include "stm32f1xx_hal_rcc.h"
#include "stm32f1xx_hal_gpio.h"
#include "stm32f1xx_hal_spi.h"
#include "stm32f1xx_hal_uart.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The tick counter: milliseconds since HAL_Init, advanced by SysTick_Handler
 * through HAL_IncTick. 32 bits, wraps after 2^32 ms; only single aligned
 * loads read it, so no lock is needed. */
extern volatile uint32_t uwTick;
/* Pre-emption priority the tick was started with. */
extern uint32_t uwTickPrio;

/* Flash prefetch on, priority grouping 4 pre-emption bits, the tick started
 * from SystemCoreClock with TICK_INT_PRIORITY, then HAL_MspInit. HAL_OK. */
HAL_StatusTypeDef HAL_Init(void);

/* Board-level set-up after HAL_Init; the default does nothing. */
void HAL_MspInit(void);

/* (Re)starts SysTick for a 1 ms period at SystemCoreClock, at TickPriority. */
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);

/* One millisecond more; called from SysTick_Handler. */
void HAL_IncTick(void);

/* The tick counter's current value. */
uint32_t HAL_GetTick(void);

/* Waits until the tick has advanced by Delay: Delay - 1 to Delay ms, since
 * the first tick may follow the call at once. 0 returns at once. */
void HAL_Delay(uint32_t Delay);

#ifdef __cplusplus
}
#endif

#endif
