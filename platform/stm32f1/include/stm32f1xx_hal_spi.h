/*
 * SPI services of the HAL stand-in: set-up from an init structure and
 * blocking transmission (RM0008 §25.3).
 */
#ifndef STM32F1XX_HAL_SPI_H
#define STM32F1XX_HAL_SPI_H

#include "stm32f1xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SPI_MODE_SLAVE 0x0u
#define SPI_MODE_MASTER (SPI_CR1_MSTR | SPI_CR1_SSI) /* SSI high: no mode fault with soft NSS */

#define SPI_DIRECTION_2LINES 0x0u
#define SPI_DIRECTION_2LINES_RXONLY SPI_CR1_RXONLY
#define SPI_DIRECTION_1LINE SPI_CR1_BIDIMODE

#define SPI_DATASIZE_8BIT 0x0u
#define SPI_DATASIZE_16BIT SPI_CR1_DFF

#define SPI_POLARITY_LOW 0x0u
#define SPI_POLARITY_HIGH SPI_CR1_CPOL

#define SPI_PHASE_1EDGE 0x0u
#define SPI_PHASE_2EDGE SPI_CR1_CPHA

/* NSS: the CR1 part in the low half, the CR2 part shifted by 16. */
#define SPI_NSS_SOFT SPI_CR1_SSM
#define SPI_NSS_HARD_INPUT 0x0u
#define SPI_NSS_HARD_OUTPUT (SPI_CR2_SSOE << 16)

#define SPI_BAUDRATEPRESCALER_2 SPI_CR1_BR_DIV2
#define SPI_BAUDRATEPRESCALER_4 SPI_CR1_BR_DIV4
#define SPI_BAUDRATEPRESCALER_8 SPI_CR1_BR_DIV8
#define SPI_BAUDRATEPRESCALER_16 SPI_CR1_BR_DIV16
#define SPI_BAUDRATEPRESCALER_32 SPI_CR1_BR_DIV32
#define SPI_BAUDRATEPRESCALER_64 SPI_CR1_BR_DIV64
#define SPI_BAUDRATEPRESCALER_128 SPI_CR1_BR_DIV128
#define SPI_BAUDRATEPRESCALER_256 SPI_CR1_BR_DIV256

#define SPI_FIRSTBIT_MSB 0x0u
#define SPI_FIRSTBIT_LSB SPI_CR1_LSBFIRST

/* The STM32F1's SPI knows only the Motorola frame format. */
#define SPI_TIMODE_DISABLE 0x0u

#define SPI_CRCCALCULATION_DISABLE 0x0u
#define SPI_CRCCALCULATION_ENABLE SPI_CR1_CRCEN

typedef struct {
  uint32_t Mode;              /* SPI_MODE_* */
  uint32_t Direction;         /* SPI_DIRECTION_* */
  uint32_t DataSize;          /* SPI_DATASIZE_* */
  uint32_t CLKPolarity;       /* SPI_POLARITY_* */
  uint32_t CLKPhase;          /* SPI_PHASE_* */
  uint32_t NSS;               /* SPI_NSS_* */
  uint32_t BaudRatePrescaler; /* SPI_BAUDRATEPRESCALER_* */
  uint32_t FirstBit;          /* SPI_FIRSTBIT_* */
  uint32_t TIMode;            /* SPI_TIMODE_DISABLE */
  uint32_t CRCCalculation;    /* SPI_CRCCALCULATION_* */
  uint32_t CRCPolynomial;     /* 1 .. 65535, written to CRCPR */
} SPI_InitTypeDef;

typedef enum {
  HAL_SPI_STATE_RESET = 0x00, /* never initialised: HAL_SPI_Init runs the MSP callback */
  HAL_SPI_STATE_READY = 0x01,
  HAL_SPI_STATE_BUSY = 0x02,
  HAL_SPI_STATE_BUSY_TX = 0x03,
  HAL_SPI_STATE_ERROR = 0x06,
} HAL_SPI_StateTypeDef;

#define HAL_SPI_ERROR_NONE 0x00u
#define HAL_SPI_ERROR_FLAG 0x20u /* a wait for a status flag timed out */

typedef struct {
  SPI_TypeDef *Instance;
  SPI_InitTypeDef Init;
  volatile HAL_SPI_StateTypeDef State;
  volatile uint32_t ErrorCode;
} SPI_HandleTypeDef;

/* Programs the port from hspi->Init and leaves it switched off (SPE clear);
 * runs HAL_SPI_MspInit first when the handle is still in reset state. */
HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef *hspi);

/* Switches the port on if needed and sends Size frames, then waits for the
 * transmit buffer to empty and the port to go idle, each wait bounded by
 * Timeout ms. Received data is dropped. On a time-out the port is switched
 * off, the handle is ready again and HAL_TIMEOUT is returned. */
HAL_StatusTypeDef HAL_SPI_Transmit(SPI_HandleTypeDef *hspi, uint8_t *pData, uint16_t Size, uint32_t Timeout);

/* Streaming master transmit, one frame a call: waits for TXE (the frame
 * before has moved into the shift register), switching the port on if
 * needed, writes the frame to DR and returns while it is still being sent,
 * so frames of successive calls follow each other with no gap on the wire
 * (RM0008 §25.3.5, continuous transmission). HAL_SPI_WaitIdle before any
 * pin change the receiver must see after the last bit. On a time-out of the
 * TXE wait the port is switched off and HAL_TIMEOUT is returned. */
HAL_StatusTypeDef HAL_SPI_TransmitNext(SPI_HandleTypeDef *hspi, uint16_t frame, uint32_t Timeout);

/* Waits for TXE and then for BSY to clear, so the last frame has left the
 * shift register (RM0008 §25.3.8), then drops what arrived meanwhile (DR,
 * then SR, which also clears OVR). A port that is off returns at once. On a
 * time-out the port is switched off and HAL_TIMEOUT is returned. */
HAL_StatusTypeDef HAL_SPI_WaitIdle(SPI_HandleTypeDef *hspi, uint32_t Timeout);

/* Clocks and pins of the port; the default does nothing. */
void HAL_SPI_MspInit(SPI_HandleTypeDef *hspi);

#ifdef __cplusplus
}
#endif

#endif
