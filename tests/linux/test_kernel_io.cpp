// The kernel I/O library in this process, over the simulated kernel
// interface: main() starts the binary again with LD_PRELOAD set to the
// simulator, on a Pi 4 whose line 4 the 1-Wire driver holds and whose third
// SPI message fails. Only FailedTransfer sends bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "inkpanel/kernel_io.h"

namespace {

using namespace inkpanel::kio;

// Tests the library's opening, query, transfer and settings code, then the simulator below it, by
// making raw calls and checking errno. main() prepares the simulator's environment and starts the
// binary again; simulated() tells the second run from the first and guards the tests that need it.
// Held lines, the SPI message count towards the planned failure and the environment variables are
// shared by the whole process, so lines have to be released and variables unset for later tests.
// Cases that end the process or close its standard streams run in a child.
Config config(std::string spidev, std::string chip, Pins pins, std::uint32_t hz);

// Looks at the variable only, not at what was loaded. main() decides on the restart with the same
// test, so the path it puts in LD_PRELOAD has to contain this text, or the restart would repeat
// without end.
bool simulated() {
  const char *p = std::getenv("LD_PRELOAD");
  return p != nullptr && std::string(p).find("inkpanel_sim_linux") != std::string::npos;
}

// A macro because ASSERT_TRUE returns from the function it stands in. Inside a helper function it
// would leave only the helper, and the test would go on against the machine's real devices.
#define REQUIRE_SIM() ASSERT_TRUE(simulated()) << "main() did not load the simulated kernel"

// Searches by offset, so the order of line_info does not matter. The pointer points into chip and
// is valid only as long as that SystemInfo lives; it is nullptr for an offset not listed, which
// callers assert before use.
const LineInfo *line(const ChipInfo &chip, unsigned offset) {
  for (const LineInfo &l : chip.line_info) {
    if (l.offset == offset) return &l;
  }
  return nullptr;
}

TEST(QuerySystem, ListsNodesChipsLinesAndConsumers) {
  REQUIRE_SIM();
  const SystemInfo info = query_system();
  // Asserted and not just expected, because the lines below index into the vector.
  ASSERT_EQ(info.spidev.size(), 2u);
  EXPECT_EQ(info.spidev[0].path, "/dev/spidev0.0");
  EXPECT_EQ(info.spidev[1].path, "/dev/spidev0.1");
  EXPECT_EQ(info.spidev[0].open_errno, 0);
  ASSERT_EQ(info.chips.size(), 2u);
  EXPECT_EQ(info.chips[0].path, "/dev/gpiochip0");
  EXPECT_EQ(info.chips[0].label, "pinctrl-bcm2711");
  EXPECT_EQ(info.chips[0].lines, 58u);
  EXPECT_EQ(info.chips[0].line_info.size(), 58u);
  EXPECT_EQ(info.chips[1].label, "raspberrypi-exp-gpio");
  // The line main() claims with INKPANEL_LINUXSIM_CLAIMED, "4=w1-gpio".
  const LineInfo *one_wire = line(info.chips[0], 4);
  ASSERT_NE(one_wire, nullptr);
  EXPECT_TRUE(one_wire->used);
  EXPECT_EQ(one_wire->consumer, "w1-gpio");
  const LineInfo *rst = line(info.chips[0], 17);
  ASSERT_NE(rst, nullptr);
  EXPECT_EQ(rst->name, "GPIO17");
  EXPECT_FALSE(rst->used);
  EXPECT_TRUE(info.bufsiz_read);
  EXPECT_EQ(info.bufsiz, 4096u);
  // The chip is found by the names of its lines, not by their number: 40 is within the 58 lines of
  // this chip, yet pins 17, 25, 40 give an empty path.
  EXPECT_EQ(find_chip(info, Pins{}), "/dev/gpiochip0");
  EXPECT_EQ(find_chip(info, Pins{17, 25, 40}), "") << "line 40 has no name GPIO40 on the Pi 4";
}

TEST(Open, TheSameLinesTwiceIsLineBusyNamingUsAsConsumer) {
  REQUIRE_SIM();
  // Two objects in one process collide just as two programs would, since the kernel grants a line
  // to one request at a time.
  KernelIo first, second;
  // An Error is true when something failed, so ASSERT_FALSE here means that the open succeeded.
  ASSERT_FALSE(first.open(Config{})) << first.error().message;
  EXPECT_TRUE(first.is_open());
  EXPECT_EQ(first.opened().gpiochip, "/dev/gpiochip0");
  EXPECT_EQ(first.opened().bufsiz, 4096u);

  // While held: our lines show as used by "inkpanel", RST and DC as outputs.
  const SystemInfo info = query_system();
  // The default pins: 17 and 25 are RST and DC, which we drive, and 24 is BUSY, which we read.
  for (unsigned offset : {17u, 25u, 24u}) {
    const LineInfo *l = line(info.chips[0], offset);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->used) << offset;
    EXPECT_EQ(l->consumer, kConsumer) << offset;
    EXPECT_EQ(l->output, offset != 24) << offset;
  }

