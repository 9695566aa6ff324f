// The fake kernel driven directly, in this process, without LD_PRELOAD: a
// recording Host hands out descriptor numbers and keeps the call log, the
// signals and the ends of the run; the panel session's wire shows what
// reached the panel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/linux/fake_kernel.h"

namespace {

using inkpanel::linuxsim::FakeKernel;
using inkpanel::linuxsim::Host;
using inkpanel::linuxsim::kBufsizPath;
using inkpanel::linuxsim::Settings;
using inkpanel::wire::Event;
using inkpanel::wire::Kind;

// Runs the fake kernel's calls in-process and compares three things: the results (a negative errno
// on failure), the call log, and the events on the panel's wire. A test fills a Settings, builds a
// Rig from it, which joins a FakeKernel to a RecordingHost, and then opens nodes, sends ioctls or
// sleeps. The host never waits or raises a real signal; it only stores what the kernel tells it.
// Descriptors count up from 10 and virtual time from 0 in each new Rig, which is why the expected
// log lines can hold exact numbers. The last tests go through the process environment instead.
class RecordingHost : public Host {
 public:
  // Numbers are never reused, and line requests draw from the same counter as opened nodes: a chip
  // opened first is 10 and a request made on it 11.
  int new_fd(const std::string &) override { return next_fd++; }
  void log_line(const std::string &line) override { log.push_back(line); }
  std::int64_t real_now_us() override { return real_us; }
  // A pause moves the stored clock instead of waiting, so the tests of real time finish at once
  // and give the same readings on each run.
  void real_pause_us(std::uint64_t us) override { real_us += static_cast<std::int64_t>(us); }
  void session_work(bool begins) override { session_work_seen += begins ? "(" : ")"; }
  void session_started() override { ++sessions; }
  void deliver_signal(int signal) override { signals.push_back(signal); }
  void run_over() override { ++ends; }

  int next_fd = 10;
  std::vector<std::string> log;
  std::int64_t real_us = 0;
  std::string session_work_seen;  // "(" as the session's own work begins, ")" as it ends
  int sessions = 0;
  std::vector<int> signals;
  int ends = 0;
};

// Settings as the environment gives them by default, with the panel
// session's files in a folder of the test's own.
Settings settings(const char *out) {
  Settings s;
  s.session.out_dir = std::string(FAKE_KERNEL_OUT) + "/" + out;
  return s;
}

// host must stay declared before kernel: members are built in that order and the kernel is handed
// the host in its constructor. They are destroyed in reverse, so the host outlives the kernel.
struct Rig {
  explicit Rig(Settings s) : kernel(std::move(s), host) {}
  RecordingHost host;
  FakeKernel kernel;

  // The wire events since the session started, after the idle CS high.
  std::vector<Event> wire() const {
    // There is no session until something reaches the panel, so a run that touched no panel gives
    // an empty list here.
    if (kernel.session() == nullptr) return {};
    const auto &events = kernel.session()->recording().events;
    return {events.begin() + 1, events.end()};
  }
};

// Each line ends in a newline, so comparing the result with a single line plus "\n" also proves
// that nothing else was logged.
std::string joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const auto &l : lines) s += l + "\n";
  return s;
}

// One event a line as time, kind and value, all numbers in decimal: the byte 0x12 sent at time 0
// reads "0 SPI 18".
std::string events(const std::vector<Event> &list) {
  std::string s;
  for (const Event &e : list)
    s += std::to_string(e.t_us) + " " + inkpanel::wire::kind_name(e.kind) + " " + std::to_string(e.value) +
         "\n";
  return s;
}

// ---- Paths, descriptors and the call log ---------------------------------------

TEST(FakeKernelOpen, NodesAnswerAsTheKernelDoes) {
  struct Case {
    const char *path;
    int flags;
    int result;  // the descriptor (the Host's first is 10) or -errno
    const char *log;
  };
  // The default board, pi4, has two GPIO chips, so gpiochip2 is ENOENT. gpiochip0 exists but is
  // denied, which gives EACCES. The bufsiz file opens for reading and refuses writing.
  const Case cases[] = {
      {"/dev/spidev0.0", O_RDWR, 10, "#linux 0 open /dev/spidev0.0 -> 10"},
      {"/dev/spidev0.1", O_RDWR, 10, "#linux 0 open /dev/spidev0.1 -> 10"},
      {"/dev/spidev1.0", O_RDWR, -ENOENT, "#linux 0 open /dev/spidev1.0 -> ENOENT"},
      {"/dev/gpiochip1", O_RDWR, 10, "#linux 0 open /dev/gpiochip1 -> 10"},
      {"/dev/gpiochip2", O_RDWR, -ENOENT, "#linux 0 open /dev/gpiochip2 -> ENOENT"},
      {"/dev/gpiochip0", O_RDWR, -EACCES, "#linux 0 open /dev/gpiochip0 -> EACCES"},  // in DENY
      {kBufsizPath, O_RDONLY, 10, "#linux 0 open /sys/module/spidev/parameters/bufsiz -> 10"},
      {kBufsizPath, O_WRONLY, -EACCES, "#linux 0 open /sys/module/spidev/parameters/bufsiz -> EACCES"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags));
    Settings s = settings("open");
    s.deny.insert("/dev/gpiochip0");
    Rig rig(s);
    // Ownership goes by the path alone and holds even for nodes that then fail to open:
    // /dev/spidev1.0 belongs to the fake kernel, which answers ENOENT itself.
    EXPECT_TRUE(rig.kernel.owns(c.path));
    EXPECT_EQ(rig.kernel.open(c.path, c.flags), c.result);
    // 10 is the first number the host gives out, so it is owned exactly when the open succeeded; a
    // refused open leaves no descriptor behind.
    EXPECT_EQ(rig.kernel.owns_fd(10), c.result == 10);
    EXPECT_EQ(joined(rig.host.log), std::string(c.log) + "\n");
  }
  Rig rig(settings("open"));
  // Near misses: a real device, a mere prefix of the spidev names, a spidev name outside /dev, and
  // the folder that holds the bufsiz file.
  for (const char *other : {"/dev/null", "/dev/spi", "/tmp/spidev0.0", "/sys/module/spidev/parameters"})
    EXPECT_FALSE(rig.kernel.owns(other)) << other;
}

