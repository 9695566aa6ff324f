/*
 * Clock tree of the STM32F103xB (RM0008 §7.2, registers §7.3): the HSE
 * crystal, the PLL, the system clock switch with its flash wait states, and
 * the bus prescalers. Every wait for a ready flag is bounded on the tick.
 */
#include "stm32f1xx_hal.h"

namespace {

/* How long each clock source may take, in ms of the tick. */
const uint32_t HSI_TIMEOUT_MS = 2;            /* HSI ready after a few us */
const uint32_t PLL_TIMEOUT_MS = 2;            /* PLL lock takes at most 200 us */
const uint32_t CLOCKSWITCH_TIMEOUT_MS = 5000; /* SWS follows SW within a few cycles */

/* Waits until (RCC->CR & flag) is set (want_set) or clear. */
HAL_StatusTypeDef wait_cr_flag(uint32_t flag, bool want_set, uint32_t timeout_ms) {
  const uint32_t start = uwTick;
  while (((RCC->CR & flag) != 0u) != want_set) {
    if ((uwTick - start) > timeout_ms) return HAL_TIMEOUT;
  }
  return HAL_OK;
}

uint32_t sysclk_source() { return RCC->CFGR & RCC_CFGR_SWS_MASK; }

/* True when the PLL feeds SYSCLK from the given PLL source. */
bool pll_drives_sysclk_from(uint32_t pll_source) {
  return sysclk_source() == RCC_CFGR_SWS_PLL && (RCC->CFGR & RCC_CFGR_PLLSRC) == pll_source;
}

/* HSE (RM0008 §7.2.1): HSEBYP may only change while HSE is off, so a change
 * of kind stops the oscillator first. */
HAL_StatusTypeDef config_hse(uint32_t state) {
  if (sysclk_source() == RCC_CFGR_SWS_HSE || pll_drives_sysclk_from(RCC_CFGR_PLLSRC)) {
    /* HSE clocks the system: it can be neither stopped nor changed. */
    return state == RCC_HSE_OFF ? HAL_ERROR : HAL_OK;
  }
  const uint32_t kind = RCC_CR_HSEON | RCC_CR_HSEBYP;
  if ((RCC->CR & kind) != (state & kind)) {
    if ((RCC->CR & RCC_CR_HSEON) != 0u) {
      RCC->CR &= ~RCC_CR_HSEON;
      const HAL_StatusTypeDef status = wait_cr_flag(RCC_CR_HSERDY, false, HSE_STARTUP_TIMEOUT);
      if (status != HAL_OK) return status;
    }
    RCC->CR = (RCC->CR & ~RCC_CR_HSEBYP) | (state & RCC_CR_HSEBYP);
    if ((state & RCC_CR_HSEON) != 0u) RCC->CR |= RCC_CR_HSEON;
  }
  return wait_cr_flag(RCC_CR_HSERDY, state != RCC_HSE_OFF, HSE_STARTUP_TIMEOUT);
}

/* HSI (RM0008 §7.2.2): it may not stop while it clocks the system. */
HAL_StatusTypeDef config_hsi(uint32_t state, uint32_t calibration) {
  const bool in_use = sysclk_source() == RCC_CFGR_SWS_HSI || pll_drives_sysclk_from(RCC_PLLSOURCE_HSI_DIV2);
  if (in_use && state == RCC_HSI_OFF) return HAL_ERROR;
  if (state == RCC_HSI_OFF) {
    RCC->CR &= ~RCC_CR_HSION;
    return wait_cr_flag(RCC_CR_HSIRDY, false, HSI_TIMEOUT_MS);
  }
  RCC->CR |= RCC_CR_HSION;
  const HAL_StatusTypeDef status = wait_cr_flag(RCC_CR_HSIRDY, true, HSI_TIMEOUT_MS);
  if (status != HAL_OK) return status;
  RCC->CR = (RCC->CR & ~RCC_CR_HSITRIM_MASK) | ((calibration << RCC_CR_HSITRIM_SHIFT) & RCC_CR_HSITRIM_MASK);
  return HAL_OK;
}

/* PLL (RM0008 §7.2.3): source, HSE divider and multiplier can only change
 * while the PLL is off, and the PLL cannot stop while it clocks the system. */
HAL_StatusTypeDef config_pll(const RCC_OscInitTypeDef *osc) {
  const RCC_PLLInitTypeDef &pll = osc->PLL;
  if (pll.PLLState == RCC_PLL_NONE) return HAL_OK;
  if (sysclk_source() == RCC_CFGR_SWS_PLL) return HAL_ERROR;
  RCC->CR &= ~RCC_CR_PLLON;
  HAL_StatusTypeDef status = wait_cr_flag(RCC_CR_PLLRDY, false, PLL_TIMEOUT_MS);
  if (status != HAL_OK || pll.PLLState == RCC_PLL_OFF) return status;
  uint32_t cfgr = RCC->CFGR & ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL_MASK);
  cfgr |= (pll.PLLSource & RCC_CFGR_PLLSRC) | (pll.PLLMUL & RCC_CFGR_PLLMUL_MASK);
  if (pll.PLLSource == RCC_PLLSOURCE_HSE) cfgr |= osc->HSEPredivValue & RCC_CFGR_PLLXTPRE;
  RCC->CFGR = cfgr;
  RCC->CR |= RCC_CR_PLLON;
  return wait_cr_flag(RCC_CR_PLLRDY, true, PLL_TIMEOUT_MS);
}

