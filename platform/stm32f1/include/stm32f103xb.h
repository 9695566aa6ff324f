/*
 * STM32F103xB (medium density: 128 KiB flash, 20 KiB SRAM, Cortex-M3):
 * memory map and the registers of the peripherals this firmware drives.
 *
 * Written from the STM32F10xxx reference manual (RM0008) and, for the core
 * peripherals, from the ARMv7-M Architecture Reference Manual (DDI0403) and
 * the STM32F10xxx Cortex-M3 programming manual (PM0056). Only what the
 * firmware uses is here: RCC, FLASH, GPIOA to GPIOD, AFIO, SPI1, USART2,
 * SysTick, NVIC and SCB.
 *
 * Layout: a struct per peripheral (offsets checked below), then per register
 * a ruler comment, single bits as (1u << n), multi-bit fields as _SHIFT and
 * _MASK, and field values named by what they mean.
 */
#ifndef STM32F103XB_H
#define STM32F103XB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Memory map (RM0008 §3.3, figure "Memory map") ---------------------- */

#define FLASH_BASE 0x08000000u /* main flash, aliased at 0 when booting from it */
#define FLASH_SIZE (128u * 1024u)
#define SRAM_BASE 0x20000000u
#define SRAM_SIZE (20u * 1024u)
#define PERIPH_BASE 0x40000000u

#define APB1PERIPH_BASE PERIPH_BASE
#define APB2PERIPH_BASE (PERIPH_BASE + 0x00010000u)
#define AHBPERIPH_BASE (PERIPH_BASE + 0x00020000u)

#define USART2_BASE (APB1PERIPH_BASE + 0x4400u)
#define AFIO_BASE (APB2PERIPH_BASE + 0x0000u)
#define GPIOA_BASE (APB2PERIPH_BASE + 0x0800u)
#define GPIOB_BASE (APB2PERIPH_BASE + 0x0C00u)
#define GPIOC_BASE (APB2PERIPH_BASE + 0x1000u)
#define GPIOD_BASE (APB2PERIPH_BASE + 0x1400u)
#define SPI1_BASE (APB2PERIPH_BASE + 0x3000u)
#define RCC_BASE (AHBPERIPH_BASE + 0x1000u)
#define FLASH_R_BASE (AHBPERIPH_BASE + 0x2000u) /* flash interface registers */

/* System control space of the Cortex-M3 (DDI0403 §B3.2). */
#define SCS_BASE 0xE000E000u
#define SysTick_BASE (SCS_BASE + 0x0010u)
#define NVIC_BASE (SCS_BASE + 0x0100u)
#define SCB_BASE (SCS_BASE + 0x0D00u)

/* ---- Exception and interrupt numbers ------------------------------------ */
/* Negative: system exceptions (number - 16); 0 and up: device interrupts,
 * vector table position 16 + n (RM0008 §10.1.2, table "Vector table for
 * other STM32F10xxx devices"). */

typedef enum {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  WWDG_IRQn = 0,
  PVD_IRQn = 1,
  TAMPER_IRQn = 2,
  RTC_IRQn = 3,
  FLASH_IRQn = 4,
  RCC_IRQn = 5,
  EXTI0_IRQn = 6,
  EXTI1_IRQn = 7,
  EXTI2_IRQn = 8,
  EXTI3_IRQn = 9,
  EXTI4_IRQn = 10,
  DMA1_Channel1_IRQn = 11,
  DMA1_Channel2_IRQn = 12,
  DMA1_Channel3_IRQn = 13,
  DMA1_Channel4_IRQn = 14,
  DMA1_Channel5_IRQn = 15,
  DMA1_Channel6_IRQn = 16,
  DMA1_Channel7_IRQn = 17,
  ADC1_2_IRQn = 18,
  USB_HP_CAN1_TX_IRQn = 19,
  USB_LP_CAN1_RX0_IRQn = 20,
  CAN1_RX1_IRQn = 21,
  CAN1_SCE_IRQn = 22,
  EXTI9_5_IRQn = 23,
  TIM1_BRK_IRQn = 24,
  TIM1_UP_IRQn = 25,
  TIM1_TRG_COM_IRQn = 26,
  TIM1_CC_IRQn = 27,
  TIM2_IRQn = 28,
  TIM3_IRQn = 29,
  TIM4_IRQn = 30,
  I2C1_EV_IRQn = 31,
  I2C1_ER_IRQn = 32,
  I2C2_EV_IRQn = 33,
  I2C2_ER_IRQn = 34,
  SPI1_IRQn = 35,
  SPI2_IRQn = 36,
  USART1_IRQn = 37,
  USART2_IRQn = 38,
  USART3_IRQn = 39,
  EXTI15_10_IRQn = 40,
  RTC_Alarm_IRQn = 41,
  USBWakeUp_IRQn = 42,
} IRQn_Type;

