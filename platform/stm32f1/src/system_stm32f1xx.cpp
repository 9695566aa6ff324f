/*
 * System file of the STM32F103xB: the clock tree's reset state, run from
 * Reset_Handler before any variable is set up, and the core clock value.
 */
#include "stm32f1xx.h"

extern "C" {

__attribute__((used, externally_visible)) uint32_t SystemCoreClock =
    HSI_VALUE; /* SYSCLK = HSI, AHB /1 out of reset */

/* Shift for each HPRE code: 0xxx /1, then /2, /4, /8, /16, /64 ... /512. */
const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
/* Shift for each PPRE code: 0xx /1, then /2, /4, /8, /16. */
const uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};

/* Clock reset state (RM0008 §7.3.1 to §7.3.3 reset values): HSI on first,
 * since it becomes the system clock when SW is cleared; then HSE, clock
 * security and PLL off, HSEBYP only once HSE is off; PLL set-up back to
 * reset values; clock interrupts off and their flags cleared. The vector
 * table is the one at the start of flash (DDI0403 §B3.2.5). Kept out of
 * line so the reset path shows it by name. */
__attribute__((noinline, used)) void SystemInit(void) {
  RCC->CR |= RCC_CR_HSION;
  RCC->CFGR &= ~(RCC_CFGR_SW_MASK | RCC_CFGR_HPRE_MASK | RCC_CFGR_PPRE1_MASK | RCC_CFGR_PPRE2_MASK |
                 RCC_CFGR_ADCPRE_MASK | RCC_CFGR_MCO_MASK);
  RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
  RCC->CR &= ~RCC_CR_HSEBYP;
  RCC->CFGR &= ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL_MASK | RCC_CFGR_USBPRE);
  RCC->CIR =
      RCC_CIR_LSIRDYC | RCC_CIR_LSERDYC | RCC_CIR_HSIRDYC | RCC_CIR_HSERDYC | RCC_CIR_PLLRDYC | RCC_CIR_CSSC;
  SCB->VTOR = FLASH_BASE;
}

/* SYSCLK from SWS and the PLL set-up (RM0008 §7.2), then the AHB divider. */
void SystemCoreClockUpdate(void) {
  const uint32_t cfgr = RCC->CFGR;
  uint32_t sysclk = HSI_VALUE;
  switch (cfgr & RCC_CFGR_SWS_MASK) {
    case RCC_CFGR_SWS_HSE:
      sysclk = HSE_VALUE;
      break;
    case RCC_CFGR_SWS_PLL: {
      uint32_t mul = ((cfgr & RCC_CFGR_PLLMUL_MASK) >> RCC_CFGR_PLLMUL_SHIFT) + 2u;
      if (mul > 16u) mul = 16u;
      uint32_t input = HSI_VALUE / 2u;
      if ((cfgr & RCC_CFGR_PLLSRC) != 0u)
        input = (cfgr & RCC_CFGR_PLLXTPRE) != 0u ? HSE_VALUE / 2u : HSE_VALUE;
      sysclk = input * mul;
      break;
    }
    default:
      break;
  }
  SystemCoreClock = sysclk >> AHBPrescTable[(cfgr & RCC_CFGR_HPRE_MASK) >> RCC_CFGR_HPRE_SHIFT];
}

}  // extern "C"
