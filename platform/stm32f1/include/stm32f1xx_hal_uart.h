/*
 * UART services of the HAL stand-in: asynchronous set-up from an init
 * structure and blocking transmission (RM0008 §27.3).
 */
#ifndef STM32F1XX_HAL_UART_H
#define STM32F1XX_HAL_UART_H

#include "stm32f1xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UART_WORDLENGTH_8B 0x0u
#define UART_WORDLENGTH_9B USART_CR1_M

#define UART_STOPBITS_1 USART_CR2_STOP_1
#define UART_STOPBITS_2 USART_CR2_STOP_2

#define UART_PARITY_NONE 0x0u
#define UART_PARITY_EVEN USART_CR1_PCE
#define UART_PARITY_ODD (USART_CR1_PCE | USART_CR1_PS)

#define UART_MODE_RX USART_CR1_RE
#define UART_MODE_TX USART_CR1_TE
#define UART_MODE_TX_RX (USART_CR1_TE | USART_CR1_RE)

#define UART_HWCONTROL_NONE 0x0u
#define UART_HWCONTROL_RTS USART_CR3_RTSE
#define UART_HWCONTROL_CTS USART_CR3_CTSE
#define UART_HWCONTROL_RTS_CTS (USART_CR3_RTSE | USART_CR3_CTSE)

/* The STM32F103's USART always samples 16 times per bit. */
#define UART_OVERSAMPLING_16 0x0u

typedef struct {
  uint32_t BaudRate;     /* bits per second */
  uint32_t WordLength;   /* UART_WORDLENGTH_* (parity bit included) */
  uint32_t StopBits;     /* UART_STOPBITS_* */
  uint32_t Parity;       /* UART_PARITY_* */
  uint32_t Mode;         /* UART_MODE_* */
  uint32_t HwFlowCtl;    /* UART_HWCONTROL_* */
  uint32_t OverSampling; /* UART_OVERSAMPLING_16 */
} UART_InitTypeDef;

typedef enum {
  HAL_UART_STATE_RESET = 0x00, /* never initialised: HAL_UART_Init runs the MSP callback */
  HAL_UART_STATE_READY = 0x20,
  HAL_UART_STATE_BUSY = 0x24,
  HAL_UART_STATE_BUSY_TX = 0x21,
  HAL_UART_STATE_ERROR = 0xE0,
} HAL_UART_StateTypeDef;

#define HAL_UART_ERROR_NONE 0x00u

typedef struct {
  USART_TypeDef *Instance;
  UART_InitTypeDef Init;
  volatile HAL_UART_StateTypeDef gState;
  volatile uint32_t ErrorCode;
} UART_HandleTypeDef;

/* Programs the USART for asynchronous use from huart->Init (baud rate from
 * PCLK1 for USART2..5, PCLK2 for USART1) and enables it; runs
 * HAL_UART_MspInit first when the handle is still in reset state. */
HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart);

/* Sends Size characters, each after the data register has emptied, then
 * waits for transmission complete. Every wait is bounded by Timeout ms
 * from the call; on a time-out the handle is ready again and HAL_TIMEOUT
 * is returned. */
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size,
                                    uint32_t Timeout);

/* Clocks and pins of the USART; the default does nothing. */
void HAL_UART_MspInit(UART_HandleTypeDef *huart);

#ifdef __cplusplus
}
#endif

#endif