TEST(FakeKernelOpen, BufsizFileIsReadOnlyTextAndMissingWhenUnset) {
  Settings s = settings("bufsiz");
  // The file's text is "160\n", four bytes. The first read takes two, the second asks for five and
  // gets the two that are left, and the third gets 0, the end of the file.
  s.bufsiz = 160;
  Rig rig(s);
  const int fd = rig.kernel.open(kBufsizPath, O_RDONLY);
  ASSERT_EQ(fd, 10);
  char text[8] = {};
  EXPECT_EQ(rig.kernel.read(fd, text, 2), 2);
  // The count stops short of the array's last byte, which stays 0 and ends the string for the
  // comparison below.
  EXPECT_EQ(rig.kernel.read(fd, text + 2, sizeof text - 3), 2);
  EXPECT_EQ(rig.kernel.read(fd, text, 1), 0);
  EXPECT_STREQ(text, "160\n");
  // The descriptor was opened read-only, hence EBADF; the SPI ioctl after it is ENOTTY because
  // this file is no spidev node.
  EXPECT_EQ(rig.kernel.write(fd, "1", 1), -EBADF);
  int arg = 0;
  EXPECT_EQ(rig.kernel.ioctl(fd, SPI_IOC_RD_MODE, &arg), -ENOTTY);
  rig.kernel.close(fd);
  EXPECT_FALSE(rig.kernel.owns_fd(fd));
  EXPECT_EQ(rig.host.log.back(), "#linux 0 close 10");

  Settings none = settings("bufsiz");
  // An empty bufsiz means that the file does not exist, so opening it gives ENOENT.
  none.bufsiz.reset();
  Rig without(none);
  EXPECT_EQ(without.kernel.open(kBufsizPath, O_RDONLY), -ENOENT);
}

TEST(FakeKernelOpen, DevListingNamesTheBoardsNodes) {
  struct Case {
    const char *board;
    std::vector<std::string> spidevs;
    std::vector<std::string> names;
  };
  // The order is part of what is checked: the dot entries, the chips, the spidev nodes, then null,
  // which is listed even for a board without chips or nodes.
  const Case cases[] = {
      {"pi4",
       {"/dev/spidev0.0", "/dev/spidev0.1"},
       {".", "..", "gpiochip0", "gpiochip1", "spidev0.0", "spidev0.1", "null"}},
      {"pi5",
       {"/dev/spidev10.0"},
       {".", "..", "gpiochip0", "gpiochip1", "gpiochip2", "gpiochip3", "gpiochip4", "spidev10.0", "null"}},
      // A node outside /dev is not in the listing.
      {"x86", {"/tmp/spidev0.0"}, {".", "..", "gpiochip0", "null"}},
      {"none", {}, {".", "..", "null"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.board);
    Settings s = settings("dev");
    s.chips = inkpanel::linuxsim::board_chips(c.board)->chips;
    s.spidevs.clear();
    for (const auto &p : c.spidevs) s.spidevs.push_back({p});
    Rig rig(s);
    EXPECT_EQ(rig.kernel.dev_names(), c.names);
    EXPECT_EQ(joined(rig.host.log), "#linux 0 opendir /dev\n");
  }
  // An unknown board gives an empty optional; settings_from_env() turns that into its message
  // about BOARD.
  EXPECT_FALSE(inkpanel::linuxsim::board_chips("pi3"));
}

// ---- spidev -------------------------------------------------------------------

TEST(FakeKernelSpidev, SetUpIoctlsKeepWhatTheNodeTakes) {
  struct Case {
    unsigned long write;
    std::uint32_t value;
    int result;
    unsigned long read;  // read back after the write
    std::uint32_t read_value;
    const char *log;  // the write's line
  };
  // Each refused write is followed by a read showing that the node kept its old value: mode 0, 8
  // bits, 125 MHz. Mode bits end at 1 << 16, so 1 << 17 is the first one refused. The last row is
  // an ioctl number that spidev does not have; its log line is not compared.
  const Case cases[] = {
      {SPI_IOC_WR_MODE, SPI_MODE_3, 0, SPI_IOC_RD_MODE, SPI_MODE_3, "SPI_IOC_WR_MODE 3 -> 0"},
      {SPI_IOC_WR_MODE32, 1u << 16, 0, SPI_IOC_RD_MODE32, 1u << 16, "SPI_IOC_WR_MODE 65536 -> 0"},
      {SPI_IOC_WR_MODE32, 1u << 17, -EINVAL, SPI_IOC_RD_MODE32, 0, "SPI_IOC_WR_MODE 131072 -> EINVAL"},
      {SPI_IOC_WR_LSB_FIRST, 1, 0, SPI_IOC_RD_MODE32, SPI_LSB_FIRST, "SPI_IOC_WR_LSB_FIRST 1 -> 0"},
      {SPI_IOC_WR_LSB_FIRST, 1, 0, SPI_IOC_RD_LSB_FIRST, 1, "SPI_IOC_WR_LSB_FIRST 1 -> 0"},
      {SPI_IOC_WR_BITS_PER_WORD, 0, 0, SPI_IOC_RD_BITS_PER_WORD, 8, "SPI_IOC_WR_BITS_PER_WORD 0 -> 0"},
      {SPI_IOC_WR_BITS_PER_WORD, 9, -EINVAL, SPI_IOC_RD_BITS_PER_WORD, 8,
       "SPI_IOC_WR_BITS_PER_WORD 9 -> EINVAL"},
      {SPI_IOC_WR_MAX_SPEED_HZ, 0, -EINVAL, SPI_IOC_RD_MAX_SPEED_HZ, 125'000'000,
       "SPI_IOC_WR_MAX_SPEED_HZ 0 -> EINVAL"},
      {SPI_IOC_WR_MAX_SPEED_HZ, 4'000'000, 0, SPI_IOC_RD_MAX_SPEED_HZ, 4'000'000,
       "SPI_IOC_WR_MAX_SPEED_HZ 4000000 -> 0"},
      {_IOW(SPI_IOC_MAGIC, 9, std::uint32_t), 1, -ENOTTY, SPI_IOC_RD_MODE32, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.log != nullptr ? c.log : "unknown ioctl");
    Rig rig(settings("setup"));
    const int fd = rig.kernel.open("/dev/spidev0.0", O_RDWR);
    // The 8-bit ioctls take a byte, the others a 32-bit word: both in one.
    union {
      std::uint8_t u8;
      std::uint32_t u32;
    } arg{};
    // The request number carries the size of its argument, and that decides which member of the
    // union the value goes into.
    const bool byte = _IOC_SIZE(c.write) == 1;
    if (byte) {
      arg.u8 = static_cast<std::uint8_t>(c.value);
    } else {
      arg.u32 = c.value;
    }
    EXPECT_EQ(rig.kernel.ioctl(fd, c.write, &arg), c.result);
    if (c.log != nullptr) {
      EXPECT_EQ(rig.host.log.back(), std::string("#linux 0 ioctl 10 ") + c.log);
    }
    // All bits are set before the read, so an ioctl that reported success without storing anything
    // would not pass for a 0. A one-byte read changes only the first byte, which is why the
    // comparison picks the member by size.
    arg.u32 = 0xFFFFFFFF;
    ASSERT_EQ(rig.kernel.ioctl(fd, c.read, &arg), 0);
    EXPECT_EQ(_IOC_SIZE(c.read) == 1 ? arg.u8 : arg.u32, c.read_value);
  }
}

// One transfer of a message: its length and which buffers it has.
struct Transfer {
  std::uint32_t len;
  // The defaults make a transfer that only sends, so {4096} in a table is 4096 bytes out and
  // nothing in.
  bool tx = true;
  bool rx = false;
};

// SPI_IOC_MESSAGE(n) for a count known at run time.
unsigned long message(std::size_t n) {
  // The fake kernel divides this size by that of one transfer to get n back. A transfer is 32
  // bytes and the size field has 14 bits on x86 and ARM, so n may go up to 511.
  return _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, n * sizeof(spi_ioc_transfer));
}

