/*
 * GPIO services of the HAL stand-in: pin configuration, pin writes and reads
 * (RM0008 §9.1, §9.2), and the debug-port remap of AFIO (RM0008 §9.3, JTAG/SWD remapping).
 */
#ifndef STM32F1XX_HAL_GPIO_H
#define STM32F1XX_HAL_GPIO_H

#include "stm32f1xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GPIO_PIN_0 ((uint16_t)0x0001u)
#define GPIO_PIN_1 ((uint16_t)0x0002u)
#define GPIO_PIN_2 ((uint16_t)0x0004u)
#define GPIO_PIN_3 ((uint16_t)0x0008u)
#define GPIO_PIN_4 ((uint16_t)0x0010u)
#define GPIO_PIN_5 ((uint16_t)0x0020u)
#define GPIO_PIN_6 ((uint16_t)0x0040u)
#define GPIO_PIN_7 ((uint16_t)0x0080u)
#define GPIO_PIN_8 ((uint16_t)0x0100u)
#define GPIO_PIN_9 ((uint16_t)0x0200u)
#define GPIO_PIN_10 ((uint16_t)0x0400u)
#define GPIO_PIN_11 ((uint16_t)0x0800u)
#define GPIO_PIN_12 ((uint16_t)0x1000u)
#define GPIO_PIN_13 ((uint16_t)0x2000u)
#define GPIO_PIN_14 ((uint16_t)0x4000u)
#define GPIO_PIN_15 ((uint16_t)0x8000u)
#define GPIO_PIN_All ((uint16_t)0xFFFFu)

/* Pin modes: the low nibble says input, output, alternate function or
 * analog; 0x10 marks open drain. */
#define GPIO_MODE_INPUT 0x00u
#define GPIO_MODE_OUTPUT_PP 0x01u
#define GPIO_MODE_OUTPUT_OD 0x11u
#define GPIO_MODE_AF_PP 0x02u
#define GPIO_MODE_AF_OD 0x12u
#define GPIO_MODE_AF_INPUT GPIO_MODE_INPUT
#define GPIO_MODE_ANALOG 0x03u

#define GPIO_NOPULL 0x0u
#define GPIO_PULLUP 0x1u
#define GPIO_PULLDOWN 0x2u

/* Output speeds: the value is the pin's MODE field. */
#define GPIO_SPEED_FREQ_LOW GPIO_CR_MODE_OUTPUT_2MHZ
#define GPIO_SPEED_FREQ_MEDIUM GPIO_CR_MODE_OUTPUT_10MHZ
#define GPIO_SPEED_FREQ_HIGH GPIO_CR_MODE_OUTPUT_50MHZ

typedef struct {
  uint32_t Pin;   /* GPIO_PIN_* or-ed */
  uint32_t Mode;  /* GPIO_MODE_* */
  uint32_t Pull;  /* GPIO_NOPULL, _PULLUP, _PULLDOWN (inputs) */
  uint32_t Speed; /* GPIO_SPEED_FREQ_* (outputs) */
} GPIO_InitTypeDef;

typedef enum {
  GPIO_PIN_RESET = 0,
  GPIO_PIN_SET = 1,
} GPIO_PinState;

/* Configures every pin of GPIO_Init->Pin on the port. An output keeps the
 * level already in its output latch. */
void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_Init);

/* Drives the pins to PinState with one BSRR write; the other pins keep
 * their level. */
void HAL_GPIO_WritePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState);

/* GPIO_PIN_SET when the pin's input reads high. */
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin);

/* Debug port: JTAG-DP off, SW-DP on. The SWJ_CFG field reads back
 * undefined, so the other remap bits are kept and the field is written
 * whole (RM0008 §9.4.2). */
static inline void hal_afio_swj_config(uint32_t swj_cfg) {
  uint32_t mapr = AFIO->MAPR;
  mapr &= ~AFIO_MAPR_SWJ_CFG_MASK;
  mapr |= swj_cfg;
  AFIO->MAPR = mapr;
}
#define __HAL_AFIO_REMAP_SWJ_NOJTAG() hal_afio_swj_config(AFIO_MAPR_SWJ_CFG_JTAGDISABLE)

#ifdef __cplusplus
}
#endif

#endif