  const Error e = second.open(Config{});
  EXPECT_EQ(e.kind, ErrorKind::LineBusy);
  EXPECT_EQ(e.exit_status(), 4);
  EXPECT_NE(e.message.find("is in use by \"inkpanel\""), std::string::npos) << e.message;
  // The failed open has to leave the object closed and usable, as the same one is opened again
  // below once first lets go.
  EXPECT_FALSE(second.is_open());

  first.close();
  first.close();  // twice is fine
  EXPECT_FALSE(first.is_open());
  EXPECT_FALSE(second.open(Config{})) << "the lines are free again";
}

TEST(Open, ALineHeldByADriverIsNamedWithItsConsumer) {
  REQUIRE_SIM();
  KernelIo io;
  Config c;
  // Only the middle pin is held. The kernel refuses the request as a whole, so the library has to
  // find out which line is the cause to name it.
  c.pins = Pins{17, 4, 24};
  const Error e = io.open(c);
  EXPECT_EQ(e.kind, ErrorKind::LineBusy);
  EXPECT_NE(e.message.find("GPIO line 4 (GPIO4) on /dev/gpiochip0 is in use by \"w1-gpio\""),
            std::string::npos)
      << e.message;
}

// The library says what failed and gives what to do as data: no message
// names a variable, an option or a command to type; each front end words
// the hint itself. open() and the checks on their own agree.
TEST(Open, ErrorsCarryTheirKindErrnoAndHintButNoWordsForPeople) {
  REQUIRE_SIM();
  struct Case {
    const char *name;
    Config config;
    ErrorKind kind;
    // 0 where the library refuses the value or finds no match itself, with no failed system call
    // behind it.
    int sys_errno;
    Hint hint;
    Setting setting;
    const char *message;
  };
  // An empty chip asks open() to find one by line names. With a chip given the pins are checked by
  // number: 17, 25 and 24 on the 8 lines of /dev/gpiochip1 fail, and the message names 25, the
  // largest. /dev/null opens without error, so only the first SPI ioctl shows that it is no SPI
  // node, with ENOTTY.
  const Case cases[] = {
      {"SPI node missing", config("/dev/spidev3.1", "", {}, kDefaultSpiHz), ErrorKind::NoSpiNode, ENOENT,
       Hint::EnableSpi, Setting::None, "no SPI node /dev/spidev3.1 (No such file or directory)"},
      {"chip missing", config(kDefaultSpidev, "/dev/gpiochip7", {}, kDefaultSpiHz), ErrorKind::NoChip, ENOENT,
       Hint::NameChip, Setting::None, "no GPIO chip /dev/gpiochip7 (No such file or directory)"},
      {"line beyond the chip", config(kDefaultSpidev, "/dev/gpiochip1", {}, kDefaultSpiHz),
       ErrorKind::BadSetting, 0, Hint::CheckPins, Setting::None,
       "line 25 is not on /dev/gpiochip1 (8 lines)"},
      {"no chip names the lines", config(kDefaultSpidev, "", Pins{17, 25, 40}, kDefaultSpiHz),
       ErrorKind::NoChip, 0, Hint::NameChipAndPins, Setting::None,
       "no GPIO chip has lines named GPIO17, GPIO25, GPIO40 (found: /dev/gpiochip0 (pinctrl-bcm2711), "
       "/dev/gpiochip1 (raspberrypi-exp-gpio))"},
      {"line held", config(kDefaultSpidev, "", Pins{17, 4, 24}, kDefaultSpiHz), ErrorKind::LineBusy, EBUSY,
       Hint::FreeLine, Setting::None, "GPIO line 4 (GPIO4) on /dev/gpiochip0 is in use by \"w1-gpio\""},
      {"clock too slow", config(kDefaultSpidev, "", {}, 5), ErrorKind::BadSetting, 0, Hint::None,
       Setting::SpiHz, "SPI clock '5': expected Hz, a whole number of 1000 or more"},
      {"no SPI node but another device", config("/dev/null", "", {}, kDefaultSpiHz), ErrorKind::NoSpiNode,
       ENOTTY, Hint::None, Setting::None,
       "/dev/null is not an SPI node: setting mode 0 failed: Inappropriate ioctl for device"},
  };
  for (const Case &c : cases) {
    // A new object for each row, so that no row starts from the state another one left.
    KernelIo io;
    const Error e = io.open(c.config);
    EXPECT_EQ(e.kind, c.kind) << c.name << ": " << e.message;
    EXPECT_EQ(e.sys_errno, c.sys_errno) << c.name;
    EXPECT_EQ(e.hint, c.hint) << c.name;
    EXPECT_EQ(e.setting, c.setting) << c.name;
    // These settings were passed in directly, so no error may claim that a variable supplied them.
    EXPECT_FALSE(e.from_env) << c.name;
    EXPECT_EQ(e.message, c.message) << c.name;
    EXPECT_FALSE(io.is_open()) << c.name;
    // The checks made before the lock open the nodes only; they do not talk
    // to them.
    if (c.setting == Setting::None && c.kind != ErrorKind::LineBusy && c.sys_errno != ENOTTY) {
      // Left out are the slow clock, the held line and /dev/null. check_chip() runs only if the
      // node passed, so the first error is the one compared with open().
      Error check = check_spi_node(c.config.spidev);
      if (!check) check = check_chip(c.config);
      EXPECT_EQ(check.kind, c.kind) << c.name;
      EXPECT_EQ(check.hint, c.hint) << c.name;
      EXPECT_EQ(check.message, c.message) << c.name;
    }
  }
}

