/*
 * Clock tree services of the HAL stand-in: oscillators and PLL, the system
 * clock switch with its flash wait states, bus prescalers, frequencies, and
 * the peripheral clock gates (RM0008 §7).
 */
#ifndef STM32F1XX_HAL_RCC_H
#define STM32F1XX_HAL_RCC_H

#include "stm32f1xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Oscillators --------------------------------------------------------- */

#define RCC_OSCILLATORTYPE_NONE 0x0u
#define RCC_OSCILLATORTYPE_HSE 0x1u
#define RCC_OSCILLATORTYPE_HSI 0x2u
#define RCC_OSCILLATORTYPE_LSE 0x4u /* not provided by this platform */
#define RCC_OSCILLATORTYPE_LSI 0x8u /* not provided by this platform */

#define RCC_HSE_OFF 0x0u
#define RCC_HSE_ON RCC_CR_HSEON
#define RCC_HSE_BYPASS (RCC_CR_HSEBYP | RCC_CR_HSEON) /* external clock on OSC_IN */

#define RCC_HSE_PREDIV_DIV1 0x0u /* HSE enters the PLL undivided */
#define RCC_HSE_PREDIV_DIV2 RCC_CFGR_PLLXTPRE

#define RCC_HSI_OFF 0x0u
#define RCC_HSI_ON RCC_CR_HSION
#define RCC_HSICALIBRATION_DEFAULT 0x10u /* middle of the 5-bit trim range */

#define RCC_PLL_NONE 0x0u /* leave the PLL as it is */
#define RCC_PLL_OFF 0x1u
#define RCC_PLL_ON 0x2u

#define RCC_PLLSOURCE_HSI_DIV2 0x0u
#define RCC_PLLSOURCE_HSE RCC_CFGR_PLLSRC

/* PLLMUL codes: multiplier n is code n - 2. */
#define RCC_PLL_MUL(n) ((uint32_t)((n)-2u) << RCC_CFGR_PLLMUL_SHIFT)
#define RCC_PLL_MUL2 RCC_PLL_MUL(2u)
#define RCC_PLL_MUL3 RCC_PLL_MUL(3u)
#define RCC_PLL_MUL4 RCC_PLL_MUL(4u)
#define RCC_PLL_MUL5 RCC_PLL_MUL(5u)
#define RCC_PLL_MUL6 RCC_PLL_MUL(6u)
#define RCC_PLL_MUL7 RCC_PLL_MUL(7u)
#define RCC_PLL_MUL8 RCC_PLL_MUL(8u)
#define RCC_PLL_MUL9 RCC_PLL_MUL(9u)
#define RCC_PLL_MUL10 RCC_PLL_MUL(10u)
#define RCC_PLL_MUL11 RCC_PLL_MUL(11u)
#define RCC_PLL_MUL12 RCC_PLL_MUL(12u)
#define RCC_PLL_MUL13 RCC_PLL_MUL(13u)
#define RCC_PLL_MUL14 RCC_PLL_MUL(14u)
#define RCC_PLL_MUL15 RCC_PLL_MUL(15u)
#define RCC_PLL_MUL16 RCC_PLL_MUL(16u)

typedef struct {
  uint32_t PLLState;  /* RCC_PLL_NONE, RCC_PLL_OFF or RCC_PLL_ON */
  uint32_t PLLSource; /* RCC_PLLSOURCE_HSI_DIV2 or RCC_PLLSOURCE_HSE */
  uint32_t PLLMUL;    /* RCC_PLL_MUL2 .. RCC_PLL_MUL16 */
} RCC_PLLInitTypeDef;

