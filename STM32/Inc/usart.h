/*
 * USART2, the console: 115200 baud 8N1 from PCLK1 = 16 MHz, TX on PA2, RX
 * on PA3 (enabled, never read). The run-time library's printf, puts and
 * putchar hand each character to fputc, which sends it here and returns
 * once it has left the TX pin.
 */
#ifndef USART_H
#define USART_H

#include <stdio.h>

#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

extern UART_HandleTypeDef huart2;

/* Fills huart2 and initialises USART2; Error_Handler if that fails. */
void MX_USART2_UART_Init(void);

/* The character sink of printf: sends the low byte of ch on USART2 (time-out
 * 0xFFFF ms), ignores f, returns ch whatever happened. */
#define PUTCHAR_PROTOTYPE int fputc(int ch, FILE *f)
PUTCHAR_PROTOTYPE;

#ifdef __cplusplus
}
#endif

#endif
