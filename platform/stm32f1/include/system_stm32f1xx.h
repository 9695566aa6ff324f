/*
 * System file of the STM32F103xB: the reset clock state and the core clock
 * value every frequency computation of the HAL starts from.
 */
#ifndef SYSTEM_STM32F1XX_H
#define SYSTEM_STM32F1XX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Core clock (HCLK) in Hz: 8 MHz (HSI) out of reset, kept up to date by the
 * HAL's clock set-up and by SystemCoreClockUpdate. */
extern uint32_t SystemCoreClock;

/* AHB and APB prescaler shifts, indexed by the HPRE and PPRE field codes. */
extern const uint8_t AHBPrescTable[16];
extern const uint8_t APBPrescTable[8];

/* Called by Reset_Handler before the data is set up: clock tree back to its
 * reset state (HSI on, HSE, PLL and clock security off, prescalers /1,
 * clock interrupts off and flagged clear), vector table at the start of
 * flash. Touches no variable. */
void SystemInit(void);

/* Recomputes SystemCoreClock from the RCC registers. */
void SystemCoreClockUpdate(void);

#ifdef __cplusplus
}
#endif

#endif
