/*
 * Firmware of the e-paper panel board: an STM32F103xB with an 8 MHz crystal,
 * the 2.13-inch panel on SPI1 plus three control lines, and a serial console
 * on USART2. main brings the chip up, runs the demo once and then idles;
 * from there on only the 1 ms SysTick interrupt runs.
 */
#include "main.h"

#include "demo.h"
#include "gpio.h"
#include "spi.h"
#include "usart.h"

FW_ENTRY int main(void) {
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_USART2_UART_Init();
  MX_SPI1_Init();

  demo_stages();

  while (1) {
  }
}