TEST(FailedTransfer, IsStickyCallsTheHandlerOnceAndStopsTheWire) {
  REQUIRE_SIM();
  KernelIo io;
  ASSERT_FALSE(io.open(Config{}));
  std::vector<Error> seen;
  // Copies each error, so that the size of seen gives the number of calls and not just whether
  // there was one.
  io.on_failure([&](const Error &e) { seen.push_back(e); });
  // Each command byte and its parameter go as one transfer each; the third fails.
  for (int i = 0; i < 4 && !io.error(); ++i) {
    // Bytes are held until DC changes, so dc(1) sends 0x22 and the next dc(0) sends 0xC0.
    // Transfers 1 and 2 are the first pair; the third is the 0x22 of the second round, and it
    // fails as main() arranged. The limit of four rounds ends the loop if no failure comes.
    io.dc(0);
    io.spi_byte(0x22);
    io.dc(1);
    io.spi_byte(0xC0);
  }
  ASSERT_TRUE(io.error());
  EXPECT_EQ(io.error().kind, ErrorKind::Transfer);
  EXPECT_EQ(io.error().exit_status(), 4);
  EXPECT_EQ(io.error().message, "SPI transfer of 1 byte on /dev/spidev0.0 failed: Input/output error");
  ASSERT_EQ(seen.size(), 1u);
  const auto transfers = io.counters().transfers;
  // The failed transfer is counted as well: two that worked and the one that did not.
  EXPECT_EQ(transfers, 3u);
  // After the failure the operations do nothing, and BUSY reads ready.
  io.dc(0);
  io.spi_byte(0x20);
  io.flush();
  // A caller that waits for BUSY to become ready would otherwise wait for ever on a link that no
  // longer works.
  EXPECT_EQ(io.busy(), 0);
  EXPECT_EQ(io.counters().transfers, transfers);
  EXPECT_EQ(seen.size(), 1u);
}