// One-byte transfers show the rounding best, as each costs a full alignment step: 32 of them at
// 128 need 4096 bytes of bufsiz to send 32.
std::vector<Transfer> ones(std::size_t n, bool tx = true, bool rx = false) {
  return std::vector<Transfer>(n, Transfer{1, tx, rx});
}

// Appends b after a, which lets one message hold transfers that only send followed by ones that
// only receive.
std::vector<Transfer> operator+(std::vector<Transfer> a, const std::vector<Transfer> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FakeKernelSpidev, MessagesOverBufsizRoundedToTheAlignmentAreRefused) {
  enum class Call { Message, Write, Read };
  struct Case {
    const char *what;
    std::optional<std::size_t> bufsiz;
    std::size_t minalign;
    Call call;
    std::vector<Transfer> transfers;
    // The sum of the transfers' lengths before rounding, or -errno.
    long result;
  };
  // The rounded totals decide and the plain length is returned. A duplex transfer of 129 bytes
  // becomes 256 in each direction and just fits a bufsiz of 256; one of 257 becomes 384 and does
  // not. With bufsiz 127 even a single byte fails, because it rounds to 128. Write and Read
  // compare their length as it is, so 100 bytes fit a bufsiz of 100.
  const Case cases[] = {
      {"32 one-byte transfers fill 4096 at 128", 4096, 128, Call::Message, ones(32), 32},
      {"a 33rd is one too many", 4096, 128, Call::Message, ones(33), -EMSGSIZE},
      {"one transfer of bufsiz", 4096, 128, Call::Message, {{4096}}, 4096},
      {"one byte more", 4096, 128, Call::Message, {{4097}}, -EMSGSIZE},
      {"3968 + 1 rounds to 4096", 4096, 128, Call::Message, {{3968}, {1}}, 3969},
      {"3969 + 1 rounds to 4224 though 3970 bytes fit", 4096, 128, Call::Message, {{3969}, {1}}, -EMSGSIZE},
      {"sending and receiving totals are separate", 4096, 128, Call::Message,
       ones(20) + ones(20, false, true), 40},
      {"a receiving total over bufsiz", 4096, 128, Call::Message, ones(1) + ones(33, false, true), -EMSGSIZE},
      {"a duplex transfer counts in both", 256, 128, Call::Message, {{129, true, true}}, 129},
      {"a duplex transfer over bufsiz", 256, 128, Call::Message, {{257, true, true}}, -EMSGSIZE},
      {"one byte needs bufsiz >= minalign", 127, 128, Call::Message, ones(1), -EMSGSIZE},
      {"32-bit ARM's 64-byte alignment", 128, 64, Call::Message, ones(2), 2},
      {"no bufsiz file: no limit", std::nullopt, 128, Call::Message, std::vector<Transfer>(64, {128}), 8192},
      {"write is not rounded", 4096, 128, Call::Write, {{4096}}, 4096},
      {"write over bufsiz", 4096, 128, Call::Write, {{4097}}, -EMSGSIZE},
      {"read is not rounded", 100, 128, Call::Read, {{100}}, 100},
      {"read over bufsiz", 100, 128, Call::Read, {{101}}, -EMSGSIZE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Settings s = settings("bufsiz-rule");
    s.bufsiz = c.bufsiz;
    s.minalign = c.minalign;
    s.panel_spidev = "/dev/spidev0.0";
    Rig rig(s);
    const int fd = rig.kernel.open("/dev/spidev0.1", O_RDWR);  // no panel on it: no pictures
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<spi_ioc_transfer> t(c.transfers.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      // The outer vector may grow and move its elements, but a moved vector keeps its storage, so
      // the addresses already placed in t stay valid. The fill is not 0, which makes received
      // zeros visible.
      buffers.emplace_back(c.transfers[i].len, 0xA5);
      const auto address = reinterpret_cast<std::uintptr_t>(buffers.back().data());
      t[i].len = c.transfers[i].len;
      t[i].tx_buf = c.transfers[i].tx ? address : 0;
      // A duplex transfer uses one buffer for both directions, so the zeros received replace the
      // bytes that were sent.
      t[i].rx_buf = c.transfers[i].rx ? address : 0;
    }
    long result = 0;
    if (c.call == Call::Message) {
      result = rig.kernel.ioctl(fd, message(t.size()), t.data());
    } else if (c.call == Call::Write) {
      // Write and Read rows use the first buffer only and pass no spi_ioc_transfer; t still counts
      // the buffers for the check below.
      result = rig.kernel.write(fd, buffers[0].data(), buffers[0].size());
    } else {
      result = rig.kernel.read(fd, buffers[0].data(), buffers[0].size());
    }
    EXPECT_EQ(result, c.result);
    // What was received reads 0: MISO is never driven.
    for (std::size_t i = 0; i < t.size() && result > 0; ++i) {
      if (t[i].rx_buf != 0 || c.call == Call::Read) {
        EXPECT_EQ(buffers[i][0], 0);
      }
    }
    if (c.result == -EMSGSIZE) {
      EXPECT_NE(rig.host.log.back().find("-> EMSGSIZE"), std::string::npos);
    }
  }
}

// At 1 MHz a byte takes 8 us and at 500 kHz 16 us, so the first message's bytes start at 0, 8 and
// 24 and its frame ends at 40. CS stays low between the two transfers because neither sets
// cs_change.
TEST(FakeKernelSpidev, PanelsMessagesAreFramesOnItsWireAtTheNodesClock) {
  Settings s = settings("frames");
  // The count must equal 2, not reach it: the first message passes, the second fails, and the
  // write after it, which is counted as well, goes through.
  s.fail_transfer = 2;
  Rig rig(s);
  const int fd = rig.kernel.open("/dev/spidev0.0", O_RDWR);
  std::uint32_t hz = 1'000'000;
  ASSERT_EQ(rig.kernel.ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &hz), 0);
  std::uint8_t a[] = {0x12}, b[] = {0x34, 0x56};
  spi_ioc_transfer t[2] = {};
  t[0].tx_buf = reinterpret_cast<std::uintptr_t>(a);
  t[0].len = 1;
  t[1].tx_buf = reinterpret_cast<std::uintptr_t>(b);
  t[1].len = 2;
  t[1].speed_hz = 500'000;  // a transfer's own clock, when slower than the node's
  // The result is the number of bytes over both transfers, 1 + 2, not the number of transfers.
  ASSERT_EQ(rig.kernel.ioctl(fd, SPI_IOC_MESSAGE(2), t), 3);
  // The second message to the panel fails as FAIL_TRANSFER=2 says, and sends nothing.
  EXPECT_EQ(rig.kernel.ioctl(fd, SPI_IOC_MESSAGE(1), t), -EIO);
  // Least significant bit first reaches the panel reversed.
  std::uint8_t lsb = 1;
  ASSERT_EQ(rig.kernel.ioctl(fd, SPI_IOC_WR_LSB_FIRST, &lsb), 0);
  // Bit 0 becomes bit 7, so the wire shows 128. The log line is made before the reversal and still
  // says data=01.
  const std::uint8_t c[] = {0x01};
  ASSERT_EQ(rig.kernel.write(fd, c, 1), 1);
  EXPECT_EQ(events(rig.wire()),
            "0 CS 0\n0 SPI 18\n8 SPI 52\n24 SPI 86\n40 CS 1\n"  // 8 us a byte, then 16 at 500 kHz
            "40 CS 0\n40 SPI 128\n48 CS 1\n");
  // The recording takes the clock that was set on the node before the first message, not the 4 MHz
  // of the session's defaults.
  EXPECT_EQ(rig.kernel.session()->recording().header.spi_hz, 1'000'000u);
  EXPECT_EQ(rig.host.sessions, 1);
  // The open and the clock's ioctl come before these five lines. dc is -1 in them because no GPIO
  // line was requested, so DC has no level yet.
  const std::vector<std::string> log(rig.host.log.end() - 5, rig.host.log.end());
  EXPECT_EQ(joined(log),
            "#linux 0 transfer 10 len=1 hz=1000000 dc=-1 data=12\n"
            "#linux 8 transfer 10 len=2 hz=500000 dc=-1 data=3456\n"
            "#linux 40 ioctl 10 SPI_IOC_MESSAGE len=1 -> EIO\n"
            "#linux 40 ioctl 10 SPI_IOC_WR_LSB_FIRST 1 -> 0\n"
            "#linux 40 transfer 10 len=1 hz=1000000 dc=-1 data=01\n");
}