#define DEVICE_IRQ_COUNT 43u /* device interrupt lines of the STM32F103xB */
#define NVIC_PRIO_BITS 4u    /* priority bits implemented per exception */

/* ==== RCC: reset and clock control (RM0008 §7.3) ========================= */

typedef struct {
  volatile uint32_t CR;       /* 0x00 clock control */
  volatile uint32_t CFGR;     /* 0x04 clock configuration */
  volatile uint32_t CIR;      /* 0x08 clock interrupt */
  volatile uint32_t APB2RSTR; /* 0x0C APB2 peripheral reset */
  volatile uint32_t APB1RSTR; /* 0x10 APB1 peripheral reset */
  volatile uint32_t AHBENR;   /* 0x14 AHB peripheral clock enable */
  volatile uint32_t APB2ENR;  /* 0x18 APB2 peripheral clock enable */
  volatile uint32_t APB1ENR;  /* 0x1C APB1 peripheral clock enable */
  volatile uint32_t BDCR;     /* 0x20 backup domain control */
  volatile uint32_t CSR;      /* 0x24 control/status */
} RCC_TypeDef;

/* --- RCC_CR: clock control (RM0008 §7.3.1) ------------------------------ */
#define RCC_CR_HSION (1u << 0)
#define RCC_CR_HSIRDY (1u << 1)
#define RCC_CR_HSITRIM_SHIFT 3
#define RCC_CR_HSITRIM_MASK (0x1Fu << RCC_CR_HSITRIM_SHIFT)
#define RCC_CR_HSICAL_SHIFT 8
#define RCC_CR_HSICAL_MASK (0xFFu << RCC_CR_HSICAL_SHIFT)
#define RCC_CR_HSEON (1u << 16)
#define RCC_CR_HSERDY (1u << 17)
#define RCC_CR_HSEBYP (1u << 18)
#define RCC_CR_CSSON (1u << 19)
#define RCC_CR_PLLON (1u << 24)
#define RCC_CR_PLLRDY (1u << 25)

/* --- RCC_CFGR: clock configuration (RM0008 §7.3.2) ---------------------- */
#define RCC_CFGR_SW_SHIFT 0 /* system clock switch */
#define RCC_CFGR_SW_MASK (0x3u << RCC_CFGR_SW_SHIFT)
#define RCC_CFGR_SW_HSI (0x0u << RCC_CFGR_SW_SHIFT)
#define RCC_CFGR_SW_HSE (0x1u << RCC_CFGR_SW_SHIFT)
#define RCC_CFGR_SW_PLL (0x2u << RCC_CFGR_SW_SHIFT)
#define RCC_CFGR_SWS_SHIFT 2 /* system clock switch status, mirrors SW */
#define RCC_CFGR_SWS_MASK (0x3u << RCC_CFGR_SWS_SHIFT)
#define RCC_CFGR_SWS_HSI (0x0u << RCC_CFGR_SWS_SHIFT)
#define RCC_CFGR_SWS_HSE (0x1u << RCC_CFGR_SWS_SHIFT)
#define RCC_CFGR_SWS_PLL (0x2u << RCC_CFGR_SWS_SHIFT)
#define RCC_CFGR_HPRE_SHIFT 4 /* AHB prescaler: 0xxx /1, 1000 /2 ... 1111 /512 */
#define RCC_CFGR_HPRE_MASK (0xFu << RCC_CFGR_HPRE_SHIFT)
#define RCC_CFGR_HPRE_DIV1 (0x0u << RCC_CFGR_HPRE_SHIFT)
#define RCC_CFGR_HPRE_DIV2 (0x8u << RCC_CFGR_HPRE_SHIFT)
#define RCC_CFGR_HPRE_DIV4 (0x9u << RCC_CFGR_HPRE_SHIFT)
#define RCC_CFGR_HPRE_DIV8 (0xAu << RCC_CFGR_HPRE_SHIFT)
#define RCC_CFGR_HPRE_DIV16 (0xBu << RCC_CFGR_HPRE_SHIFT)
#define RCC_CFGR_HPRE_DIV64 (0xCu << RCC_CFGR_HPRE_SHIFT)
#define RCC_CFGR_HPRE_DIV128 (0xDu << RCC_CFGR_HPRE_SHIFT)
#define RCC_CFGR_HPRE_DIV256 (0xEu << RCC_CFGR_HPRE_SHIFT)
#define RCC_CFGR_HPRE_DIV512 (0xFu << RCC_CFGR_HPRE_SHIFT)
#define RCC_CFGR_PPRE1_SHIFT 8 /* APB1 prescaler: 0xx /1, 100 /2 ... 111 /16 */
#define RCC_CFGR_PPRE1_MASK (0x7u << RCC_CFGR_PPRE1_SHIFT)
#define RCC_CFGR_PPRE2_SHIFT 11 /* APB2 prescaler, same coding */
#define RCC_CFGR_PPRE2_MASK (0x7u << RCC_CFGR_PPRE2_SHIFT)
#define RCC_CFGR_PPRE_DIV1 0x0u /* APB prescaler codes, before shifting */
#define RCC_CFGR_PPRE_DIV2 0x4u
#define RCC_CFGR_PPRE_DIV4 0x5u
#define RCC_CFGR_PPRE_DIV8 0x6u
#define RCC_CFGR_PPRE_DIV16 0x7u
#define RCC_CFGR_ADCPRE_SHIFT 14
#define RCC_CFGR_ADCPRE_MASK (0x3u << RCC_CFGR_ADCPRE_SHIFT)
#define RCC_CFGR_PLLSRC (1u << 16)   /* 0: HSI / 2, 1: HSE (after PLLXTPRE) */
#define RCC_CFGR_PLLXTPRE (1u << 17) /* 0: HSE undivided, 1: HSE / 2 */
#define RCC_CFGR_PLLMUL_SHIFT 18     /* code n multiplies by n + 2, 1110 and 1111 by 16 */
#define RCC_CFGR_PLLMUL_MASK (0xFu << RCC_CFGR_PLLMUL_SHIFT)
#define RCC_CFGR_USBPRE (1u << 22)
#define RCC_CFGR_MCO_SHIFT 24
#define RCC_CFGR_MCO_MASK (0x7u << RCC_CFGR_MCO_SHIFT)

