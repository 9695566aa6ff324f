// `inkpanel info`: the library's version, which back end would be used and
// why, the picture cache's folder, the SPI node and the GPIO chip and lines,
// and what to do about each problem found (status 4 when the back end it
// would use has one).
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>

#include "apps/inkpanel/commands/command.h"
#include "inkpanel/serve_client.h"
#include "util/own_file.h"
#include "inkpanel/status.h"
#include "inkpanel/version.h"

namespace inkpanel::command {

using namespace inkpanel::app;

namespace {

// Prints the survey; kNoDevice when the back end it would use has a problem.
int report(const Globals &g, std::ostream &out);

// The survey, every line escaped (it names paths from options, variables and
// the machine, chips' and lines' names and other programs' consumer names).
int report(const Globals &g) {
  std::ostringstream text;
  const int status = report(g, text);
  std::cout << inkpanel::files::printable(text.str(), true);
  return status;
}

int report(const Globals &g, std::ostream &out) {
  // Names from outside on one line each: a newline in one is escaped too.
  using inkpanel::files::printable;
  OpenOptions o = open_options(g);
  Choice c = choose_backend(o);
  int problems = 0;
  auto problem = [&](const std::string &what, const std::string &todo) {
    ++problems;
    out << "  problem: " << what << "\n    to do: " << todo << '\n';
  };
  out << "library: inkpanel " << library_version() << '\n';
  out << "back end: " << backend_name(c.backend) << " (" << c.why << ")\n";
  if (c.backend == Backend::Virtual) {
    const std::string dir = o.out_dir.empty() ? kDefaultVirtualDir : o.out_dir;
    out << "virtual panel: " << printable(dir) << "/ (last.png, events.txt, state.txt)\n";
  }
  // A service holding the panel: who, since when, how many updates.
  serve::Request status;
  status.verb = serve::Verb::Status;
  std::optional<serve::Answer> served;
  try {
    served = through_service(g, status);
  } catch (const Failure &f) {
    std::cout << "service: none answering (" << inkpanel::files::printable(f.what()) << ")\n";
  }
  if (served) {
    std::cout << "service: pid " << served->pid << " holds the panel, since "
              << serve::local_time(served->since) << ", " << served->updates
              << (served->updates == 1 ? " update" : " updates") << '\n';
  }
  std::string why;
  const std::string rt = runtime_dir(&why);
  out << "picture cache: "
      << (rt.empty()    ? "none (" + why + "); every update is a full refresh"
          : why.empty() ? rt
                        : rt + " (" + why + ")")
      << '\n';

  const kio::SystemInfo si = kio::query_system();
  const std::size_t align = kio::kernel_transfer_align();
  const std::size_t per_transfer = kio::transfer_limit(si.bufsiz, align);
  bool found = false;
  for (const auto &n : si.spidev) found = found || n.path == c.config.spidev;
  // A clock and a buffer are those of a node that is there.
  if (found)
    out << "SPI node: " << printable(c.config.spidev) << ", clock " << c.config.spi_hz << " Hz, up to "
        << per_transfer << " bytes a transfer"
        << (si.bufsiz_read ? "" : " (spidev default; bufsiz not readable)") << '\n';
  else
    out << "SPI node: " << printable(c.config.spidev) << " (not present)\n";
  if (found && per_transfer == 0 && c.backend != Backend::Virtual)
    problem(kio::bufsiz_too_small(si.bufsiz, align), "raise spidev.bufsiz (4096 is spidev's default)");
  for (const auto &n : si.spidev) {
    out << "  " << n.path << ": " << (n.open_errno ? std::strerror(n.open_errno) : "can be opened") << '\n';
    if (n.path == c.config.spidev) {
      if (n.open_errno)
        problem("no access to " + n.path + " (" + std::strerror(n.open_errno) + ")",
                kio::machine_steps(kio::Hint::JoinSpiGroup));
    }
  }
  if (!found && c.backend != Backend::Virtual)
    problem(printable(c.config.spidev) + " does not exist",
            std::string(kio::machine_steps(kio::Hint::EnableSpi)) + ", or give the node with --spi");
  std::string chip = c.config.gpiochip.empty() ? kio::find_chip(si, c.config.pins) : c.config.gpiochip;
  out << "GPIO chip: " << (chip.empty() ? "none found" : printable(chip)) << ", lines RST "
      << c.config.pins.rst << ", DC " << c.config.pins.dc << ", BUSY " << c.config.pins.busy << '\n';
  bool chip_seen = false;
  for (const auto &ch : si.chips) {
    if (ch.path != chip) continue;
    chip_seen = true;
    if (ch.open_errno) {
      problem("no access to " + ch.path + " (" + std::strerror(ch.open_errno) + ")",
              kio::machine_steps(kio::Hint::JoinGpioGroup));
      continue;
    }
    // The chip's names come from its driver, a line's consumer from whichever
    // program requested it (any user who may open the chip): shown escaped.
    out << "  " << ch.path << ": " << printable(ch.name) << " (" << printable(ch.label) << "), " << ch.lines
        << " lines\n";
    const std::pair<const char *, unsigned> wanted[] = {
        {"RST", c.config.pins.rst}, {"DC", c.config.pins.dc}, {"BUSY", c.config.pins.busy}};
    for (const auto &[role, offset] : wanted) {
      const kio::LineInfo *li = nullptr;
      for (const auto &l : ch.line_info)
        if (l.offset == offset) li = &l;
      if (!li) {
        problem(std::string(role) + " line " + std::to_string(offset) + " is not on " + ch.path,
                "give the right lines with --pins RST,DC,BUSY");
        continue;
      }
      out << "  " << role << ": line " << offset << " " << printable(li->name) << ", "
          << (li->used ? "used by '" + printable(li->consumer) + "'" : std::string("free")) << '\n';
      if (li->used && li->consumer != kio::kConsumer)
        problem(
            std::string(role) + " line " + std::to_string(offset) + " is used by '" + li->consumer + "'",
            "stop the program or remove the overlay that holds it, or wire the panel to free lines (--pins)");
    }
  }
  std::string denied;  // chips that may not be opened: the panel's may be one
  for (const auto &ch : si.chips)
    if (chip.empty() && (ch.open_errno == EACCES || ch.open_errno == EPERM))
      denied += (denied.empty() ? "" : ", ") + ch.path;
  if (!denied.empty() && c.backend != Backend::Virtual)
    problem("no permission to open " + denied + ", so the chip with the panel's lines cannot be found",
            kio::machine_steps(kio::Hint::JoinGpioGroup));
  else if (!chip_seen && c.backend != Backend::Virtual)
    problem(chip.empty() ? "no GPIO chip names the lines GPIO" + std::to_string(c.config.pins.rst) + ", ..."
                         : chip + " does not exist",
            "give the chip with --gpiochip /dev/gpiochipN (INKPANEL_GPIOCHIP)");
  if (problems == 0) out << "no problems found\n";
  return problems == 0 || c.backend == Backend::Virtual ? kOk : kNoDevice;
}

class Info : public Verb {
 public:
  explicit Info(CLI::App &app) {
    subcommand_ = app.add_subcommand(
        "info", "Which back end would be used and why; SPI node, GPIO lines and what to fix");
  }
  int run(const Globals &g) override { return report(g); }
};

}  // namespace

std::unique_ptr<Verb> add_info(CLI::App &app) { return std::make_unique<Info>(app); }

}  // namespace inkpanel::command