// ---- GPIO -----------------------------------------------------------------------

gpio_v2_line_request line_request(const std::vector<unsigned> &offsets, std::uint64_t flags,
                                  const char *consumer = "inkpanel") {
  gpio_v2_line_request r;
  // The whole struct is cleared, padding included, because a request with padding that is not zero
  // is refused as invalid.
  std::memset(&r, 0, sizeof r);
  for (std::size_t i = 0; i < offsets.size(); ++i) r.offsets[i] = offsets[i];
  r.num_lines = static_cast<std::uint32_t>(offsets.size());
  r.config.flags = flags;
  // Copying one byte less than the array holds leaves its last byte 0, so a long consumer is cut
  // but still ends.
  std::strncpy(r.consumer, consumer, sizeof r.consumer - 1);
  return r;
}

// flags for the lines of mask, as an attribute of the request.
void line_attr(gpio_v2_line_request &r, std::uint64_t mask, std::uint64_t flags) {
  auto &a = r.config.attrs[r.config.num_attrs++];
  a.attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
  a.attr.flags = flags;
  a.mask = mask;
}

// Gives outputs their starting levels, with bits placed by position in the request: mask 0b011 and
// values 0b001 start the first line high and the second low.
void output_values(gpio_v2_line_request &r, std::uint64_t mask, std::uint64_t values) {
  auto &a = r.config.attrs[r.config.num_attrs++];
  a.attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  a.attr.values = values;
  a.mask = mask;
}

// A failed ioctl marks the test as failed but does not stop it; the caller then gets the cleared
// struct with only its offset filled in.
gpio_v2_line_info line_info(FakeKernel &k, int chip_fd, unsigned offset) {
  gpio_v2_line_info info;
  std::memset(&info, 0, sizeof info);
  info.offset = offset;
  EXPECT_EQ(k.ioctl(chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &info), 0);
  return info;
}