// A signal between two bytes: the handler sends the bytes held, releases
// the lines and ends the process with 128 + the signal.
TEST(Signals, HeldBytesAreSentAndTheLinesReleasedBeforeTheExit) {
  REQUIRE_SIM();
  // REQUIRE_SIM() has to come first: main() sets this variable together with LD_PRELOAD, and a
  // std::string cannot be made from a null pointer.
  const std::string log_path = std::getenv("INKPANEL_LINUXSIM_CALLS");
  // The simulator opens its log at its first call, maybe only in the child.
  const std::uintmax_t before = std::filesystem::exists(log_path) ? std::filesystem::file_size(log_path) : 0;
  EXPECT_EXIT(
      {
        KernelIo io;
        if (io.open(Config{})) std::_Exit(1);
        exit_on_signals(io);
        io.dc(0);
        io.spi_byte(0x22);
        io.dc(1);
        for (int i = 0; i < 5; ++i) io.spi_byte(static_cast<std::uint8_t>(0xA0 + i));
        std::raise(SIGTERM);
        std::_Exit(2);  // not reached
      },
      testing::ExitedWithCode(143), "");
  // What the child did on its nodes, after the parent's part of the log.
  std::ifstream in(log_path);
  in.seekg(static_cast<std::streamoff>(before));
  std::vector<std::string> tail;
  for (std::string l; std::getline(in, l);) {
    // Index 7 is just past "#linux ", so the space found is the one after the time. With no such
    // space npos + 1 wraps to 0 and the whole line is kept.
    const std::size_t at = l.find(' ', 7);  // "#linux <t_us> <call>"
    const std::string call = l.substr(at + 1);
    // Cuts each call down to its first word and two marks: a transfer with "len=5 " becomes
    // "transfer 5", and a close that released lines becomes "close lines". The space after the 5
    // keeps a length such as 50 from matching.
    if (call.rfind("transfer", 0) == 0 || call.rfind("close", 0) == 0 || call.rfind("_exit", 0) == 0)
      tail.push_back(call.substr(0, call.find(' ')) + (call.find("len=5 ") != std::string::npos ? " 5" : "") +
                     (call.find("released") != std::string::npos ? " lines" : ""));
  }
  ASSERT_GE(tail.size(), 4u);
  // Earlier entries belong to the child's setup, such as the 0x22 sent when DC changed. The size
  // check above keeps tail.end() - 4 inside the vector.
  const std::vector<std::string> last(tail.end() - 4, tail.end());
  // The order is the point: the five held bytes go out while the DC line is still ours, and the
  // process ends only after both closes.
  EXPECT_EQ(last, (std::vector<std::string>{"transfer 5", "close lines", "close", "_exit"}));
}

// ---- The simulated kernel itself: the documented answers to raw calls ---------

// A request for RST, DC as outputs and BUSY as an input, as the library makes it.
struct gpio_v2_line_request good_request() {
  struct gpio_v2_line_request r;
  // Needed, not just tidy: a request with padding that is not zero is refused, as the
  // padding_not_zero case shows.
  std::memset(&r, 0, sizeof r);
  r.offsets[0] = 17;
  r.offsets[1] = 25;
  r.offsets[2] = 24;
  r.num_lines = 3;
  std::strcpy(r.consumer, "test");
  r.config.flags = GPIO_V2_LINE_FLAG_INPUT;
  r.config.num_attrs = 1;
  r.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
  r.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  r.config.attrs[0].mask = 3;
  return r;
}

// change makes one edit to a request that would be granted, so the expected errno has a single
// cause. A plain function pointer is enough because the lambdas capture nothing.
struct RequestCase {
  const char *name;
  void (*change)(struct gpio_v2_line_request &r);
  int error;  // 0: granted
};

// GoogleTest finds this through the namespace of its argument, so it has to stay beside the type;
// without it a failure would print the bytes of the struct.
void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }

class LineRequestIoctl : public testing::TestWithParam<RequestCase> {};

TEST_P(LineRequestIoctl, AnswersAsTheKernelDoes) {
  REQUIRE_SIM();
  const int chip = ::open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
  ASSERT_GE(chip, 0) << std::strerror(errno);
  struct gpio_v2_line_request r = good_request();
  GetParam().change(r);
  const int rc = ::ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &r);
  // errno means something only after a call that failed; after a success it may hold an older
  // value.
  const int err = rc < 0 ? errno : 0;
  EXPECT_EQ(err, GetParam().error) << std::strerror(err);
  if (rc == 0) {
    // A granted request has a descriptor of its own, apart from the chip's. Left open, it would
    // keep the three lines held and later requests for them would get EBUSY.
    EXPECT_GE(r.fd, 0);
    ::close(r.fd);
  }
  ::close(chip);
}

