/*
 * HAL core of the STM32F103xB stand-in: start-up of the HAL, the 1 ms tick
 * and the busy-wait delay.
 */
#include "stm32f1xx_hal.h"

extern "C" {

/* Global in the ELF symbol table even after link-time optimisation, for a
 * debugger or the virtual board to read. */
__attribute__((used, externally_visible)) volatile uint32_t uwTick;
uint32_t uwTickPrio = (1u << NVIC_PRIO_BITS); /* invalid until the tick runs */

/* Flash prefetch (RM0008 §3.3.3): with wait states the prefetch buffer keeps
 * sequential code running at one instruction per cycle. Then the priority
 * grouping, the tick, and the board's own set-up. */
HAL_StatusTypeDef HAL_Init(void) {
  FLASH->ACR |= FLASH_ACR_PRFTBE;
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  (void)HAL_InitTick(TICK_INT_PRIORITY);
  HAL_MspInit();
  return HAL_OK;
}

__weak void HAL_MspInit(void) {}

/* SysTick reloads every SystemCoreClock / 1000 cycles (DDI0403 §B3.3). Until
 * the clock tree is set, SystemCoreClock is the HSI's 8 MHz. */
__weak HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
  if (HAL_SYSTICK_Config(SystemCoreClock / 1000u) != 0u) return HAL_ERROR;
  if (TickPriority >= (1u << NVIC_PRIO_BITS)) return HAL_ERROR;
  HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0u);
  uwTickPrio = TickPriority;
  return HAL_OK;
}

/* The only write to the counter: one load, add, store in the SysTick
 * handler, which nothing pre-empts at priority 0. */
__weak void HAL_IncTick(void) { uwTick = uwTick + 1u; }

__weak uint32_t HAL_GetTick(void) { return uwTick; }

/* Unsigned differences keep the wait right across the 2^32 wrap. The loop
 * reads the counter and nothing else. */
__weak void HAL_Delay(uint32_t Delay) {
  const uint32_t start = uwTick;
  while ((uwTick - start) < Delay) {
  }
}

}  // extern "C"