TEST(FakeKernelGpio, RequestedLinesShowTheirConsumerAndAreBusyUntilClosed) {
  Settings s = settings("lines");
  s.chips[0].lines[4].used = true;  // as CLAIMED=4=w1-gpio
  s.chips[0].lines[4].consumer = "w1-gpio";
  s.chips[0].lines[4].flags = GPIO_V2_LINE_FLAG_OUTPUT;
  Rig rig(s);
  const int chip = rig.kernel.open("/dev/gpiochip0", O_RDWR);
  gpiochip_info ci{};
  ASSERT_EQ(rig.kernel.ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &ci), 0);
  EXPECT_STREQ(ci.name, "gpiochip0");
  EXPECT_STREQ(ci.label, "pinctrl-bcm2711");
  EXPECT_EQ(ci.lines, 58u);

  auto req = line_request({17, 25, 24}, GPIO_V2_LINE_FLAG_OUTPUT);
  line_attr(req, 0b100, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN);
  ASSERT_EQ(rig.kernel.ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req), 0);
  // The kernel writes the new descriptor into the request itself; the ioctl's own result is only
  // 0.
  EXPECT_EQ(req.fd, 11);
  EXPECT_TRUE(rig.kernel.owns_fd(11));
  EXPECT_EQ(rig.host.log.back(), "#linux 0 GPIO_V2_GET_LINE_IOCTL 17 25 24 consumer=inkpanel -> fd 11");

  struct Info {
    unsigned offset;
    const char *name, *consumer;
    std::uint64_t flags;
  };
  // One line of each sort: a requested output, the one the attribute changed, one claimed from the
  // start, a free line with a name and a free one without. Free lines read as inputs with USED
  // clear.
  const Info infos[] = {
      {17, "GPIO17", "inkpanel", GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT},
      {24, "GPIO24", "inkpanel",
       GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN},
      {4, "GPIO4", "w1-gpio", GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT},
      {0, "ID_SDA", "", GPIO_V2_LINE_FLAG_INPUT},
      {57, "", "", GPIO_V2_LINE_FLAG_INPUT},
  };
  for (const Info &i : infos) {
    SCOPED_TRACE(i.offset);
    const gpio_v2_line_info info = line_info(rig.kernel, chip, i.offset);
    EXPECT_STREQ(info.name, i.name);
    EXPECT_STREQ(info.consumer, i.consumer);
    EXPECT_EQ(info.flags, i.flags);
  }
  gpio_v2_line_info beyond{};
  // The chip has 58 lines, so 57 is the last valid offset.
  beyond.offset = 58;
  EXPECT_EQ(rig.kernel.ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &beyond), -EINVAL);

  // A held line, one held by another driver, one line twice: EBUSY, and
  // nothing of the request is held.
  for (const auto &offsets :
       {std::vector<unsigned>{25}, std::vector<unsigned>{5, 4}, std::vector<unsigned>{6, 6}}) {
    auto again = line_request(offsets, GPIO_V2_LINE_FLAG_OUTPUT, "other");
    EXPECT_EQ(rig.kernel.ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &again), -EBUSY);
    EXPECT_NE(rig.host.log.back().find("-> EBUSY"), std::string::npos);
  }
  EXPECT_STREQ(line_info(rig.kernel, chip, 5).consumer, "");

  // Closing the request frees its lines; an empty consumer shows as "?".
  rig.kernel.close(req.fd);
  EXPECT_EQ(rig.host.log.back(), "#linux 0 close 11 (lines released)");
  EXPECT_EQ(line_info(rig.kernel, chip, 25).flags, GPIO_V2_LINE_FLAG_INPUT);
  auto after = line_request({25}, GPIO_V2_LINE_FLAG_OUTPUT, "");
  ASSERT_EQ(rig.kernel.ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &after), 0);
  EXPECT_STREQ(line_info(rig.kernel, chip, 25).consumer, "?");
}

TEST(FakeKernelGpio, RequestsTheKernelRefusesAreInvalid) {
  struct Case {
    const char *what;
    std::vector<unsigned> offsets;
    std::uint64_t flags;
    int result;
  };
  constexpr std::uint64_t in = GPIO_V2_LINE_FLAG_INPUT, out = GPIO_V2_LINE_FLAG_OUTPUT;
  // The first rows are accepted, and the others break one rule each. They all run on the first
  // chip of pi4, where 5 is a free line and 58 is one past the end.
  const Case cases[] = {
      {"input", {5}, in, 0},
      {"no direction", {5}, 0, 0},
      {"input with both edges and a pull-up",
       {5},
       in | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING | GPIO_V2_LINE_FLAG_BIAS_PULL_UP,
       0},
      {"open-drain output", {5}, out | GPIO_V2_LINE_FLAG_OPEN_DRAIN, 0},
      {"no lines", {}, in, -EINVAL},
      {"an offset beyond the chip", {5, 58}, in, -EINVAL},
      {"input and output", {5}, in | out, -EINVAL},
      {"edge without input", {5}, out | GPIO_V2_LINE_FLAG_EDGE_RISING, -EINVAL},
      {"drive without output", {5}, in | GPIO_V2_LINE_FLAG_OPEN_SOURCE, -EINVAL},
      {"two drives", {5}, out | GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE, -EINVAL},
      {"two biases", {5}, in | GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_DISABLED, -EINVAL},
      {"bias without direction", {5}, GPIO_V2_LINE_FLAG_BIAS_PULL_UP, -EINVAL},
      {"two event clocks",
       {5},
       in | GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE,
       -EINVAL},
      {"an unknown flag", {5}, in | (1ull << 40), -EINVAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(settings("invalid"));
    const int chip = rig.kernel.open("/dev/gpiochip0", O_RDWR);
    auto req = line_request(c.offsets, c.flags);
    EXPECT_EQ(rig.kernel.ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req), c.result);
    // The same flags as an attribute of the line give the same answer.
    if (!c.offsets.empty()) {
      auto by_attr = line_request(c.offsets, in, "attr");
      // The mask covers every line of the request: two offsets give 0b11.
      line_attr(by_attr, (1ull << c.offsets.size()) - 1, c.flags);
      EXPECT_EQ(rig.kernel.ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &by_attr), c.result == 0 ? -EBUSY : c.result);
    }
  }
  Rig rig(settings("invalid"));
  const int chip = rig.kernel.open("/dev/gpiochip0", O_RDWR);
  auto padded = line_request({5}, GPIO_V2_LINE_FLAG_INPUT);
  padded.padding[2] = 1;
  EXPECT_EQ(rig.kernel.ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &padded), -EINVAL);
  EXPECT_EQ(rig.kernel.ioctl(chip, GPIO_GET_LINEINFO_IOCTL, &padded),
            -EINVAL);  // the v1 ioctls are not there
  EXPECT_EQ(rig.kernel.write(chip, "x", 1), -EINVAL);
}

