// The wiringPi modules as a user links them (inkpanel_gpio_wpi.o and
// inkpanel_drive_wpi.o), over the simulated wiringPi in this process: what
// SPI_Write does with a good and a failing bus, the delay, and the pin
// bindings the driver module was compiled with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <wiringPi.h>
#include <wiringPiSPI.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "EPD_drive.h"
#include "EPD_drive_gpio.h"
#include "sim/wiringpi/wiringpi_sim.h"

namespace wpisim = inkpanel::wpisim;
using inkpanel::wire::Event;
using inkpanel::wire::Kind;

namespace {

// What perror prints for the glue's text and EIO: the text, which ends the
// line itself, then ": ", the error's description and a line feed.
std::string report(int error) {
  return std::string("wiringPiSPIDataRW failed\r\n: ") + std::strerror(error) + "\n";
}

std::string repeated(const std::string &text, std::size_t n) {
  std::string all;
  for (std::size_t i = 0; i < n; ++i) all += text;
  return all;
}

const std::vector<unsigned char> kValues = {0x00, 0x22, 0x5A, 0x80, 0xA5, 0xFF, 0x24, 0x01};

class WpiGlue : public ::testing::Test {
 protected:
  // A fresh simulated Pi with the panel's set-up done, as the example does it.
  void start(wpisim::Settings s = {}) {
    // The process id too: another build tree's tests may run at the same time.
    s.session.out_dir = ::testing::TempDir() + "wpi-glue-" + std::to_string(::getpid());
    wpisim::start(s);
    ASSERT_EQ(wiringPiSetupGpio(), 0);
    pinMode(17, OUTPUT);
    pinMode(25, OUTPUT);
    pinMode(24, INPUT);
    ASSERT_GE(wiringPiSPISetupMode(0, 2000000, 0), 0);
  }

  static wpisim::Settings failing(unsigned every) {
    wpisim::Settings s;
    s.fail_transfers = true;
    s.fail_every = every;
    return s;
  }

  static std::vector<Event> events() { return wpisim::session().recording().events; }

  static std::vector<unsigned char> spi_bytes() {
    std::vector<unsigned char> bytes;
    for (const Event &e : events()) {
      if (e.kind == Kind::Spi) bytes.push_back(static_cast<unsigned char>(e.value));
    }
    return bytes;
  }

  static std::size_t count(Kind kind) {
    std::size_t n = 0;
    for (const Event &e : events()) n += e.kind == kind;
    return n;
  }
};

TEST_F(WpiGlue, EveryFailedByteIsReportedOnceAndTheCallerCarriesOn) {
  start(failing(1));
  ::testing::internal::CaptureStderr();
  for (const unsigned char v : kValues) {
    unsigned char held = v;
    SPI_Write(held);
    EXPECT_EQ(held, v);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), repeated(report(EIO), kValues.size()));

  // One single-byte transfer on channel 0 per byte, none sent again, nothing
  // on the wire.
  const auto &transfers = wpisim::transfers();
  ASSERT_EQ(transfers.size(), kValues.size());
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    EXPECT_EQ(transfers[i].channel, 0) << "transfer " << i;
    EXPECT_EQ(transfers[i].sent, std::vector<std::uint8_t>{kValues[i]}) << "transfer " << i;
    EXPECT_EQ(transfers[i].result, -1) << "transfer " << i;
  }
  EXPECT_TRUE(spi_bytes().empty());
}

TEST_F(WpiGlue, OnlyTheFailedBytesAreReported) {
  start(failing(2));  // every second transfer fails
  ::testing::internal::CaptureStderr();
  for (const unsigned char v : kValues) SPI_Write(v);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), repeated(report(EIO), kValues.size() / 2));
  std::vector<unsigned char> delivered;
  for (std::size_t i = 0; i < kValues.size(); i += 2) delivered.push_back(kValues[i]);
  EXPECT_EQ(spi_bytes(), delivered);
}