// EINVAL answers a request that is malformed, EBUSY a well-formed one for a line that is taken; a
// line listed twice counts as taken by its first mention. Offset 58 is the first beyond the chip,
// whose lines are 0 to 57. The names become part of the test names, so they must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineRequestIoctl,
    testing::Values(
        RequestCase{"granted", [](struct gpio_v2_line_request &) {}, 0},
        RequestCase{"no_lines", [](struct gpio_v2_line_request &r) { r.num_lines = 0; }, EINVAL},
        RequestCase{"too_many_lines",
                    [](struct gpio_v2_line_request &r) { r.num_lines = GPIO_V2_LINES_MAX + 1; }, EINVAL},
        RequestCase{"offset_beyond_the_chip", [](struct gpio_v2_line_request &r) { r.offsets[2] = 58; },
                    EINVAL},
        RequestCase{"input_and_output",
                    [](struct gpio_v2_line_request &r) {
                      r.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_INPUT;
                    },
                    EINVAL},
        RequestCase{"edge_on_an_output",
                    [](struct gpio_v2_line_request &r) {
                      r.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_EDGE_RISING;
                    },
                    EINVAL},
        RequestCase{"open_drain_on_an_input",
                    [](struct gpio_v2_line_request &r) { r.config.flags |= GPIO_V2_LINE_FLAG_OPEN_DRAIN; },
                    EINVAL},
        RequestCase{"two_biases",
                    [](struct gpio_v2_line_request &r) {
                      r.config.flags |= GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
                    },
                    EINVAL},
        RequestCase{"unknown_flag", [](struct gpio_v2_line_request &r) { r.config.flags |= 1ull << 40; },
                    EINVAL},
        RequestCase{"padding_not_zero", [](struct gpio_v2_line_request &r) { r.padding[0] = 1; }, EINVAL},
        RequestCase{"line_twice", [](struct gpio_v2_line_request &r) { r.offsets[2] = 17; }, EBUSY},
        RequestCase{"line_of_a_driver", [](struct gpio_v2_line_request &r) { r.offsets[1] = 4; }, EBUSY}),
    [](const testing::TestParamInfo<RequestCase> &p) { return std::string(p.param.name); });

// The static opens the chip once and keeps it for the life of the process, so the call can stand
// inside an EXPECT with nothing to close. Had the open failed, the write would give EBADF and not
// the EINVAL expected.
int chip_fd_for_write() {
  static const int fd = ::open("/dev/gpiochip1", O_RDWR);
  return fd;
}

