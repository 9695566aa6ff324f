/*
 * Cortex-M3 core services of the HAL stand-in: interrupt priorities (NVIC and
 * the system handler priority registers) and the SysTick timer.
 */
#ifndef STM32F1XX_HAL_CORTEX_H
#define STM32F1XX_HAL_CORTEX_H

#include "stm32f1xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Priority groupings: the value is the AIRCR PRIGROUP field. _n names the
 * number of pre-emption bits of the four implemented priority bits. */
#define NVIC_PRIORITYGROUP_0 0x7u /* 0 pre-emption bits, 4 sub-priority bits */
#define NVIC_PRIORITYGROUP_1 0x6u
#define NVIC_PRIORITYGROUP_2 0x5u
#define NVIC_PRIORITYGROUP_3 0x4u
#define NVIC_PRIORITYGROUP_4 0x3u /* 4 pre-emption bits, no sub-priority */

/* SysTick clock sources: the value is the SYST_CSR CLKSOURCE bit. */
#define SYSTICK_CLKSOURCE_HCLK_DIV8 0x0u
#define SYSTICK_CLKSOURCE_HCLK SYSTICK_CTRL_CLKSOURCE /* 4 */

/* Sets the split of priority bits into pre-emption and sub-priority. */
void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);

/* Sets the priority of a system exception (IRQn < 0) or a device interrupt,
 * encoded with the grouping currently set. */
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);

/* Enables or disables a device interrupt (IRQn >= 0) in the NVIC. */
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);
void HAL_NVIC_DisableIRQ(IRQn_Type IRQn);

/* Loads SysTick with TicksNumb - 1, sets its priority to the lowest, clocks
 * it from HCLK and starts counter and interrupt. 0 on success, 1 when the
 * period does not fit the 24-bit counter. */
uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb);

/* Clocks SysTick from HCLK (SYSTICK_CLKSOURCE_HCLK) or HCLK / 8. */
void HAL_SYSTICK_CLKSourceConfig(uint32_t CLKSource);

/* For SysTick_Handler: runs HAL_SYSTICK_Callback. */
void HAL_SYSTICK_IRQHandler(void);

/* Called on every SysTick interrupt; does nothing unless overridden. */
void HAL_SYSTICK_Callback(void);

#ifdef __cplusplus
}
#endif

#endif