// The transfer writes what came back into its buffer; whatever that is, the
// caller's byte stays as it was and the next byte goes out as given.
TEST_F(WpiGlue, TheBusAnswerNeverReachesTheCaller) {
  for (const std::uint8_t miso : {0x00, 0xFF, 0x5A}) {
    SCOPED_TRACE(::testing::Message() << "bus returns 0x" << std::hex << int{miso});
    wpisim::Settings s;
    s.miso = miso;
    start(s);
    ::testing::internal::CaptureStderr();
    std::vector<unsigned char> held = kValues;
    for (unsigned char &v : held) SPI_Write(v);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(held, kValues);
    EXPECT_EQ(spi_bytes(), kValues);
  }
}

TEST_F(WpiGlue, EachByteIsAFrameOfItsOwn) {
  start();
  SPI_Write(0x44);
  SPI_Write(0x0F);
  std::vector<std::pair<Kind, std::uint32_t>> seen;
  for (const Event &e : events()) seen.emplace_back(e.kind, e.value);
  const std::vector<std::pair<Kind, std::uint32_t>> expected = {
      {Kind::Cs, 0}, {Kind::Spi, 0x44}, {Kind::Cs, 1}, {Kind::Cs, 0}, {Kind::Spi, 0x0F}, {Kind::Cs, 1}};
  EXPECT_EQ(seen, expected);
}

// The driver module over a dead bus: it sends the same stream it would send
// over a good one, one report per byte, and still drives RST and DC.
TEST_F(WpiGlue, TheDriverGoesOnOverADeadBus) {
  start();
  ::testing::internal::CaptureStdout();
  EPD_init_Full();
  (void)::testing::internal::GetCapturedStdout();
  const std::size_t bytes = wpisim::transfers().size();
  const std::size_t rst = count(Kind::Rst);
  const std::size_t dc = count(Kind::Dc);
  ASSERT_GT(bytes, 30u);  // register set-up and a 29-byte waveform table at least

  start(failing(1));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EPD_init_Full();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(wpisim::transfers().size(), bytes);
  EXPECT_EQ(errors, repeated(report(EIO), bytes));
  EXPECT_EQ(count(Kind::Rst), rst);
  EXPECT_EQ(count(Kind::Dc), dc);
  EXPECT_EQ(count(Kind::Spi), 0u);
}

TEST_F(WpiGlue, DelayWaitsInVirtualTime) {
  start();
  const std::uint64_t t0 = wpisim::session().now_us();
  driver_delay_xms(0);
  EXPECT_EQ(wpisim::session().now_us(), t0);
  driver_delay_xms(4000);
  EXPECT_EQ(wpisim::session().now_us(), t0 + 4'000'000);
  std::vector<std::uint32_t> delays;
  for (const Event &e : events()) {
    if (e.kind == Kind::Delay) delays.push_back(e.value);
  }
  EXPECT_EQ(delays, (std::vector<std::uint32_t>{0, 4000}));
}

// The pin operations the driver module was compiled with, one wiringPi call
// each on the Broadcom numbers 17 (RST), 25 (DC) and 24 (BUSY).
TEST_F(WpiGlue, PinOperationsReachThePanelsLines) {
  start();
  EPD_RST_Write(0);
  EPD_DC_Write(1);
  EPD_RST_Write(1);
  EPD_DC_Write(0);
  std::vector<std::pair<Kind, std::uint32_t>> seen;
  for (const Event &e : events()) seen.emplace_back(e.kind, e.value);
  const std::vector<std::pair<Kind, std::uint32_t>> expected = {
      {Kind::Rst, 0}, {Kind::Dc, 1}, {Kind::Rst, 1}, {Kind::Dc, 0}};
  EXPECT_EQ(seen, expected);

  EXPECT_EQ(EPD_BUSY_Read(), 0);  // idle panel: ready
  wpisim::Settings stuck;
  stuck.session.busy_stuck = true;
  start(stuck);
  EXPECT_EQ(EPD_BUSY_Read(), 1);
  EXPECT_EQ(ReadBusy(), 0);  // the driver's bounded wait gives up
}

}  // namespace
