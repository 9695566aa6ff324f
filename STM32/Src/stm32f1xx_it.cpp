/*
 * Exception handlers of the Cortex-M3. Faults stop the core in a loop for a
 * debugger to find; the exceptions the firmware never raises return at
 * once. SysTick advances the HAL's 1 ms tick, which every delay and
 * time-out of the firmware counts.
 */
#include "stm32f1xx_it.h"

#include "main.h"

extern "C" {

void NMI_Handler(void) {}

void HardFault_Handler(void) {
  while (1) {
  }
}

void MemManage_Handler(void) {
  while (1) {
  }
}

void BusFault_Handler(void) {
  while (1) {
  }
}

void UsageFault_Handler(void) {
  while (1) {
  }
}

void SVC_Handler(void) {}

void DebugMon_Handler(void) {}

void PendSV_Handler(void) {}

void SysTick_Handler(void) {
  HAL_IncTick();
  HAL_SYSTICK_IRQHandler();
}

}  // extern "C"