/* --- RCC_CIR: clock interrupt (RM0008 §7.3.3) --------------------------- */
#define RCC_CIR_LSIRDYF (1u << 0)
#define RCC_CIR_LSERDYF (1u << 1)
#define RCC_CIR_HSIRDYF (1u << 2)
#define RCC_CIR_HSERDYF (1u << 3)
#define RCC_CIR_PLLRDYF (1u << 4)
#define RCC_CIR_CSSF (1u << 7)
#define RCC_CIR_LSIRDYIE (1u << 8)
#define RCC_CIR_LSERDYIE (1u << 9)
#define RCC_CIR_HSIRDYIE (1u << 10)
#define RCC_CIR_HSERDYIE (1u << 11)
#define RCC_CIR_PLLRDYIE (1u << 12)
#define RCC_CIR_LSIRDYC (1u << 16)
#define RCC_CIR_LSERDYC (1u << 17)
#define RCC_CIR_HSIRDYC (1u << 18)
#define RCC_CIR_HSERDYC (1u << 19)
#define RCC_CIR_PLLRDYC (1u << 20)
#define RCC_CIR_CSSC (1u << 23)

/* --- RCC_APB2ENR: APB2 peripheral clock enable (RM0008 §7.3.7) ---------- */
#define RCC_APB2ENR_AFIOEN (1u << 0)
#define RCC_APB2ENR_IOPAEN (1u << 2)
#define RCC_APB2ENR_IOPBEN (1u << 3)
#define RCC_APB2ENR_IOPCEN (1u << 4)
#define RCC_APB2ENR_IOPDEN (1u << 5)
#define RCC_APB2ENR_IOPEEN (1u << 6)
#define RCC_APB2ENR_ADC1EN (1u << 9)
#define RCC_APB2ENR_ADC2EN (1u << 10)
#define RCC_APB2ENR_TIM1EN (1u << 11)
#define RCC_APB2ENR_SPI1EN (1u << 12)
#define RCC_APB2ENR_USART1EN (1u << 14)

/* --- RCC_APB1ENR: APB1 peripheral clock enable (RM0008 §7.3.8) ---------- */
#define RCC_APB1ENR_TIM2EN (1u << 0)
#define RCC_APB1ENR_TIM3EN (1u << 1)
#define RCC_APB1ENR_TIM4EN (1u << 2)
#define RCC_APB1ENR_WWDGEN (1u << 11)
#define RCC_APB1ENR_SPI2EN (1u << 14)
#define RCC_APB1ENR_USART2EN (1u << 17)
#define RCC_APB1ENR_USART3EN (1u << 18)
#define RCC_APB1ENR_I2C1EN (1u << 21)
#define RCC_APB1ENR_I2C2EN (1u << 22)
#define RCC_APB1ENR_USBEN (1u << 23)
#define RCC_APB1ENR_CANEN (1u << 25)
#define RCC_APB1ENR_BKPEN (1u << 27)
#define RCC_APB1ENR_PWREN (1u << 28)