typedef struct {
  uint32_t OscillatorType;      /* RCC_OSCILLATORTYPE_* to configure, or-ed */
  uint32_t HSEState;            /* RCC_HSE_OFF, _ON or _BYPASS */
  uint32_t HSEPredivValue;      /* RCC_HSE_PREDIV_DIV1 or _DIV2 */
  uint32_t LSEState;            /* unused here */
  uint32_t HSIState;            /* RCC_HSI_OFF or _ON */
  uint32_t HSICalibrationValue; /* 0 .. 31 */
  uint32_t LSIState;            /* unused here */
  RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

/* ---- System and bus clocks ----------------------------------------------- */

#define RCC_CLOCKTYPE_SYSCLK 0x1u
#define RCC_CLOCKTYPE_HCLK 0x2u
#define RCC_CLOCKTYPE_PCLK1 0x4u
#define RCC_CLOCKTYPE_PCLK2 0x8u

#define RCC_SYSCLKSOURCE_HSI RCC_CFGR_SW_HSI
#define RCC_SYSCLKSOURCE_HSE RCC_CFGR_SW_HSE
#define RCC_SYSCLKSOURCE_PLLCLK RCC_CFGR_SW_PLL

#define RCC_SYSCLK_DIV1 RCC_CFGR_HPRE_DIV1
#define RCC_SYSCLK_DIV2 RCC_CFGR_HPRE_DIV2
#define RCC_SYSCLK_DIV4 RCC_CFGR_HPRE_DIV4
#define RCC_SYSCLK_DIV8 RCC_CFGR_HPRE_DIV8
#define RCC_SYSCLK_DIV16 RCC_CFGR_HPRE_DIV16
#define RCC_SYSCLK_DIV64 RCC_CFGR_HPRE_DIV64
#define RCC_SYSCLK_DIV128 RCC_CFGR_HPRE_DIV128
#define RCC_SYSCLK_DIV256 RCC_CFGR_HPRE_DIV256
#define RCC_SYSCLK_DIV512 RCC_CFGR_HPRE_DIV512

/* APB dividers, the same codes for APB1 and APB2 (placed in PPRE1 or PPRE2). */
#define RCC_HCLK_DIV1 RCC_CFGR_PPRE_DIV1
#define RCC_HCLK_DIV2 RCC_CFGR_PPRE_DIV2
#define RCC_HCLK_DIV4 RCC_CFGR_PPRE_DIV4
#define RCC_HCLK_DIV8 RCC_CFGR_PPRE_DIV8
#define RCC_HCLK_DIV16 RCC_CFGR_PPRE_DIV16

typedef struct {
  uint32_t ClockType;      /* RCC_CLOCKTYPE_* to configure, or-ed */
  uint32_t SYSCLKSource;   /* RCC_SYSCLKSOURCE_* */
  uint32_t AHBCLKDivider;  /* RCC_SYSCLK_DIV* */
  uint32_t APB1CLKDivider; /* RCC_HCLK_DIV*; PCLK1 at most 36 MHz */
  uint32_t APB2CLKDivider; /* RCC_HCLK_DIV* */
} RCC_ClkInitTypeDef;

/* Flash wait states for HAL_RCC_ClockConfig (FLASH_ACR LATENCY). */
#define FLASH_LATENCY_0 FLASH_ACR_LATENCY_0WS
#define FLASH_LATENCY_1 FLASH_ACR_LATENCY_1WS
#define FLASH_LATENCY_2 FLASH_ACR_LATENCY_2WS

/* Configures the selected oscillators and the PLL and waits until each is
 * ready: HAL_OK, HAL_TIMEOUT when one did not become ready in time, HAL_ERROR
 * for a request the running clock tree forbids or this platform lacks. */
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *RCC_OscInitStruct);

/* Switches SYSCLK and the bus prescalers with FLatency flash wait states,
 * then updates SystemCoreClock and restarts the 1 ms tick from it. */
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *RCC_ClkInitStruct, uint32_t FLatency);

/* Frequencies in Hz, from the registers (SYSCLK) or SystemCoreClock. */
uint32_t HAL_RCC_GetSysClockFreq(void);
uint32_t HAL_RCC_GetHCLKFreq(void);
uint32_t HAL_RCC_GetPCLK1Freq(void);
uint32_t HAL_RCC_GetPCLK2Freq(void);

/* ---- Peripheral clock gates (RM0008 §7.3.7, §7.3.8) ---------------------- */

/* Sets enable bits and reads the register back, so the clock runs before the
 * next access to the peripheral. */
static inline void hal_rcc_clock_enable(volatile uint32_t *enr, uint32_t bits) {
  *enr |= bits;
  (void)*enr;
}

#define __HAL_RCC_AFIO_CLK_ENABLE() hal_rcc_clock_enable(&RCC->APB2ENR, RCC_APB2ENR_AFIOEN)
#define __HAL_RCC_GPIOA_CLK_ENABLE() hal_rcc_clock_enable(&RCC->APB2ENR, RCC_APB2ENR_IOPAEN)
#define __HAL_RCC_GPIOB_CLK_ENABLE() hal_rcc_clock_enable(&RCC->APB2ENR, RCC_APB2ENR_IOPBEN)
#define __HAL_RCC_GPIOC_CLK_ENABLE() hal_rcc_clock_enable(&RCC->APB2ENR, RCC_APB2ENR_IOPCEN)
#define __HAL_RCC_GPIOD_CLK_ENABLE() hal_rcc_clock_enable(&RCC->APB2ENR, RCC_APB2ENR_IOPDEN)
#define __HAL_RCC_SPI1_CLK_ENABLE() hal_rcc_clock_enable(&RCC->APB2ENR, RCC_APB2ENR_SPI1EN)
#define __HAL_RCC_USART2_CLK_ENABLE() hal_rcc_clock_enable(&RCC->APB1ENR, RCC_APB1ENR_USART2EN)

#ifdef __cplusplus
}
#endif

#endif
