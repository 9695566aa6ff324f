// The hints of the kernel I/O library are data; the command words them with
// its options, or with the INKPANEL_* variable a value came from. A table of
// errors as the library makes them, each with the options given and the
// environment, and the command's line for it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

#include "inkpanel/kernel_io.h"
#include "inkpanel/kio_words.h"

namespace {

using inkpanel::app::Failure;
using inkpanel::app::OpenOptions;
using namespace inkpanel::kio;

// Checks the sentence that kio_failure() builds from an error, the options given and the
// environment, and for the command its exit status too. Each table row runs inside its own
// Environment, so the outcome depends on the row and not on the shell that started the test. The
// command tests pass their options through command(), which fills in the option names, while the
// program tests leave the names alone; that is what turns --spi into OpenOptions::spidev or
// INKPANEL_SPIDEV. The last test takes its errors from check_spi_node() and parse_pins() instead
// of building them by hand.
const char *const kVariables[] = {"INKPANEL_SPIDEV", "INKPANEL_GPIOCHIP", "INKPANEL_PINS", "INKPANEL_SPI_HZ"};

// Holds the INKPANEL_* variables of one row for one scope. The environment belongs to the whole
// process, so a value left behind would change the wording expected by the next row.
class Environment {
 public:
  // Clears the four names first, so a variable missing from values is really unset. An entry with
  // an empty value is still set, to the empty string; one row depends on that difference. A name
  // outside kVariables would be set here but not removed by the destructor.
  explicit Environment(const std::map<std::string, std::string> &values) {
    for (const char *n : kVariables) unsetenv(n);
    for (const auto &[k, v] : values) setenv(k.c_str(), v.c_str(), 1);
  }
  // Unsets and does not restore: values the variables had before the test are gone afterwards.
  ~Environment() {
    for (const char *n : kVariables) unsetenv(n);
  }
  // A copy would clear the variables at its own end while the original is still in use.
  Environment(const Environment &) = delete;
  Environment &operator=(const Environment &) = delete;
};

// setting and from_env matter to the rows about a rejected value, where they choose the prefix,
// such as "--pins: ". Rows with a hint keep the defaults.
Error error(ErrorKind kind, std::string message, Hint hint, Setting setting = Setting::None,
            bool from_env = false) {
  Error e;
  e.kind = kind;
  e.message = std::move(message);
  e.hint = hint;
  e.setting = setting;
  e.from_env = from_env;
  return e;
}

// The options as the command gives them: its option names.
OpenOptions command(OpenOptions o) {
  // Works on a copy, so the options in the const table stay as written.
  o.names = inkpanel::kCommandNames;
  return o;
}

// Every expected line about a missing node joins this text between the library's message and the
// ", or give the node with" ending.
const std::string kEnableSpi =
    "enable SPI (dtparam=spi=on in /boot/firmware/config.txt, or raspi-config: Interface Options, SPI), "
    "reboot";

TEST(CommandWords, NameTheOptionOrTheVariableTheValueCameFrom) {
  // In the rows with a hint error.from_env stays false, so kio_failure() has to find the source of
  // the value from options and env itself.
  struct Case {
    const char *name;
    Error error;
    OpenOptions options;
    std::map<std::string, std::string> env;
    std::string line;
    int status;
  };
  // Each of these sets one field. The row with spi also sets INKPANEL_SPIDEV to another path and
  // still expects --spi: an option given wins over the variable.
  OpenOptions spi, chip, pins;
  spi.spidev = "/dev/spidev3.1";
  chip.gpiochip = "/dev/gpiochip7";
  pins.pins = "5,6,13";
  const Error no_node = error(ErrorKind::NoSpiNode, "no SPI node /dev/spidev3.1 (x)", Hint::EnableSpi);
  const Error no_chip = error(ErrorKind::NoChip, "no GPIO chip /dev/gpiochip7 (x)", Hint::NameChip);
  const Error no_names =
      error(ErrorKind::NoChip, "no GPIO chip has lines named A (found: B)", Hint::NameChipAndPins);
  const Error held = error(ErrorKind::LineBusy, "GPIO line 24 is in use by \"w1\"", Hint::FreeLine);
  // A bad setting, so this hint ends in status 2 where the other hints end in 4.
  const Error beyond = error(ErrorKind::BadSetting, "line 25 is not on C (8 lines)", Hint::CheckPins);
  const Case cases[] = {
      {"no node, default",
       no_node,
       {},
       {},
       "no SPI node /dev/spidev3.1 (x): " + kEnableSpi + ", or give the node with --spi",
       4},
      {"no node, option",
       no_node,
       spi,
       {{"INKPANEL_SPIDEV", "/dev/spidev9.9"}},
       "no SPI node /dev/spidev3.1 (x): " + kEnableSpi + ", or give the node with --spi",
       4},
      {"no node, variable",
       no_node,
       {},
       {{"INKPANEL_SPIDEV", "/dev/spidev3.1"}},
       "no SPI node /dev/spidev3.1 (x): " + kEnableSpi + ", or give the node with INKPANEL_SPIDEV",
       4},
      {"empty variable is unset",
       no_node,
       {},
       {{"INKPANEL_SPIDEV", ""}},
       "no SPI node /dev/spidev3.1 (x): " + kEnableSpi + ", or give the node with --spi",
       4},
      {"chip, option",
       no_chip,
       chip,
       {},
       "no GPIO chip /dev/gpiochip7 (x): give one of /dev/gpiochip* with --gpiochip",
       4},
      {"chip, variable",
       no_chip,
       {},
       {{"INKPANEL_GPIOCHIP", "/dev/gpiochip7"}},
       "no GPIO chip /dev/gpiochip7 (x): give one of /dev/gpiochip* with INKPANEL_GPIOCHIP",
       4},
      {"no names, pins from the variable",
       no_names,
       {},
       {{"INKPANEL_PINS", "5,6,13"}},
       "no GPIO chip has lines named A (found: B): give the chip and its lines with --gpiochip and "
       "INKPANEL_PINS",
       4},
      {"line held, option over variable",
       held,
       pins,
       {{"INKPANEL_PINS", "1,2,3"}},
       "GPIO line 24 is in use by \"w1\": free it (dtoverlay, another program) or pick other lines with "
       "--pins",
       4},
      {"line beyond the chip", beyond, {}, {}, "line 25 is not on C (8 lines): check --pins", 2},
      {"group spi",
       error(ErrorKind::Permission, "no permission to open S", Hint::JoinSpiGroup),
       {},
       {},
       "no permission to open S: add yourself to group spi (sudo usermod -aG spi $USER) and log in again",
       4},
      {"group gpio",
       error(ErrorKind::Permission, "no permission to open G", Hint::JoinGpioGroup),
       {},
       {},
       "no permission to open G: add yourself to group gpio (sudo usermod -aG gpio $USER) and log in again",
       4},
      {"bufsiz",
       error(ErrorKind::Transfer, "too small: rounded up", Hint::RaiseBufsiz),
       {},
       {},
       "too small: rounded up; raise it with spidev.bufsiz=4096 on the kernel command line (cmdline.txt) and "
       "reboot, or reload the module with modprobe spidev bufsiz=4096",
       4},
      {"no hint",
       error(ErrorKind::Transfer, "SPI transfer failed: EIO", Hint::None),
       {},
       {},
       "SPI transfer failed: EIO",
       4},
      {"bad option value",
       error(ErrorKind::BadSetting, "pins '1,1,2': bad", Hint::None, Setting::Pins),
       {},
       {{"INKPANEL_PINS", "5,6,13"}},
       "--pins: pins '1,1,2': bad",
       2},
      {"bad variable value",
       error(ErrorKind::BadSetting, "SPI clock '4MHz': bad", Hint::None, Setting::SpiHz, true),
       {},
       {{"INKPANEL_SPI_HZ", "4MHz"}},
       "INKPANEL_SPI_HZ: SPI clock '4MHz': bad",
       2},
  };
  for (const Case &c : cases) {
    // Has to stand before the kio_failure() call and live to the end of the pass, as the variables
    // are looked up while the line is worded.
    const Environment env(c.env);
    const Failure f = inkpanel::app::kio_failure(c.error, command(c.options));
    // c.line is a std::string, so this compares the text and not two pointers.
    EXPECT_EQ(f.what(), c.line) << c.name;
    EXPECT_EQ(f.status(), c.status) << c.name;
    // The cause has to survive the wording, so that a caller can branch on kind and hint without
    // parsing the sentence.
    EXPECT_EQ(f.cause().kind, c.error.kind) << c.name;
    EXPECT_EQ(f.cause().hint, c.error.hint) << c.name;
  }
}

// A program of one's own has no options: it names the OpenOptions field it
// set, else the variable the value can be given with.
TEST(ProgramWords, NameTheFieldItSetOrTheVariable) {
  // There is no status column here; these rows check the text alone.
  struct Case {
    const char *name;
    Error error;
    OpenOptions options;
    std::map<std::string, std::string> env;
    std::string line;
  };
  OpenOptions spi, pins;
  spi.spidev = "/dev/spidev3.1";
  pins.pins = "5,6,13";
  const Error no_node = error(ErrorKind::NoSpiNode, "no SPI node /dev/spidev3.1 (x)", Hint::EnableSpi);
  const Case cases[] = {
      {"no node, default",
       no_node,
       {},
       {},
       "no SPI node /dev/spidev3.1 (x): " + kEnableSpi + ", or give the node with INKPANEL_SPIDEV"},
      {"no node, field",
       no_node,
       spi,
       {},
       "no SPI node /dev/spidev3.1 (x): " + kEnableSpi + ", or give the node with OpenOptions::spidev"},
      {"line held, field over variable",
       error(ErrorKind::LineBusy, "GPIO line 24 is in use by \"w1\"", Hint::FreeLine),
       pins,
       {{"INKPANEL_PINS", "1,2,3"}},
       "GPIO line 24 is in use by \"w1\": free it (dtoverlay, another program) or pick other lines with "
       "OpenOptions::pins"},
      {"bad field value",
       error(ErrorKind::BadSetting, "pins '1,1,2': bad", Hint::None, Setting::Pins),
       pins,
       {},
       "OpenOptions::pins: pins '1,1,2': bad"},
      {"bad variable value",
       error(ErrorKind::BadSetting, "SPI clock '4MHz': bad", Hint::None, Setting::SpiHz, true),
       {},
       {{"INKPANEL_SPI_HZ", "4MHz"}},
       "INKPANEL_SPI_HZ: SPI clock '4MHz': bad"},
  };
  for (const Case &c : cases) {
    const Environment env(c.env);
    // Both sides are C strings, which EXPECT_EQ would compare by address.
    EXPECT_STREQ(inkpanel::app::kio_failure(c.error, c.options).what(), c.line.c_str()) << c.name;
  }
}

// What the library finds is the fact, the errno and the hint, with nothing
// worded for a person in the message; the command's failure keeps them.
TEST(CommandWords, TheLibrarysErrorsCarryTheirCause) {
  const Environment env({});
  // The directory does not exist, so ENOENT comes from the ordinary file system and the test needs
  // neither a device nor the simulator.
  const Error e = check_spi_node("/nonexistent-inkpanel-test/spidev0.0");
  EXPECT_EQ(e.kind, ErrorKind::NoSpiNode);
  EXPECT_EQ(e.sys_errno, ENOENT);
  EXPECT_EQ(e.hint, Hint::EnableSpi);
  EXPECT_EQ(e.message, "no SPI node /nonexistent-inkpanel-test/spidev0.0 (No such file or directory)");
  const Failure f = inkpanel::app::kio_failure(e, command({}));
  EXPECT_EQ(f.status(), inkpanel::app::kNoDevice);
  EXPECT_EQ(f.cause().sys_errno, ENOENT);
  EXPECT_NE(std::string(f.what()).find("or give the node with --spi"), std::string::npos) << f.what();

  Pins pins;
  // One entry that is not a number rejects the whole list. parse_pins() gets the text without its
  // source, so from_env stays false.
  const Error bad = parse_pins("17,x,24", pins);
  EXPECT_EQ(bad.kind, ErrorKind::BadSetting);
  EXPECT_EQ(bad.setting, Setting::Pins);
  EXPECT_FALSE(bad.from_env);
  EXPECT_EQ(inkpanel::app::kio_failure(bad, {}).status(), inkpanel::app::kUsage);
}

}  // namespace