/* Flash wait states (RM0008 §3.3.3): read back to be sure they took. */
bool set_flash_latency(uint32_t latency) {
  FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY_MASK) | (latency & FLASH_ACR_LATENCY_MASK);
  return (FLASH->ACR & FLASH_ACR_LATENCY_MASK) == (latency & FLASH_ACR_LATENCY_MASK);
}

/* The ready flag a SYSCLK source needs before the switch. */
uint32_t ready_flag_of(uint32_t sysclk) {
  if (sysclk == RCC_SYSCLKSOURCE_HSE) return RCC_CR_HSERDY;
  if (sysclk == RCC_SYSCLKSOURCE_PLLCLK) return RCC_CR_PLLRDY;
  return RCC_CR_HSIRDY;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *RCC_OscInitStruct) {
  if (RCC_OscInitStruct == nullptr) return HAL_ERROR;
  const uint32_t types = RCC_OscInitStruct->OscillatorType;
  if ((types & (RCC_OSCILLATORTYPE_LSE | RCC_OSCILLATORTYPE_LSI)) != 0u) return HAL_ERROR;
  HAL_StatusTypeDef status = HAL_OK;
  if ((types & RCC_OSCILLATORTYPE_HSE) != 0u) {
    status = config_hse(RCC_OscInitStruct->HSEState);
    if (status != HAL_OK) return status;
  }
  if ((types & RCC_OSCILLATORTYPE_HSI) != 0u) {
    status = config_hsi(RCC_OscInitStruct->HSIState, RCC_OscInitStruct->HSICalibrationValue);
    if (status != HAL_OK) return status;
  }
  return config_pll(RCC_OscInitStruct);
}

/* Clock switch (RM0008 §7.2.6 and §7.3.2): more wait states before a faster
 * clock, fewer only after the switch to a slower one; the switch is done
 * when SWS reports the new source. */
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *RCC_ClkInitStruct, uint32_t FLatency) {
  if (RCC_ClkInitStruct == nullptr) return HAL_ERROR;
  const uint32_t types = RCC_ClkInitStruct->ClockType;

  if (FLatency > (FLASH->ACR & FLASH_ACR_LATENCY_MASK) && !set_flash_latency(FLatency)) return HAL_ERROR;

  if ((types & RCC_CLOCKTYPE_HCLK) != 0u) {
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_HPRE_MASK) | (RCC_ClkInitStruct->AHBCLKDivider & RCC_CFGR_HPRE_MASK);
  }

  if ((types & RCC_CLOCKTYPE_SYSCLK) != 0u) {
    const uint32_t source = RCC_ClkInitStruct->SYSCLKSource & RCC_CFGR_SW_MASK;
    if ((RCC->CR & ready_flag_of(source)) == 0u) return HAL_ERROR;
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SW_MASK) | source;
    const uint32_t start = uwTick;
    while (sysclk_source() != (source << RCC_CFGR_SWS_SHIFT)) {
      if ((uwTick - start) > CLOCKSWITCH_TIMEOUT_MS) return HAL_TIMEOUT;
    }
  }

  if (FLatency < (FLASH->ACR & FLASH_ACR_LATENCY_MASK) && !set_flash_latency(FLatency)) return HAL_ERROR;

  if ((types & RCC_CLOCKTYPE_PCLK1) != 0u) {
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_PPRE1_MASK) |
                ((RCC_ClkInitStruct->APB1CLKDivider << RCC_CFGR_PPRE1_SHIFT) & RCC_CFGR_PPRE1_MASK);
  }
  if ((types & RCC_CLOCKTYPE_PCLK2) != 0u) {
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_PPRE2_MASK) |
                ((RCC_ClkInitStruct->APB2CLKDivider << RCC_CFGR_PPRE2_SHIFT) & RCC_CFGR_PPRE2_MASK);
  }

  SystemCoreClockUpdate();
  return HAL_InitTick(uwTickPrio);
}

/* SYSCLK from the switch status and the PLL set-up (RM0008 §7.2). */
uint32_t HAL_RCC_GetSysClockFreq(void) {
  const uint32_t cfgr = RCC->CFGR;
  switch (cfgr & RCC_CFGR_SWS_MASK) {
    case RCC_CFGR_SWS_HSE:
      return HSE_VALUE;
    case RCC_CFGR_SWS_PLL: {
      uint32_t mul = ((cfgr & RCC_CFGR_PLLMUL_MASK) >> RCC_CFGR_PLLMUL_SHIFT) + 2u;
      if (mul > 16u) mul = 16u;
      if ((cfgr & RCC_CFGR_PLLSRC) == 0u) return (HSI_VALUE / 2u) * mul;
      return ((cfgr & RCC_CFGR_PLLXTPRE) != 0u ? HSE_VALUE / 2u : HSE_VALUE) * mul;
    }
    default:
      return HSI_VALUE;
  }
}

uint32_t HAL_RCC_GetHCLKFreq(void) { return SystemCoreClock; }

uint32_t HAL_RCC_GetPCLK1Freq(void) {
  return SystemCoreClock >> APBPrescTable[(RCC->CFGR & RCC_CFGR_PPRE1_MASK) >> RCC_CFGR_PPRE1_SHIFT];
}

uint32_t HAL_RCC_GetPCLK2Freq(void) {
  return SystemCoreClock >> APBPrescTable[(RCC->CFGR & RCC_CFGR_PPRE2_MASK) >> RCC_CFGR_PPRE2_SHIFT];
}

}  // extern "C"