/* ==== FLASH: flash memory interface (RM0008 §3.3.3; PM0075 §3.1) ========= */

typedef struct {
  volatile uint32_t ACR;     /* 0x00 access control */
  volatile uint32_t KEYR;    /* 0x04 key */
  volatile uint32_t OPTKEYR; /* 0x08 option byte key */
  volatile uint32_t SR;      /* 0x0C status */
  volatile uint32_t CR;      /* 0x10 control */
  volatile uint32_t AR;      /* 0x14 address */
  volatile uint32_t RESERVED;
  volatile uint32_t OBR;  /* 0x1C option byte */
  volatile uint32_t WRPR; /* 0x20 write protection */
} FLASH_TypeDef;

/* --- FLASH_ACR: access control ------------------------------------------ */
/* Wait states: 0 up to 24 MHz SYSCLK, 1 up to 48 MHz, 2 up to 72 MHz. */
#define FLASH_ACR_LATENCY_SHIFT 0
#define FLASH_ACR_LATENCY_MASK (0x7u << FLASH_ACR_LATENCY_SHIFT)
#define FLASH_ACR_LATENCY_0WS (0x0u << FLASH_ACR_LATENCY_SHIFT)
#define FLASH_ACR_LATENCY_1WS (0x1u << FLASH_ACR_LATENCY_SHIFT)
#define FLASH_ACR_LATENCY_2WS (0x2u << FLASH_ACR_LATENCY_SHIFT)
#define FLASH_ACR_HLFCYA (1u << 3) /* half-cycle access */
#define FLASH_ACR_PRFTBE (1u << 4) /* prefetch buffer enable */
#define FLASH_ACR_PRFTBS (1u << 5) /* prefetch buffer status */

/* ==== GPIO: general-purpose I/O ports (RM0008 §9.2) ====================== */

typedef struct {
  volatile uint32_t CRL;  /* 0x00 configuration, pins 0 to 7 */
  volatile uint32_t CRH;  /* 0x04 configuration, pins 8 to 15 */
  volatile uint32_t IDR;  /* 0x08 input data */
  volatile uint32_t ODR;  /* 0x0C output data */
  volatile uint32_t BSRR; /* 0x10 bit set/reset */
  volatile uint32_t BRR;  /* 0x14 bit reset */
  volatile uint32_t LCKR; /* 0x18 configuration lock */
} GPIO_TypeDef;

/* --- GPIOx_CRL / GPIOx_CRH: port configuration (RM0008 §9.2.1, §9.2.2) -- */
/* Four bits per pin, pin n at bit 4 * (n mod 8): MODE in bits 1:0, CNF in 3:2. */
#define GPIO_CR_PIN_SHIFT(pin) (4u * ((pin)&7u))
#define GPIO_CR_PIN_MASK(pin) (0xFu << GPIO_CR_PIN_SHIFT(pin))
#define GPIO_CR_MODE_SHIFT 0
#define GPIO_CR_MODE_MASK (0x3u << GPIO_CR_MODE_SHIFT)
#define GPIO_CR_MODE_INPUT (0x0u << GPIO_CR_MODE_SHIFT)
#define GPIO_CR_MODE_OUTPUT_10MHZ (0x1u << GPIO_CR_MODE_SHIFT)
#define GPIO_CR_MODE_OUTPUT_2MHZ (0x2u << GPIO_CR_MODE_SHIFT)
#define GPIO_CR_MODE_OUTPUT_50MHZ (0x3u << GPIO_CR_MODE_SHIFT)
#define GPIO_CR_CNF_SHIFT 2
#define GPIO_CR_CNF_MASK (0x3u << GPIO_CR_CNF_SHIFT)
#define GPIO_CR_CNF_INPUT_ANALOG (0x0u << GPIO_CR_CNF_SHIFT)
#define GPIO_CR_CNF_INPUT_FLOAT (0x1u << GPIO_CR_CNF_SHIFT) /* reset state of every pin */
#define GPIO_CR_CNF_INPUT_PULL (0x2u << GPIO_CR_CNF_SHIFT)  /* ODR bit: 1 up, 0 down */
#define GPIO_CR_CNF_OUTPUT_PP (0x0u << GPIO_CR_CNF_SHIFT)
#define GPIO_CR_CNF_OUTPUT_OD (0x1u << GPIO_CR_CNF_SHIFT)
#define GPIO_CR_CNF_AF_PP (0x2u << GPIO_CR_CNF_SHIFT)
#define GPIO_CR_CNF_AF_OD (0x3u << GPIO_CR_CNF_SHIFT)