TEST(FakeKernelGpio, ValuesDriveThePanelsPinsAndBusyFollowsTheController) {
  Settings s = settings("values");
  // BUSY's time after power-on is fixed at 5 ms, so that the two sleeps further down fall on
  // either side of its end.
  s.session.timing.power_on_us = 5000;
  Rig rig(s);
  const int chip = rig.kernel.open("/dev/gpiochip0", O_RDWR);
  const int spi = rig.kernel.open("/dev/spidev0.0", O_RDWR);
  // RST, DC as outputs starting high and low, BUSY as an input.
  auto req = line_request({17, 25, 24}, GPIO_V2_LINE_FLAG_OUTPUT);
  line_attr(req, 0b100, GPIO_V2_LINE_FLAG_INPUT);
  // The mask leaves out BUSY, bit 2, which the attribute before made an input.
  output_values(req, 0b011, 0b001);
  ASSERT_EQ(rig.kernel.ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req), 0);
  gpio_v2_line_values v{};

  struct Set {
    std::uint64_t mask, bits;
    int result;
  };
  // Bits are positions in the request: 0 is RST, 1 is DC, 2 is BUSY. A set is refused whole, so
  // the third row lowers neither RST nor DC although both are outputs.
  const Set sets[] = {
      {0b010, 0b010, 0},                                  // DC high
      {0b100, 0b100, -EPERM},                             // BUSY is an input
      {0b111, 0b000, -EPERM},                             // nothing is set when one line is an input
      {0, 0, -EINVAL},        {0b1000, 0b1000, -EINVAL},  // beyond the request's lines
  };
  for (const Set &c : sets) {
    v.mask = c.mask;
    v.bits = c.bits;
    EXPECT_EQ(rig.kernel.ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v), c.result) << c.mask;
  }
  // The first two events are the starting levels from the request and the third is the one set
  // that was accepted; the four refused ones left nothing on the wire.
  EXPECT_EQ(events(rig.wire()), "0 RST 1\n0 DC 0\n0 DC 1\n");
  // Each of the five sets logs one line, so the fifth from the end belongs to the first of them.
  EXPECT_EQ(rig.host.log[rig.host.log.size() - 5],
            "#linux 0 GPIO_V2_LINE_SET_VALUES_IOCTL mask=0x2 bits=0x2");
  // The descriptor is 12 because the chip took 10 and the spidev node 11.
  EXPECT_EQ(rig.host.log.back(),
            "#linux 0 ioctl 12 GPIO_V2_LINE_SET_VALUES_IOCTL mask=0x8 bits=0x8 -> EINVAL");

  auto get = [&](std::uint64_t mask) {
    v.mask = mask;
    // All bits are set beforehand, so the results below also show that the kernel clears the bits
    // that were not asked for.
    v.bits = 0xFF;
    EXPECT_EQ(rig.kernel.ioctl(req.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v), 0);
    return v.bits;
  };
  // DC has to be set before the byte goes out, as its level tells the controller whether the byte
  // is a command (low) or data (high).
  auto send = [&](int dc, std::uint8_t byte) {
    v.mask = 0b010;
    v.bits = dc ? 0b010 : 0;
    ASSERT_EQ(rig.kernel.ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v), 0);
    ASSERT_EQ(rig.kernel.write(spi, &byte, 1), 1);
  };
  EXPECT_EQ(get(0b111), 0b011u);  // the outputs read their levels, BUSY low: idle
  EXPECT_EQ(rig.host.log.back(), "#linux 0 GPIO_V2_LINE_GET_VALUES_IOCTL mask=0x7 -> 0x3");
  // Power-on (0x22 0xC0, 0x20) holds BUSY high for power_on_us.
  send(0, 0x22);
  send(1, 0xC0);
  send(0, 0x20);
  EXPECT_EQ(get(0b100), 0b100u);
  // The three bytes take well under a microsecond at the node's 125 MHz, so after 4 ms the 5 ms
  // are not over. The next 2 ms bring the total to 6 ms and BUSY is low again.
  const timespec almost{0, 4'000'000};
  ASSERT_EQ(rig.kernel.nanosleep(&almost, nullptr), 0);
  EXPECT_EQ(get(0b100), 0b100u);
  const timespec rest{0, 2'000'000};
  ASSERT_EQ(rig.kernel.nanosleep(&rest, nullptr), 0);
  EXPECT_EQ(get(0b100), 0u);
  // A get that names no line is refused, just as a set with an empty mask is.
  v.mask = 0;
  EXPECT_EQ(rig.kernel.ioctl(req.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v), -EINVAL);
}

TEST(FakeKernelGpio, BusyReadsAsWiredAndRequested) {
  struct Case {
    const char *what;
    bool stuck;
    std::uint64_t flags;   // of the BUSY line's request
    unsigned busy_offset;  // where the panel's BUSY is wired
    unsigned requested;    // the line requested
    std::uint64_t expected;
  };
  constexpr std::uint64_t in = GPIO_V2_LINE_FLAG_INPUT;
  // Active low turns the value around: an idle BUSY, low on the wire, reads 1, and a stuck one
  // reads 0. The stuck level shows only on the line where BUSY is wired, and only if that line was
  // requested as an input.
  const Case cases[] = {
      {"idle", false, in, 24, 24, 0},
      {"idle, active low", false, in | GPIO_V2_LINE_FLAG_ACTIVE_LOW, 24, 24, 1},
      {"stuck high", true, in, 24, 24, 1},
      {"stuck high, active low", true, in | GPIO_V2_LINE_FLAG_ACTIVE_LOW, 24, 24, 0},
      {"another line than BUSY's", true, in, 24, 23, 0},
      {"BUSY requested as an output reads its own level", true, GPIO_V2_LINE_FLAG_OUTPUT, 24, 24, 0},
      {"BUSY wired elsewhere", true, in, 5, 5, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Settings s = settings("busy");
    s.session.busy_stuck = c.stuck;
    s.panel_busy = c.busy_offset;
    Rig rig(s);
    const int chip = rig.kernel.open("/dev/gpiochip0", O_RDWR);
    auto req = line_request({c.requested}, c.flags);
    ASSERT_EQ(rig.kernel.ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req), 0);
    gpio_v2_line_values v{};
    v.mask = 1;
    ASSERT_EQ(rig.kernel.ioctl(req.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v), 0);
    EXPECT_EQ(v.bits, c.expected);
  }
  // On a chip other than the header's, the panel's offsets are other lines.
  Settings s = settings("busy");
  s.session.busy_stuck = true;
  s.panel_busy = 4;
  s.panel_rst = 3;
  Rig rig(s);
  const int chip = rig.kernel.open("/dev/gpiochip1", O_RDWR);
  auto req = line_request({3, 4}, GPIO_V2_LINE_FLAG_OUTPUT);
  line_attr(req, 0b10, in);
  output_values(req, 0b01, 0b01);
  ASSERT_EQ(rig.kernel.ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req), 0);
  gpio_v2_line_values v{};
  v.mask = 0b11;
  ASSERT_EQ(rig.kernel.ioctl(req.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v), 0);
  EXPECT_EQ(v.bits, 0b01u);
  EXPECT_EQ(rig.kernel.session(), nullptr);  // nothing reached the panel
}

