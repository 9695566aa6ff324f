/*
 * Board-level set-up the HAL calls back at the end of HAL_Init: interrupt
 * priorities and the debug port.
 */
#include "main.h"

/* Every configurable system exception at pre-emption priority 0. The
 * separate fault exceptions stay disabled, so faults escalate to HardFault.
 * The debug port keeps serial-wire debug (PA13, PA14) and drops JTAG, which
 * frees PA15, PB3 and PB4; the other remap bits stay as they are. */
extern "C" FW_ENTRY void HAL_MspInit(void) {
  __HAL_RCC_AFIO_CLK_ENABLE();

  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);

  HAL_NVIC_SetPriority(MemoryManagement_IRQn, 0, 0);
  HAL_NVIC_SetPriority(BusFault_IRQn, 0, 0);
  HAL_NVIC_SetPriority(UsageFault_IRQn, 0, 0);
  HAL_NVIC_SetPriority(SVCall_IRQn, 0, 0);
  HAL_NVIC_SetPriority(DebugMonitor_IRQn, 0, 0);
  HAL_NVIC_SetPriority(PendSV_IRQn, 0, 0);
  HAL_NVIC_SetPriority(SysTick_IRQn, 0, 0);

  __HAL_AFIO_REMAP_SWJ_NOJTAG();
}