/* --- GPIOx_BSRR: bit set/reset (RM0008 §9.2.5) -------------------------- */
/* Bits 15:0 set the ODR bit, bits 31:16 clear it; set wins when both are 1. */
#define GPIO_BSRR_SET(pins) ((uint32_t)(pins))
#define GPIO_BSRR_RESET(pins) ((uint32_t)(pins) << 16)

/* ==== AFIO: alternate-function I/O and debug configuration (RM0008 §9.4) = */

typedef struct {
  volatile uint32_t EVCR;      /* 0x00 event control */
  volatile uint32_t MAPR;      /* 0x04 remap and debug I/O configuration */
  volatile uint32_t EXTICR[4]; /* 0x08 external interrupt configuration 1 to 4 */
  volatile uint32_t RESERVED;
  volatile uint32_t MAPR2; /* 0x1C remap 2 */
} AFIO_TypeDef;

/* --- AFIO_MAPR: remap and debug I/O configuration (RM0008 §9.4.2) ------- */
#define AFIO_MAPR_SPI1_REMAP (1u << 0)
#define AFIO_MAPR_I2C1_REMAP (1u << 1)
#define AFIO_MAPR_USART1_REMAP (1u << 2)
#define AFIO_MAPR_USART2_REMAP (1u << 3)
#define AFIO_MAPR_USART3_REMAP_SHIFT 4
#define AFIO_MAPR_USART3_REMAP_MASK (0x3u << AFIO_MAPR_USART3_REMAP_SHIFT)
#define AFIO_MAPR_TIM1_REMAP_SHIFT 6
#define AFIO_MAPR_TIM1_REMAP_MASK (0x3u << AFIO_MAPR_TIM1_REMAP_SHIFT)
#define AFIO_MAPR_TIM2_REMAP_SHIFT 8
#define AFIO_MAPR_TIM2_REMAP_MASK (0x3u << AFIO_MAPR_TIM2_REMAP_SHIFT)
#define AFIO_MAPR_TIM3_REMAP_SHIFT 10
#define AFIO_MAPR_TIM3_REMAP_MASK (0x3u << AFIO_MAPR_TIM3_REMAP_SHIFT)
#define AFIO_MAPR_TIM4_REMAP (1u << 12)
#define AFIO_MAPR_CAN_REMAP_SHIFT 13
#define AFIO_MAPR_CAN_REMAP_MASK (0x3u << AFIO_MAPR_CAN_REMAP_SHIFT)
#define AFIO_MAPR_PD01_REMAP (1u << 15)
#define AFIO_MAPR_SWJ_CFG_SHIFT 24 /* serial-wire / JTAG debug port, write only */
#define AFIO_MAPR_SWJ_CFG_MASK (0x7u << AFIO_MAPR_SWJ_CFG_SHIFT)
#define AFIO_MAPR_SWJ_CFG_RESET (0x0u << AFIO_MAPR_SWJ_CFG_SHIFT)       /* full SWJ (JTAG-DP + SW-DP) */
#define AFIO_MAPR_SWJ_CFG_NOJNTRST (0x1u << AFIO_MAPR_SWJ_CFG_SHIFT)    /* full SWJ without NJTRST */
#define AFIO_MAPR_SWJ_CFG_JTAGDISABLE (0x2u << AFIO_MAPR_SWJ_CFG_SHIFT) /* JTAG-DP off, SW-DP on */
#define AFIO_MAPR_SWJ_CFG_DISABLE (0x4u << AFIO_MAPR_SWJ_CFG_SHIFT)     /* both off */

/* ==== SPI: serial peripheral interface (RM0008 §25.5) ==================== */

typedef struct {
  volatile uint32_t CR1;     /* 0x00 control 1 */
  volatile uint32_t CR2;     /* 0x04 control 2 */
  volatile uint32_t SR;      /* 0x08 status */
  volatile uint32_t DR;      /* 0x0C data */
  volatile uint32_t CRCPR;   /* 0x10 CRC polynomial */
  volatile uint32_t RXCRCR;  /* 0x14 receive CRC */
  volatile uint32_t TXCRCR;  /* 0x18 transmit CRC */
  volatile uint32_t I2SCFGR; /* 0x1C I2S configuration (not on SPI1) */
  volatile uint32_t I2SPR;   /* 0x20 I2S prescaler (not on SPI1) */
} SPI_TypeDef;