// ---- Clocks, the signal and the end of the run ---------------------------------------

TEST(FakeKernelClock, SleepsAdvanceVirtualTimeRoundedUpToMicroseconds) {
  struct Case {
    long sec, nsec;
    int result;
    std::uint64_t now_us;
    const char *log;
  };
  // Part of a microsecond counts as a whole one: 1500 ns become 2 us. Negative times and
  // 1'000'000'000 ns or more are refused, and then neither the clock nor the log moves.
  const Case cases[] = {
      {0, 1500, 0, 2, "#linux 0 nanosleep 2us"},
      {0, 1000, 0, 1, "#linux 0 nanosleep 1us"},
      {2, 5'000'000, 0, 2'005'000, "#linux 0 nanosleep 2005000us"},
      {0, 0, 0, 0, "#linux 0 nanosleep 0us"},
      {0, -1, -EINVAL, 0, nullptr},
      {0, 1'000'000'000, -EINVAL, 0, nullptr},
      {-1, 0, -EINVAL, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.sec) + " s " + std::to_string(c.nsec) + " ns");
    Rig rig(settings("sleep"));
    const timespec req{c.sec, c.nsec};
    // The remaining time starts at a value that is not zero, so the check sees that a finished
    // sleep clears it.
    timespec rem{9, 9};
    EXPECT_EQ(rig.kernel.nanosleep(&req, &rem), c.result);
    EXPECT_EQ(rig.kernel.now_us(), c.now_us);
    if (c.log != nullptr) {
      EXPECT_EQ(joined(rig.host.log), std::string(c.log) + "\n");
      EXPECT_EQ(rem.tv_sec, 0);
      EXPECT_EQ(rem.tv_nsec, 0);
    } else {
      EXPECT_TRUE(rig.host.log.empty());
    }
  }
  Rig rig(settings("sleep"));
  EXPECT_EQ(rig.kernel.nanosleep(nullptr, nullptr), -EINVAL);
  // Whole milliseconds are the delays of the panel's wire.
  const timespec ms{0, 3'000'000};
  ASSERT_EQ(rig.kernel.nanosleep(&ms, nullptr), 0);
  // The sleep alone started a session, and its event carries the time at which the delay began, 0.
  EXPECT_EQ(events(rig.wire()), "0 DELAY 3\n");
}