TEST(SimulatedKernel, NodesLinesAndMessagesGiveTheDocumentedErrors) {
  REQUIRE_SIM();
  // Cleared so that an old value cannot pass for the answer of the first call.
  errno = 0;
  EXPECT_LT(::open("/dev/spidev9.9", O_RDWR), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_LT(::open("/sys/module/spidev/parameters/bufsiz", O_RDWR), 0);
  EXPECT_EQ(errno, EACCES) << "sysfs parameters are read-only";

  const int chip = ::open("/dev/gpiochip0", O_RDWR);
  ASSERT_GE(chip, 0);
  struct gpio_v2_line_request r = good_request();
  ASSERT_EQ(::ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &r), 0);
  // Kept after its refusal and sent again below, where the same request is granted once the first
  // one is closed.
  struct gpio_v2_line_request again = good_request();
  EXPECT_LT(::ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &again), 0);
  EXPECT_EQ(errno, EBUSY) << "the lines are held by the first request";
  struct gpio_v2_line_values v;
  std::memset(&v, 0, sizeof v);
  v.mask = 1u << 2;  // BUSY, an input
  v.bits = 1u << 2;
  EXPECT_LT(::ioctl(r.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v), 0);
  EXPECT_EQ(errno, EPERM) << "an input cannot be set";
  v.mask = 0;
  EXPECT_LT(::ioctl(r.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v), 0);
  EXPECT_EQ(errno, EINVAL) << "an empty mask";
  ::close(r.fd);
  EXPECT_EQ(::ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &again), 0) << "closing the request released the lines";
  ::close(again.fd);
  ::close(chip);

  const int spi = ::open("/dev/spidev0.1", O_RDWR);  // no panel on CE1: nothing is counted as failing
  ASSERT_GE(spi, 0);
  std::uint32_t mode = 1u << 20;  // no such mode bit
  EXPECT_LT(::ioctl(spi, SPI_IOC_WR_MODE32, &mode), 0);
  EXPECT_EQ(errno, EINVAL);
  std::uint8_t bits = 9;
  EXPECT_LT(::ioctl(spi, SPI_IOC_WR_BITS_PER_WORD, &bits), 0);
  EXPECT_EQ(errno, EINVAL) << "the Pi moves 8-bit words";
  // One byte more than the 4096 of bufsiz; the shorter transfers below use the start of the same
  // buffer.
  std::vector<std::uint8_t> big(4097, 0);
  struct spi_ioc_transfer t;
  std::memset(&t, 0, sizeof t);
  // The field is an integer in the kernel's interface, so the pointer is converted. The zeros left
  // by memset for speed and word size mean the node's own settings.
  t.tx_buf = reinterpret_cast<std::uintptr_t>(big.data());
  t.len = static_cast<std::uint32_t>(big.size());
  EXPECT_LT(::ioctl(spi, SPI_IOC_MESSAGE(1), &t), 0);
  EXPECT_EQ(errno, EMSGSIZE) << "one byte over bufsiz";
  // spidev rounds each transfer up to 128 bytes before adding it up: two
  // that fit 4096 bytes unrounded are refused, and a receiving transfer is
  // counted apart from the sending one.
  struct spi_ioc_transfer two[2];
  std::memset(two, 0, sizeof two);
  for (auto &x : two) x.tx_buf = reinterpret_cast<std::uintptr_t>(big.data());
  two[0].len = 2000;  // 2048 rounded
  two[1].len = 2048;
  // The limit applies to the rounded sum, 2048 + 2048 = 4096, which just fits, while the call
  // returns the plain count, 2000 + 2048 = 4048.
  EXPECT_EQ(::ioctl(spi, SPI_IOC_MESSAGE(2), two), 4048) << "2048 + 2048 bytes rounded";
  two[1].len = 2049;  // 2176 rounded
  EXPECT_LT(::ioctl(spi, SPI_IOC_MESSAGE(2), two), 0);
  EXPECT_EQ(errno, EMSGSIZE) << "4049 bytes, 4224 rounded";
  std::vector<std::uint8_t> rx(4096, 0);
  // Turns the second transfer into a receiving one. Rounded, 2000 bytes to send make 2048 and 4000
  // to receive make 4096; each side fits by itself though the sum would not, and the call returns
  // 2000 + 4000.
  two[1].tx_buf = 0;
  two[1].rx_buf = reinterpret_cast<std::uintptr_t>(rx.data());
  two[1].len = 4000;
  EXPECT_EQ(::ioctl(spi, SPI_IOC_MESSAGE(2), two), 6000) << "the receiving buffer is its own";
  // A GPIO request on an SPI node: ENOTTY is the usual answer of a driver to a request it does not
  // know.
  EXPECT_LT(::ioctl(spi, GPIO_GET_CHIPINFO_IOCTL, &t), 0);
  EXPECT_EQ(errno, ENOTTY);
  // Half-duplex write and read: one message each, bufsiz at most.
  EXPECT_LT(::write(spi, big.data(), big.size()), 0);
  EXPECT_EQ(errno, EMSGSIZE);
  EXPECT_EQ(::write(spi, big.data(), 3), 3);
  // Filled with a value other than 0, so that the zero checked below shows that read() wrote to
  // the buffer.
  std::uint8_t in[2] = {0xAA, 0xAA};
  EXPECT_EQ(::read(spi, in, sizeof in), 2);
  EXPECT_EQ(in[0], 0);  // nothing drives MISO
  EXPECT_LT(::write(chip_fd_for_write(), "x", 1), 0);
  EXPECT_EQ(errno, EINVAL) << "a GPIO chip has no write";
  ::close(spi);
}

TEST(TransferLimit, IsBufsizRoundedDownToTheKernelsAlignment) {
  // The limit is the largest multiple of align within bufsiz: 4095 holds 31 whole blocks of 128,
  // so 3968, and 100 holds three of 32, so 96. Below one block it is 0, and no transfer fits at
  // all.
  struct Case {
    std::size_t bufsiz, align, limit;
  } cases[] = {{4096, 128, 4096}, {4095, 128, 3968}, {200, 128, 128}, {128, 128, 128},
               {127, 128, 0},     {64, 128, 0},      {64, 64, 64},    {100, 32, 96}};
  for (const Case &c : cases)
    EXPECT_EQ(inkpanel::kio::transfer_limit(c.bufsiz, c.align), c.limit) << c.bufsiz << " at " << c.align;
  // This machine is not 32-bit ARM: 128, which every usual alignment divides.
  EXPECT_EQ(inkpanel::kio::kernel_transfer_align(), 128u);
  // 64 at 128 is one of the rows with limit 0, the case this message is for.
  const std::string line = inkpanel::kio::bufsiz_too_small(64, 128);
  EXPECT_NE(line.find("bufsiz 64"), std::string::npos) << line;
  EXPECT_NE(line.find("spidev.bufsiz="), std::string::npos) << line;
  // Nor any ARM: 128 is 64-bit ARM's rule, not this kernel's (x86-64's spidev
  // rounds to 8 bytes), and the line does not put it on the kernel.
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(line.find("the kernel rounds"), std::string::npos) << line;
  EXPECT_NE(line.find("this program rounds each transfer up to 128 bytes first, as spidev does on 64-bit ARM "
                      "(the kernel of " +
                      std::string(u.machine) + " may need less)"),
            std::string::npos)
      << line;
}