/* --- SPI_CR1: control 1 (RM0008 §25.5.1) -------------------------------- */
#define SPI_CR1_CPHA (1u << 0) /* 0: data captured on the first clock edge */
#define SPI_CR1_CPOL (1u << 1) /* 0: SCK idles low */
#define SPI_CR1_MSTR (1u << 2)
#define SPI_CR1_BR_SHIFT 3 /* SCK = PCLK / 2^(BR + 1) */
#define SPI_CR1_BR_MASK (0x7u << SPI_CR1_BR_SHIFT)
#define SPI_CR1_BR_DIV2 (0x0u << SPI_CR1_BR_SHIFT)
#define SPI_CR1_BR_DIV4 (0x1u << SPI_CR1_BR_SHIFT)
#define SPI_CR1_BR_DIV8 (0x2u << SPI_CR1_BR_SHIFT)
#define SPI_CR1_BR_DIV16 (0x3u << SPI_CR1_BR_SHIFT)
#define SPI_CR1_BR_DIV32 (0x4u << SPI_CR1_BR_SHIFT)
#define SPI_CR1_BR_DIV64 (0x5u << SPI_CR1_BR_SHIFT)
#define SPI_CR1_BR_DIV128 (0x6u << SPI_CR1_BR_SHIFT)
#define SPI_CR1_BR_DIV256 (0x7u << SPI_CR1_BR_SHIFT)
#define SPI_CR1_SPE (1u << 6)
#define SPI_CR1_LSBFIRST (1u << 7)
#define SPI_CR1_SSI (1u << 8) /* internal slave select level when SSM is set */
#define SPI_CR1_SSM (1u << 9) /* software slave management */
#define SPI_CR1_RXONLY (1u << 10)
#define SPI_CR1_DFF (1u << 11) /* 0: 8-bit frames, 1: 16-bit */
#define SPI_CR1_CRCNEXT (1u << 12)
#define SPI_CR1_CRCEN (1u << 13)
#define SPI_CR1_BIDIOE (1u << 14)
#define SPI_CR1_BIDIMODE (1u << 15)

/* --- SPI_CR2: control 2 (RM0008 §25.5.2) -------------------------------- */
#define SPI_CR2_RXDMAEN (1u << 0)
#define SPI_CR2_TXDMAEN (1u << 1)
#define SPI_CR2_SSOE (1u << 2)
#define SPI_CR2_ERRIE (1u << 5)
#define SPI_CR2_RXNEIE (1u << 6)
#define SPI_CR2_TXEIE (1u << 7)

/* --- SPI_SR: status (RM0008 §25.5.3) ------------------------------------ */
#define SPI_SR_RXNE (1u << 0)
#define SPI_SR_TXE (1u << 1)
#define SPI_SR_CHSIDE (1u << 2)
#define SPI_SR_UDR (1u << 3)
#define SPI_SR_CRCERR (1u << 4)
#define SPI_SR_MODF (1u << 5)
#define SPI_SR_OVR (1u << 6)
#define SPI_SR_BSY (1u << 7)

/* ==== USART: universal synchronous/asynchronous receiver transmitter ===== */
/* (RM0008 §27.6) */

typedef struct {
  volatile uint32_t SR;   /* 0x00 status */
  volatile uint32_t DR;   /* 0x04 data */
  volatile uint32_t BRR;  /* 0x08 baud rate */
  volatile uint32_t CR1;  /* 0x0C control 1 */
  volatile uint32_t CR2;  /* 0x10 control 2 */
  volatile uint32_t CR3;  /* 0x14 control 3 */
  volatile uint32_t GTPR; /* 0x18 guard time and prescaler */
} USART_TypeDef;

/* --- USART_SR: status (RM0008 §27.6.1) ---------------------------------- */
#define USART_SR_PE (1u << 0)
#define USART_SR_FE (1u << 1)
#define USART_SR_NE (1u << 2)
#define USART_SR_ORE (1u << 3)
#define USART_SR_IDLE (1u << 4)
#define USART_SR_RXNE (1u << 5)
#define USART_SR_TC (1u << 6)  /* cleared by reading SR, then writing DR */
#define USART_SR_TXE (1u << 7) /* DR empty, the byte moved to the shift register */
#define USART_SR_LBD (1u << 8)
#define USART_SR_CTS (1u << 9)

/* --- USART_BRR: baud rate (RM0008 §27.6.3) ------------------------------ */
/* USARTDIV = PCLK / (16 * baud), in 12.4 fixed point. */
#define USART_BRR_DIV_FRACTION_SHIFT 0
#define USART_BRR_DIV_FRACTION_MASK (0xFu << USART_BRR_DIV_FRACTION_SHIFT)
#define USART_BRR_DIV_MANTISSA_SHIFT 4
#define USART_BRR_DIV_MANTISSA_MASK (0xFFFu << USART_BRR_DIV_MANTISSA_SHIFT)