// In the virtual case the five reads fall at 1000.5, 1000.75, 1001, 1001.25 and 1001.5 s, and
// time() drops the fraction. The sleep before them does not shift these values, as the stage
// starts with the first read.
TEST(FakeKernelClock, ClockStageRunsFromTheFirstReadAndEndsTheRun) {
  struct Case {
    const char *what;
    bool real_wall;
    std::vector<time_t> reads;  // what time() gives, one read after another
    std::uint64_t now_us;       // virtual time after them
    int ends;
  };
  const Case cases[] = {
      // EPOCH 1000.5, POLL_US 250000, CLOCK_S 1: four reads fill the stage,
      // the fifth finds it over (the run ends before it reads).
      {"virtual", false, {1000, 1000, 1001, 1001, 1001}, 1'250'000, 1},
      // The real clock (from 2000 s) moves by POLL_US at each read: the
      // same pace, pulled along.
      {"real", true, {2000, 2000, 2000, 2001, 2001}, 1'250'000, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Settings s = settings("clock");
    s.poll_us = 250'000;
    s.clock_us = 1'000'000;
    if (c.real_wall) {
      s.real_wall = true;
    } else {
      s.epoch_s = 1000.5;
    }
    Rig rig(s);
    // 2000 s in microseconds. Only the real case reads this clock; its pauses move it through
    // real_pause_us.
    rig.host.real_us = 2'000'000'000;
    const timespec before{0, 300'000'000};
    ASSERT_EQ(rig.kernel.nanosleep(&before, nullptr), 0);  // stage 1..7 of the demo
    std::vector<time_t> reads;
    for (std::size_t i = 0; i < c.reads.size(); ++i) reads.push_back(rig.kernel.time());
    EXPECT_EQ(reads, c.reads);
    // now_us in the table counts from the first read: five reads of 250'000 us each, after the
    // 300'000 us slept before.
    EXPECT_EQ(rig.kernel.now_us(), 300'000 + c.now_us);
    EXPECT_EQ(rig.host.ends, c.ends);
    EXPECT_EQ(rig.host.log[1], "#linux 300000 clock stage");
  }
}

// Three sleeps of 400 ms end at 400, 800 and 1200 ms. The signal is due at 500 ms and the limit at
// 900 ms, so the first sleep meets neither, the second brings the signal and the third the limit.
TEST(FakeKernelClock, SignalOnceAtItsTimeAndTheRunLimit) {
  Settings s = settings("signal");
  s.signal = SIGTERM;
  s.signal_at_us = 500'000;
  s.limit_us = 900'000;
  Rig rig(s);
  const timespec step{0, 400'000'000};
  ASSERT_EQ(rig.kernel.nanosleep(&step, nullptr), 0);
  EXPECT_TRUE(rig.host.signals.empty());
  ASSERT_EQ(rig.kernel.nanosleep(&step, nullptr), 0);
  EXPECT_EQ(rig.host.signals, std::vector<int>{SIGTERM});
  // The signal arrives when the sleep that passes its time is over, so it is logged at 800000 and
  // not at 500000.
  EXPECT_EQ(rig.host.log.back(), "#linux 800000 signal TERM");
  EXPECT_EQ(rig.host.ends, 0);
  ASSERT_EQ(rig.kernel.nanosleep(&step, nullptr), 0);
  // The third sleep ends past the signal's time too, but the signal is not sent again.
  EXPECT_EQ(rig.host.signals.size(), 1u);
  EXPECT_EQ(rig.host.ends, 1);
  // At the end the report says what ended the run, and the files are written
  // while the Host knows it is the session's own work.
  rig.kernel.exiting(0);
  EXPECT_EQ(rig.host.log.back(), "#linux 1200000 _exit 0");
  // The sleeps went to the panel's wire as delays and so started a session; without one there
  // would be nothing to finish.
  ASSERT_TRUE(rig.kernel.finishable());
  const FakeKernel::Finished end = rig.kernel.finish();
  EXPECT_TRUE(end.written);
  // rfind with position 0 can match only at the start, so this checks the beginning of the report
  // and leaves the rest open.
  EXPECT_EQ(end.report.rfind("linux sim: run limit reached at 1.200 s virtual\nvirtual panel: ", 0), 0u)
      << end.report;
  EXPECT_EQ(rig.host.session_work_seen, "()()");  // its start, its finish
  EXPECT_FALSE(rig.kernel.finishable());
  EXPECT_FALSE(rig.kernel.finish().written);  // once only
}

TEST(FakeKernelClock, FinishReportsFilesItCannotWrite) {
  Settings s = settings("unwritable");
  // No folder can be made under /proc, not even by root, so the writing fails for whoever runs the
  // test.
  s.session.out_dir = "/proc/self/no-such-folder/out";
  Rig rig(s);
  EXPECT_FALSE(rig.kernel.finishable());  // nothing reached the panel yet
  const timespec step{0, 1'000'000};
  // One sleep is enough to start the session, which gives finish() files to write.
  ASSERT_EQ(rig.kernel.nanosleep(&step, nullptr), 0);
  const FakeKernel::Finished end = rig.kernel.finish();
  EXPECT_FALSE(end.written);
  EXPECT_EQ(end.report.rfind("linux sim: could not write the panel's files: ", 0), 0u) << end.report;
}

// ---- Settings from the environment ---------------------------------------------------

TEST(FakeKernelSettings, TheEnvironmentFillsTheSettings) {
  const std::vector<std::pair<const char *, const char *>> vars = {
      {"INKPANEL_LINUXSIM_BOARD", "pi5-old"},     {"INKPANEL_LINUXSIM_SPIDEVS", "/dev/spidev10.0"},
      {"INKPANEL_LINUXSIM_PANEL_PINS", "5,6,13"}, {"INKPANEL_LINUXSIM_CLAIMED", "13=spi0 CS0"},
      {"INKPANEL_LINUXSIM_BUFSIZ", "missing"},    {"INKPANEL_LINUXSIM_SIGNAL", "INT:1.5"},
      {"INKPANEL_LINUXSIM_LIMIT_S", "2"},         {"INKPANEL_LINUXSIM_DENY", "/dev/gpiochip0,/dev/gpiochip1"},
  };
  for (const auto &[name, value] : vars) setenv(name, value, 1);
  const Settings s = inkpanel::linuxsim::settings_from_env();
  // The variables are removed before the first check, because a failing ASSERT leaves the test at
  // once and would otherwise pass them on to later ones.
  for (const auto &[name, value] : vars) unsetenv(name);
  EXPECT_EQ(s.chips.size(), 5u);
  EXPECT_EQ(s.header_chip, 4u);
  EXPECT_EQ(s.chips[4].label, "pinctrl-rp1");
  ASSERT_EQ(s.spidevs.size(), 1u);
  EXPECT_EQ(s.spidevs[0].path, "/dev/spidev10.0");
  EXPECT_EQ(s.panel_busy, 13u);
  EXPECT_TRUE(s.chips[4].lines[13].used);
  EXPECT_EQ(s.chips[4].lines[13].consumer, "spi0 CS0");
  EXPECT_FALSE(s.bufsiz);
  EXPECT_EQ(s.signal, SIGINT);
  // 1.5 s in microseconds, from the part of INT:1.5 after the colon.
  EXPECT_EQ(s.signal_at_us, 1'500'000u);
  EXPECT_EQ(s.limit_us, std::optional<std::uint64_t>(2'000'000));
  EXPECT_EQ(s.deny.size(), 2u);
  EXPECT_EQ(s.session.source, "linux");
  EXPECT_EQ(s.session.spi_hz, 4'000'000u);

  // With the variables gone, a second call shows that nothing is kept from the first: the two
  // chips are those of pi4 again.
  const Settings defaults = inkpanel::linuxsim::settings_from_env();
  EXPECT_EQ(defaults.chips.size(), 2u);
  EXPECT_EQ(defaults.spidevs.size(), 2u);
  EXPECT_EQ(defaults.bufsiz, std::optional<std::size_t>(4096));
  EXPECT_EQ(defaults.clock_us, 10'000'000u);
}

TEST(FakeKernelSettingsDeathTest, ABadValueEndsTheProcessNamingTheVariable) {
  // Each value breaks a different check: a board that is not known, two pins instead of three, a
  // line beyond the 58 of the header chip, a number below its minimum of 1, a signal other than
  // TERM or INT, a word WALL does not take, and a number one above its maximum of 999999.
  const std::pair<const char *, const char *> cases[] = {
      {"BOARD", "pi3"},    {"PANEL_PINS", "17,25"}, {"CLAIMED", "99=x"},    {"BUFSIZ", "0"},
      {"SIGNAL", "HUP:1"}, {"WALL", "fast"},        {"POLL_US", "1000000"},
  };
  for (const auto &[key, value] : cases) {
    const std::string name = std::string("INKPANEL_LINUXSIM_") + key;
    // The call under test runs in a child process, which inherits the environment, so the variable
    // has to be set before it. The parent survives and removes the variable for the next case.
    setenv(name.c_str(), value, 1);
    // Status 64 and the start of the line on stderr are both checked; the line must begin with the
    // variable's full name and '='.
    EXPECT_EXIT(inkpanel::linuxsim::settings_from_env(), ::testing::ExitedWithCode(64),
                "^linux sim: " + name + "=");
    unsetenv(name.c_str());
  }
}

}  // namespace