// ---- Settings -------------------------------------------------------------------

struct EnvCase {
  const char *name;
  // A row that expects an error has exactly one entry, because the test takes the first key as the
  // variable the error must name.
  std::map<std::string, std::string> env;
  ErrorKind kind;
  Config expected;  // when kind is None
};

void PrintTo(const EnvCase &c, std::ostream *os) { *os << c.name; }

class Env : public testing::TestWithParam<EnvCase> {};

TEST_P(Env, ReadsTheFourVariables) {
  const EnvCase &c = GetParam();
  const char *names[] = {"INKPANEL_SPIDEV", "INKPANEL_GPIOCHIP", "INKPANEL_PINS", "INKPANEL_SPI_HZ"};
  // Cleared before the row is applied and again right after the read, so neither the shell's
  // settings nor this row's values reach another test.
  for (const char *n : names) unsetenv(n);
  for (const auto &[k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
  Config config;
  const Error e = config_from_env(config);
  for (const char *n : names) unsetenv(n);
  EXPECT_EQ(e.kind, c.kind) << e.message;
  if (c.kind != ErrorKind::None) {
    EXPECT_EQ(e.exit_status(), 2);
    EXPECT_TRUE(e.from_env) << e.message;
    EXPECT_EQ(env_name(e.setting), c.env.begin()->first) << "names the variable: " << e.message;
    // What config holds after an error is left unchecked, so the failing rows can give {} as
    // expected.
    return;
  }
  EXPECT_EQ(config.spidev, c.expected.spidev);
  EXPECT_EQ(config.gpiochip, c.expected.gpiochip);
  EXPECT_EQ(config.pins.rst, c.expected.pins.rst);
  EXPECT_EQ(config.pins.dc, c.expected.pins.dc);
  EXPECT_EQ(config.pins.busy, c.expected.pins.busy);
  EXPECT_EQ(config.spi_hz, c.expected.spi_hz);
}

// Checks nothing, so that the tables can hand the library values it has to refuse, such as a clock
// of 5 Hz.
Config config(std::string spidev, std::string chip, Pins pins, std::uint32_t hz) {
  Config c;
  c.spidev = std::move(spidev);
  c.gpiochip = std::move(chip);
  c.pins = pins;
  c.spi_hz = hz;
  return c;
}

// With no variable set the defaults of Config must come through unchanged. 5000000000 does not fit
// 32 bits and must be refused; cut to 32 bits it would pass as 705032704. Numbers with a space, a
// sign or a unit are refused as a whole, not read up to the first odd character.
INSTANTIATE_TEST_SUITE_P(
    Cases, Env,
    testing::Values(
        EnvCase{"none", {}, ErrorKind::None, config("/dev/spidev0.0", "", Pins{17, 25, 24}, 4'000'000)},
        EnvCase{"empty_is_unset",
                {{"INKPANEL_PINS", ""}},
                ErrorKind::None,
                config("/dev/spidev0.0", "", {}, 4'000'000)},
        EnvCase{"all_four",
                {{"INKPANEL_SPIDEV", "/dev/spidev1.2"},
                 {"INKPANEL_GPIOCHIP", "/dev/gpiochip4"},
                 {"INKPANEL_PINS", "5,6,13"},
                 {"INKPANEL_SPI_HZ", "20000000"}},
                ErrorKind::None,
                config("/dev/spidev1.2", "/dev/gpiochip4", Pins{5, 6, 13}, 20'000'000)},
        EnvCase{"pins_with_space", {{"INKPANEL_PINS", "17, 25,24"}}, ErrorKind::BadSetting, {}},
        EnvCase{"pins_four", {{"INKPANEL_PINS", "1,2,3,4"}}, ErrorKind::BadSetting, {}},
        EnvCase{"pins_negative", {{"INKPANEL_PINS", "-1,2,3"}}, ErrorKind::BadSetting, {}},
        EnvCase{"pins_too_large", {{"INKPANEL_PINS", "1,2,70000"}}, ErrorKind::BadSetting, {}},
        EnvCase{"hz_zero", {{"INKPANEL_SPI_HZ", "0"}}, ErrorKind::BadSetting, {}},
        EnvCase{"hz_over_32_bits", {{"INKPANEL_SPI_HZ", "5000000000"}}, ErrorKind::BadSetting, {}},
        EnvCase{"hz_with_unit", {{"INKPANEL_SPI_HZ", "4000000Hz"}}, ErrorKind::BadSetting, {}}),
    [](const testing::TestParamInfo<EnvCase> &p) { return std::string(p.param.name); });

// Started with output and error closed, the program's first file must not
// take their numbers (its console lines would go onto the wire).
TEST(StandardStreams, ClosedOnesAreOpenedOnDevNull) {
  // Runs in a child because closing 1 and 2 would silence the test runner. open() returns the
  // lowest free number, so a next file above 2 shows that both places are filled. The exit codes 1
  // to 3 tell which step failed.
  EXPECT_EXIT(
      {
        ::close(1);
        ::close(2);
        if (!keep_standard_streams()) std::_Exit(1);
        for (int fd : {1, 2}) {
          // readlink() writes no terminator, so the text is taken with the length n, and one byte
          // of the buffer is left spare.
          char target[64] = {};
          const ssize_t n =
              readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
          if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != "/dev/null") std::_Exit(2);
        }
        const int next = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
        std::_Exit(next > 2 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

// The library's kinds end a program with the inkpanel command's statuses
// (the failure table): 2 for a bad setting, 4 for everything about the
// device; the line on stderr tells them apart.
TEST(ExitStatus, TheCommandsStatusOfEachKind) {
  const std::pair<ErrorKind, int> kinds[] = {{ErrorKind::None, 0},      {ErrorKind::BadSetting, 2},
                                             {ErrorKind::NoSpiNode, 4}, {ErrorKind::Permission, 4},
                                             {ErrorKind::NoChip, 4},    {ErrorKind::LineBusy, 4},
                                             {ErrorKind::Transfer, 4}};
  // Both forms are checked, the free function and the member of Error, so that they cannot drift
  // apart.
  for (const auto &[k, status] : kinds) {
    EXPECT_EQ(exit_status(k), status) << kind_name(k);
    Error e;
    e.kind = k;
    EXPECT_EQ(e.exit_status(), status) << kind_name(k);
  }
}

}  // namespace

// The loader reads LD_PRELOAD when a program starts, so setting it in a running process would have
// no effect on it; hence the exec. The second run finds simulated() true, skips the block and runs
// the tests.
int main(int argc, char **argv) {
  if (!simulated()) {
    // Has to exist before the restart, since the simulator's output and call log are directed
    // there.
    std::filesystem::create_directories(KERNEL_IO_OUT);
    setenv("LD_PRELOAD", INKPANEL_SIM_PRELOAD, 1);
    setenv("INKPANEL_LINUXSIM_CLAIMED", "4=w1-gpio", 1);
    setenv("INKPANEL_LINUXSIM_FAIL_TRANSFER", "3", 1);
    setenv("INKPANEL_LINUXSIM_OUT", KERNEL_IO_OUT, 1);
    // The process number survives execv(), so the name still fits the run that writes the log, and
    // two runs at the same time get separate logs. The children of the exit tests inherit the
    // variable and so share their parent's log.
    const std::string calls = std::string(KERNEL_IO_OUT) + "/calls-" + std::to_string(getpid()) + ".txt";
    setenv("INKPANEL_LINUXSIM_CALLS", calls.c_str(), 1);
    // Values inherited from the shell could change the board, the nodes or the buffer size that
    // the tests count on, such as 58 lines and 4096 bytes.
    for (const char *v : {"INKPANEL_LINUXSIM_BOARD", "INKPANEL_LINUXSIM_SPIDEVS", "INKPANEL_LINUXSIM_DENY",
                          "INKPANEL_LINUXSIM_BUFSIZ"})
      unsetenv(v);
    // argv is handed on, so options such as a test filter reach the second run. execv() returns
    // only if it failed.
    execv("/proc/self/exe", argv);
    perror("test_kernel_io: cannot start itself again");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