/* --- USART_CR1: control 1 (RM0008 §27.6.4) ------------------------------ */
#define USART_CR1_SBK (1u << 0)
#define USART_CR1_RWU (1u << 1)
#define USART_CR1_RE (1u << 2)
#define USART_CR1_TE (1u << 3)
#define USART_CR1_IDLEIE (1u << 4)
#define USART_CR1_RXNEIE (1u << 5)
#define USART_CR1_TCIE (1u << 6)
#define USART_CR1_TXEIE (1u << 7)
#define USART_CR1_PEIE (1u << 8)
#define USART_CR1_PS (1u << 9)   /* 0: even, 1: odd parity */
#define USART_CR1_PCE (1u << 10) /* parity control enable */
#define USART_CR1_WAKE (1u << 11)
#define USART_CR1_M (1u << 12) /* 0: 8 data bits, 1: 9 */
#define USART_CR1_UE (1u << 13)

/* --- USART_CR2: control 2 (RM0008 §27.6.5) ------------------------------ */
#define USART_CR2_ADD_SHIFT 0
#define USART_CR2_ADD_MASK (0xFu << USART_CR2_ADD_SHIFT)
#define USART_CR2_LBDL (1u << 5)
#define USART_CR2_LBDIE (1u << 6)
#define USART_CR2_LBCL (1u << 8)
#define USART_CR2_CPHA (1u << 9)
#define USART_CR2_CPOL (1u << 10)
#define USART_CR2_CLKEN (1u << 11)
#define USART_CR2_STOP_SHIFT 12
#define USART_CR2_STOP_MASK (0x3u << USART_CR2_STOP_SHIFT)
#define USART_CR2_STOP_1 (0x0u << USART_CR2_STOP_SHIFT)
#define USART_CR2_STOP_0_5 (0x1u << USART_CR2_STOP_SHIFT)
#define USART_CR2_STOP_2 (0x2u << USART_CR2_STOP_SHIFT)
#define USART_CR2_STOP_1_5 (0x3u << USART_CR2_STOP_SHIFT)
#define USART_CR2_LINEN (1u << 14)

/* --- USART_CR3: control 3 (RM0008 §27.6.6) ------------------------------ */
#define USART_CR3_EIE (1u << 0)
#define USART_CR3_IREN (1u << 1)
#define USART_CR3_IRLP (1u << 2)
#define USART_CR3_HDSEL (1u << 3)
#define USART_CR3_NACK (1u << 4)
#define USART_CR3_SCEN (1u << 5)
#define USART_CR3_DMAR (1u << 6)
#define USART_CR3_DMAT (1u << 7)
#define USART_CR3_RTSE (1u << 8)
#define USART_CR3_CTSE (1u << 9)
#define USART_CR3_CTSIE (1u << 10)

/* ==== SysTick: system timer (DDI0403 §B3.3; PM0056 §4.5) ================= */

typedef struct {
  volatile uint32_t CTRL;  /* 0x00 control and status */
  volatile uint32_t LOAD;  /* 0x04 reload value */
  volatile uint32_t VAL;   /* 0x08 current value */
  volatile uint32_t CALIB; /* 0x0C calibration */
} SysTick_Type;

/* --- SYST_CSR: control and status --------------------------------------- */
#define SYSTICK_CTRL_ENABLE (1u << 0)
#define SYSTICK_CTRL_TICKINT (1u << 1)   /* exception on reaching zero */
#define SYSTICK_CTRL_CLKSOURCE (1u << 2) /* 1: processor clock (HCLK), 0: HCLK / 8 */
#define SYSTICK_CTRL_COUNTFLAG (1u << 16)

/* --- SYST_RVR: reload value --------------------------------------------- */
#define SYSTICK_LOAD_RELOAD_MASK 0x00FFFFFFu

/* ==== NVIC: nested vectored interrupt controller (DDI0403 §B3.4) ========= */

typedef struct {
  volatile uint32_t ISER[8]; /* 0x000 set-enable */
  uint32_t RESERVED0[24];
  volatile uint32_t ICER[8]; /* 0x080 clear-enable */
  uint32_t RESERVED1[24];
  volatile uint32_t ISPR[8]; /* 0x100 set-pending */
  uint32_t RESERVED2[24];
  volatile uint32_t ICPR[8]; /* 0x180 clear-pending */
  uint32_t RESERVED3[24];
  volatile uint32_t IABR[8]; /* 0x200 active bit */
  uint32_t RESERVED4[56];
  volatile uint8_t IP[240]; /* 0x300 priority, one byte per interrupt */
} NVIC_Type;

