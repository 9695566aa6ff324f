/*
 * USART2, the serial console: 115200 baud, 8 data bits, no parity, 1 stop
 * bit, no flow control. 16 MHz / (16 x 115200) = 8 + 11/16, 0.08 % slow.
 */
#include "usart.h"

FW_DATA UART_HandleTypeDef huart2;

extern "C" FW_ENTRY void MX_USART2_UART_Init(void) {
  huart2.Instance = USART2;
  huart2.Init.BaudRate = 115200;
  huart2.Init.WordLength = UART_WORDLENGTH_8B;
  huart2.Init.StopBits = UART_STOPBITS_1;
  huart2.Init.Parity = UART_PARITY_NONE;
  huart2.Init.Mode = UART_MODE_TX_RX;
  huart2.Init.HwFlowCtl = UART_HWCONTROL_NONE;
  huart2.Init.OverSampling = UART_OVERSAMPLING_16;
  if (HAL_UART_Init(&huart2) != HAL_OK) {
    Error_Handler();
  }
}

/* USART2 clock, and its default pins: TX (PA2) as a fast push-pull
 * alternate-function output, RX (PA3) as a floating input. Port A's clock
 * is already on (MX_GPIO_Init). */
extern "C" FW_ENTRY void HAL_UART_MspInit(UART_HandleTypeDef *uartHandle) {
  GPIO_InitTypeDef GPIO_InitStruct;
  if (uartHandle->Instance == USART2) {
    __HAL_RCC_USART2_CLK_ENABLE();

    GPIO_InitStruct.Pin = GPIO_PIN_2;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_HIGH;
    HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);

    GPIO_InitStruct.Pin = GPIO_PIN_3;
    GPIO_InitStruct.Mode = GPIO_MODE_INPUT;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);
  }
}

/* One character, one blocking transmission: the HAL waits for TXE, writes
 * the byte and waits for TC, so the character has left the TX pin when
 * this returns. A time-out is ignored. */
extern "C" FW_ENTRY PUTCHAR_PROTOTYPE {
  (void)f;
  HAL_UART_Transmit(&huart2, (uint8_t *)&ch, 1, 0xFFFF);
  return ch;
}
