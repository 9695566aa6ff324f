/*
 * SPI of the STM32F103xB as a master (RM0008 §25.3.3 "Configuring the SPI
 * in master mode", §25.3.5 "Data transmission and reception procedures",
 * §25.3.8 "Disabling the SPI"; registers §25.5).
 */
#include "stm32f1xx_hal.h"

namespace {

/* Waits until (SR & flag) is set (want_set) or clear, until timeout_ms have
 * passed since start. */
bool wait_sr(const SPI_TypeDef *spi, uint32_t flag, bool want_set, uint32_t start, uint32_t timeout_ms) {
  while (((spi->SR & flag) != 0u) != want_set) {
    if (timeout_ms != HAL_MAX_DELAY && (uwTick - start) >= timeout_ms) return false;
  }
  return true;
}

}  // namespace

extern "C" {

/* CR1 carries mode, clock, frame and NSS handling, written while SPE is
 * clear; CR2 the NSS output; CRCPR the polynomial. The port stays off until
 * the first transfer. */
HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef *hspi) {
  if (hspi == nullptr || hspi->Instance == nullptr) return HAL_ERROR;
  const SPI_InitTypeDef &init = hspi->Init;
  if (init.TIMode != SPI_TIMODE_DISABLE) return HAL_ERROR;
  if (hspi->State == HAL_SPI_STATE_RESET) HAL_SPI_MspInit(hspi);
  hspi->State = HAL_SPI_STATE_BUSY;

  SPI_TypeDef *spi = hspi->Instance;
  spi->CR1 &= ~SPI_CR1_SPE;
  spi->CR1 = (init.Mode & (SPI_CR1_MSTR | SPI_CR1_SSI)) |
             (init.Direction & (SPI_CR1_RXONLY | SPI_CR1_BIDIMODE)) | (init.DataSize & SPI_CR1_DFF) |
             (init.CLKPolarity & SPI_CR1_CPOL) | (init.CLKPhase & SPI_CR1_CPHA) | (init.NSS & SPI_CR1_SSM) |
             (init.BaudRatePrescaler & SPI_CR1_BR_MASK) | (init.FirstBit & SPI_CR1_LSBFIRST) |
             (init.CRCCalculation & SPI_CR1_CRCEN);
  spi->CR2 = (init.NSS >> 16) & SPI_CR2_SSOE;
  spi->CRCPR = init.CRCPolynomial & 0xFFFFu;

  hspi->ErrorCode = HAL_SPI_ERROR_NONE;
  hspi->State = HAL_SPI_STATE_READY;
  return HAL_OK;
}

/* Master transmit in full-duplex framing. Each frame waits for TXE (a frame
 * HAL_SPI_TransmitNext left may still be in the buffer). The end is TXE set and then BSY clear,
 * so the last bit has left the shift register on return. What arrived
 * meanwhile is dropped by reading DR, then SR, which also clears OVR. */
HAL_StatusTypeDef HAL_SPI_Transmit(SPI_HandleTypeDef *hspi, uint8_t *pData, uint16_t Size, uint32_t Timeout) {
  if (hspi->State != HAL_SPI_STATE_READY) return HAL_BUSY;
  if (pData == nullptr || Size == 0u) return HAL_ERROR;
  hspi->State = HAL_SPI_STATE_BUSY_TX;
  SPI_TypeDef *spi = hspi->Instance;
  if ((spi->CR1 & SPI_CR1_SPE) == 0u) spi->CR1 |= SPI_CR1_SPE;
  const uint32_t start = uwTick;
  const bool wide = (spi->CR1 & SPI_CR1_DFF) != 0u;

  bool ok = true;
  for (uint16_t left = Size; left != 0u && ok; --left) {
    ok = wait_sr(spi, SPI_SR_TXE, true, start, Timeout);
    if (!ok) break;
    if (wide) {
      spi->DR = static_cast<uint32_t>(pData[0]) | (static_cast<uint32_t>(pData[1]) << 8);
      pData += 2;
    } else {
      spi->DR = *pData++;
    }
  }
  ok =
      ok && wait_sr(spi, SPI_SR_TXE, true, start, Timeout) && wait_sr(spi, SPI_SR_BSY, false, start, Timeout);
  if (!ok) {
    /* Give the port up and leave the handle usable for the next call. */
    spi->CR1 &= ~SPI_CR1_SPE;
    hspi->ErrorCode = HAL_SPI_ERROR_FLAG;
    hspi->State = HAL_SPI_STATE_READY;
    return HAL_TIMEOUT;
  }
  if ((spi->CR1 & (SPI_CR1_BIDIMODE | SPI_CR1_RXONLY)) == 0u) {
    (void)spi->DR;
    (void)spi->SR;
  }
  hspi->State = HAL_SPI_STATE_READY;
  return HAL_OK;
}

/* The streaming pair keeps the handle READY between calls: a frame on the
 * wire is the port's business, not the handle's. */
HAL_StatusTypeDef HAL_SPI_TransmitNext(SPI_HandleTypeDef *hspi, uint16_t frame, uint32_t Timeout) {
  if (hspi->State != HAL_SPI_STATE_READY) return HAL_BUSY;
  SPI_TypeDef *spi = hspi->Instance;
  if ((spi->CR1 & SPI_CR1_SPE) == 0u) spi->CR1 |= SPI_CR1_SPE;
  if (!wait_sr(spi, SPI_SR_TXE, true, uwTick, Timeout)) {
    spi->CR1 &= ~SPI_CR1_SPE;
    hspi->ErrorCode = HAL_SPI_ERROR_FLAG;
    return HAL_TIMEOUT;
  }
  spi->DR = frame;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_SPI_WaitIdle(SPI_HandleTypeDef *hspi, uint32_t Timeout) {
  SPI_TypeDef *spi = hspi->Instance;
  if ((spi->CR1 & SPI_CR1_SPE) == 0u) return HAL_OK;
  const uint32_t start = uwTick;
  if (!wait_sr(spi, SPI_SR_TXE, true, start, Timeout) || !wait_sr(spi, SPI_SR_BSY, false, start, Timeout)) {
    spi->CR1 &= ~SPI_CR1_SPE;
    hspi->ErrorCode = HAL_SPI_ERROR_FLAG;
    return HAL_TIMEOUT;
  }
  if ((spi->CR1 & (SPI_CR1_BIDIMODE | SPI_CR1_RXONLY)) == 0u) {
    (void)spi->DR;
    (void)spi->SR;
  }
  return HAL_OK;
}

__weak void HAL_SPI_MspInit(SPI_HandleTypeDef *hspi) { (void)hspi; }

}  // extern "C"
