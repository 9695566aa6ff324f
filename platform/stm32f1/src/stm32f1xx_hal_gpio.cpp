/*
 * GPIO of the STM32F103xB (RM0008 §9.1 functional description, §9.2
 * registers): four configuration bits per pin in CRL (pins 0 to 7) and CRH
 * (pins 8 to 15), writes through BSRR, reads from IDR.
 */
#include "stm32f1xx_hal.h"

namespace {

/* CNF and MODE for a pin set-up (RM0008 §9.1, table "Port bit configuration
 * table"). Outputs take their speed as MODE; inputs have MODE 00. */
uint32_t pin_config(const GPIO_InitTypeDef *init) {
  switch (init->Mode) {
    case GPIO_MODE_OUTPUT_PP:
      return GPIO_CR_CNF_OUTPUT_PP | (init->Speed & GPIO_CR_MODE_MASK);
    case GPIO_MODE_OUTPUT_OD:
      return GPIO_CR_CNF_OUTPUT_OD | (init->Speed & GPIO_CR_MODE_MASK);
    case GPIO_MODE_AF_PP:
      return GPIO_CR_CNF_AF_PP | (init->Speed & GPIO_CR_MODE_MASK);
    case GPIO_MODE_AF_OD:
      return GPIO_CR_CNF_AF_OD | (init->Speed & GPIO_CR_MODE_MASK);
    case GPIO_MODE_ANALOG:
      return GPIO_CR_CNF_INPUT_ANALOG | GPIO_CR_MODE_INPUT;
    default: /* GPIO_MODE_INPUT */
      return (init->Pull == GPIO_NOPULL ? GPIO_CR_CNF_INPUT_FLOAT : GPIO_CR_CNF_INPUT_PULL) |
             GPIO_CR_MODE_INPUT;
  }
}

}  // namespace

extern "C" {

/* The output latch (ODR) is left alone except for pulled inputs, where its
 * bit picks pull-up (1) or pull-down (0). So a pin made an output drives
 * the level written to it beforehand, with no glitch. */
void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_Init) {
  const uint32_t config = pin_config(GPIO_Init);
  const bool pulled = GPIO_Init->Mode == GPIO_MODE_INPUT && GPIO_Init->Pull != GPIO_NOPULL;
  for (uint32_t pin = 0; pin < 16u; ++pin) {
    const uint32_t bit = 1u << pin;
    if ((GPIO_Init->Pin & bit) == 0u) continue;
    if (pulled) GPIOx->BSRR = GPIO_Init->Pull == GPIO_PULLUP ? GPIO_BSRR_SET(bit) : GPIO_BSRR_RESET(bit);
    volatile uint32_t *cr = pin < 8u ? &GPIOx->CRL : &GPIOx->CRH;
    *cr = (*cr & ~GPIO_CR_PIN_MASK(pin)) | (config << GPIO_CR_PIN_SHIFT(pin));
  }
}

/* BSRR sets or clears only the addressed bits, atomically (RM0008 §9.2.5). */
void HAL_GPIO_WritePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  GPIOx->BSRR = PinState != GPIO_PIN_RESET ? GPIO_BSRR_SET(GPIO_Pin) : GPIO_BSRR_RESET(GPIO_Pin);
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) {
  return (GPIOx->IDR & GPIO_Pin) != 0u ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

}  // extern "C"
