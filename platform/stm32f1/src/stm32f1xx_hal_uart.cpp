/*
 * USART of the STM32F103xB in asynchronous mode (RM0008 §27.3.2 "Character
 * transmission", §27.3.4 "Fractional baud rate generation"; registers
 * §27.6).
 */
#include "stm32f1xx_hal.h"

namespace {

/* USARTDIV = PCLK / (16 * baud) as 12.4 fixed point, rounded to nearest:
 * 16 MHz and 115200 baud give 139 = 8 + 11/16 (0x8B). */
uint32_t baud_divider(uint32_t pclk, uint32_t baud) { return (pclk + baud / 2u) / baud; }

bool wait_sr(const USART_TypeDef *usart, uint32_t flag, uint32_t start, uint32_t timeout_ms) {
  while ((usart->SR & flag) == 0u) {
    if (timeout_ms != HAL_MAX_DELAY && (uwTick - start) >= timeout_ms) return false;
  }
  return true;
}

}  // namespace

extern "C" {

/* Set-up with UE clear: stop bits (CR2), word length, parity and the
 * transmitter and receiver (CR1), flow control (CR3), the baud rate; the
 * synchronous, LIN, smartcard, half-duplex and IrDA modes off; then UE. */
HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart) {
  if (huart == nullptr || huart->Instance == nullptr || huart->Init.BaudRate == 0u) return HAL_ERROR;
  if (huart->gState == HAL_UART_STATE_RESET) HAL_UART_MspInit(huart);
  huart->gState = HAL_UART_STATE_BUSY;

  USART_TypeDef *usart = huart->Instance;
  const UART_InitTypeDef &init = huart->Init;
  usart->CR1 &= ~USART_CR1_UE;
  usart->CR2 = (usart->CR2 & ~USART_CR2_STOP_MASK) | (init.StopBits & USART_CR2_STOP_MASK);
  const uint32_t cr1_fields = USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RE;
  usart->CR1 = (usart->CR1 & ~cr1_fields) | ((init.WordLength | init.Parity | init.Mode) & cr1_fields);
  const uint32_t cr3_fields = USART_CR3_RTSE | USART_CR3_CTSE;
  usart->CR3 = (usart->CR3 & ~cr3_fields) | (init.HwFlowCtl & cr3_fields);

  /* USART1 sits on APB2, the others on APB1 (RM0008 §7.3.7, §7.3.8). */
  const uint32_t usart1_base = APB2PERIPH_BASE + 0x3800u;
  const uint32_t pclk =
      reinterpret_cast<uintptr_t>(usart) == usart1_base ? HAL_RCC_GetPCLK2Freq() : HAL_RCC_GetPCLK1Freq();
  usart->BRR =
      baud_divider(pclk, init.BaudRate) & (USART_BRR_DIV_MANTISSA_MASK | USART_BRR_DIV_FRACTION_MASK);

  usart->CR2 &= ~(USART_CR2_LINEN | USART_CR2_CLKEN);
  usart->CR3 &= ~(USART_CR3_SCEN | USART_CR3_HDSEL | USART_CR3_IREN);
  usart->CR1 |= USART_CR1_UE;

  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_READY;
  return HAL_OK;
}

/* Each character waits for TXE, then goes to DR; reading SR in that wait
 * and then writing DR also clears TC. After the last one, TC says the stop
 * bit has left the TX pin. */
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size,
                                    uint32_t Timeout) {
  if (huart->gState != HAL_UART_STATE_READY) return HAL_BUSY;
  if (pData == nullptr || Size == 0u) return HAL_ERROR;
  huart->gState = HAL_UART_STATE_BUSY_TX;
  USART_TypeDef *usart = huart->Instance;
  const uint32_t start = uwTick;
  /* Nine data bits without parity carry a 9th bit from the next byte. */
  const bool nine_bits =
      huart->Init.WordLength == UART_WORDLENGTH_9B && huart->Init.Parity == UART_PARITY_NONE;

  bool ok = true;
  while (Size != 0u && ok) {
    ok = wait_sr(usart, USART_SR_TXE, start, Timeout);
    if (!ok) break;
    if (nine_bits) {
      usart->DR = (static_cast<uint32_t>(pData[0]) | (static_cast<uint32_t>(pData[1]) << 8)) & 0x1FFu;
      pData += 2;
    } else {
      usart->DR = *pData++;
    }
    --Size;
  }
  ok = ok && wait_sr(usart, USART_SR_TC, start, Timeout);
  huart->gState = HAL_UART_STATE_READY;
  return ok ? HAL_OK : HAL_TIMEOUT;
}

__weak void HAL_UART_MspInit(UART_HandleTypeDef *huart) { (void)huart; }

}  // extern "C"