/* --- NVIC_IPRn: interrupt priority -------------------------------------- */
/* The STM32F103 implements the top four bits of each priority byte. */
#define NVIC_IP_PRIORITY_SHIFT (8u - NVIC_PRIO_BITS)

/* ==== SCB: system control block (DDI0403 §B3.2; PM0056 §4.4) ============= */

typedef struct {
  volatile uint32_t CPUID;  /* 0x00 CPU ID base */
  volatile uint32_t ICSR;   /* 0x04 interrupt control and state */
  volatile uint32_t VTOR;   /* 0x08 vector table offset */
  volatile uint32_t AIRCR;  /* 0x0C application interrupt and reset control */
  volatile uint32_t SCR;    /* 0x10 system control */
  volatile uint32_t CCR;    /* 0x14 configuration and control */
  volatile uint8_t SHP[12]; /* 0x18 system handler priority, exceptions 4 to 15 */
  volatile uint32_t SHCSR;  /* 0x24 system handler control and state */
  volatile uint32_t CFSR;   /* 0x28 configurable fault status */
  volatile uint32_t HFSR;   /* 0x2C hard fault status */
  volatile uint32_t DFSR;   /* 0x30 debug fault status */
  volatile uint32_t MMFAR;  /* 0x34 memory management fault address */
  volatile uint32_t BFAR;   /* 0x38 bus fault address */
  volatile uint32_t AFSR;   /* 0x3C auxiliary fault status */
} SCB_Type;

/* --- SCB_AIRCR: application interrupt and reset control ----------------- */
#define SCB_AIRCR_VECTRESET (1u << 0)
#define SCB_AIRCR_VECTCLRACTIVE (1u << 1)
#define SCB_AIRCR_SYSRESETREQ (1u << 2)
#define SCB_AIRCR_PRIGROUP_SHIFT 8 /* bits [7:PRIGROUP+1] of a priority are its group */
#define SCB_AIRCR_PRIGROUP_MASK (0x7u << SCB_AIRCR_PRIGROUP_SHIFT)
#define SCB_AIRCR_ENDIANNESS (1u << 15)
#define SCB_AIRCR_VECTKEY_SHIFT 16 /* writes need 0x05FA here, reads give 0xFA05 */
#define SCB_AIRCR_VECTKEY_MASK (0xFFFFu << SCB_AIRCR_VECTKEY_SHIFT)
#define SCB_AIRCR_VECTKEY (0x05FAu << SCB_AIRCR_VECTKEY_SHIFT)

/* --- SCB_VTOR: vector table offset -------------------------------------- */
#define SCB_VTOR_TBLOFF_MASK 0x3FFFFF80u

/* ---- Peripheral instances ----------------------------------------------- */

#define RCC ((RCC_TypeDef *)RCC_BASE)
#define FLASH ((FLASH_TypeDef *)FLASH_R_BASE)
#define GPIOA ((GPIO_TypeDef *)GPIOA_BASE)
#define GPIOB ((GPIO_TypeDef *)GPIOB_BASE)
#define GPIOC ((GPIO_TypeDef *)GPIOC_BASE)
#define GPIOD ((GPIO_TypeDef *)GPIOD_BASE)
#define AFIO ((AFIO_TypeDef *)AFIO_BASE)
#define SPI1 ((SPI_TypeDef *)SPI1_BASE)
#define USART2 ((USART_TypeDef *)USART2_BASE)
#define SysTick ((SysTick_Type *)SysTick_BASE)
#define NVIC ((NVIC_Type *)NVIC_BASE)
#define SCB ((SCB_Type *)SCB_BASE)

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
/* The register structs must match the reference manual's offsets exactly. */
static_assert(offsetof(RCC_TypeDef, CSR) == 0x24, "RCC layout");
static_assert(offsetof(FLASH_TypeDef, WRPR) == 0x20, "FLASH layout");
static_assert(offsetof(GPIO_TypeDef, LCKR) == 0x18, "GPIO layout");
static_assert(offsetof(AFIO_TypeDef, MAPR2) == 0x1C, "AFIO layout");
static_assert(offsetof(SPI_TypeDef, I2SPR) == 0x20, "SPI layout");
static_assert(offsetof(USART_TypeDef, GTPR) == 0x18, "USART layout");
static_assert(offsetof(NVIC_Type, IP) == 0x300, "NVIC layout");
static_assert(offsetof(SCB_Type, SHP) == 0x18 && offsetof(SCB_Type, AFSR) == 0x3C, "SCB layout");
#endif

#endif
