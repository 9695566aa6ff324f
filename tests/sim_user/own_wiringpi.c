/*
 * A program of one's own for the panel over wiringPi (Broadcom numbering),
 * as one writes it for a Pi: set-up, a panel reset, a wait for BUSY, one
 * command with its data. The test compiles it with the documented compile
 * line against the simulated wiringPi and checks the panel's wires.
 */
#include <stdio.h>
#include <wiringPi.h>
#include <wiringPiSPI.h>

#define PIN_RST 17
#define PIN_DC 25
#define PIN_BUSY 24

int main(void) {
  if (wiringPiSetupGpio() < 0) return 1;
  pinMode(PIN_RST, OUTPUT);
  pinMode(PIN_DC, OUTPUT);
  pinMode(PIN_BUSY, INPUT);
  pullUpDnControl(PIN_BUSY, PUD_OFF);
  if (wiringPiSPISetup(0, 2000000) < 0) return 2;

  digitalWrite(PIN_RST, LOW);
  delayMicroseconds(10000);
  digitalWrite(PIN_RST, HIGH);
  delay(10);
  while (digitalRead(PIN_BUSY) == HIGH) delay(1);

  unsigned char command = 0x11;
  unsigned char data[] = {0x03};
  digitalWrite(PIN_DC, LOW);
  wiringPiSPIDataRW(0, &command, 1);
  digitalWrite(PIN_DC, HIGH);
  wiringPiSPIDataRW(0, data, 1);
  printf("after %u ms\n", millis());
  return 0;
}
