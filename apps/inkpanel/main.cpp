// inkpanel: show a picture or text on the 2.13-inch e-paper panel from the
// shell, on a Raspberry Pi (kernel spidev + GPIO, or the bcm2835 library) or
// on the virtual panel. One verb a command, --help on every level, quiet on
// success, errors on stderr with what to do next, documented exit statuses
// (inkpanel/status.h). The verbs are the files of commands/ (command.h); this file
// sets up the parser with the global options and runs the verb given.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "inkpanel/backend_names.h"
#include "apps/inkpanel/commands/command.h"
#include "util/own_file.h"
#include "inkpanel/kernel_io.h"
#include "inkpanel/status.h"

namespace {

using namespace inkpanel::app;
using namespace inkpanel::command;

// The usage line without the hidden COMMAND positional (which catches a word
// that is no command, and would show as "[]"); a command is needed.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App *app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    const std::string hidden = " [] [SUBCOMMAND]";
    if (const auto at = usage.find(hidden); at != std::string::npos)
      usage.replace(at, hidden.size(), " SUBCOMMAND");
    return usage;
  }
};

void add_globals(CLI::App &app, Globals &g) {
  app.add_option("--backend", g.backend,
                 "linux (spidev + GPIO character device), bcm2835 (the bcm2835 library, root) or virtual;\n"
                 "default: linux where the SPI node exists, else virtual")
      ->check(CLI::IsMember(backend_names()));
  app.add_option("--spi", g.spidev, "SPI node (default /dev/spidev0.0; INKPANEL_SPIDEV)")
      ->check(not_empty())
      ->type_name("PATH");
  app.add_option("--gpiochip", g.gpiochip,
                 "GPIO chip (default: the one naming the Pi's lines; INKPANEL_GPIOCHIP)")
      ->check(not_empty())
      ->type_name("PATH");
  app.add_option("--pins", g.pins, "GPIO lines RST,DC,BUSY (default 17,25,24; INKPANEL_PINS)")
      ->check(not_empty())
      ->type_name("R,D,B");
  app.add_option("--spi-hz", g.spi_hz, "SPI clock in Hz (default 4000000; INKPANEL_SPI_HZ)")
      ->each([&g](const std::string &) { g.spi_hz_given = true; })
      ->type_name("HZ");
  app.add_option("--out", g.out, "Folder of the virtual panel (default ./inkpanel-virtual)")
      ->check(not_empty())
      ->type_name("DIR");
  app.add_flag("--trust-out", g.trust_out,
               "Use the --out folder although it is a symbolic link, or a folder others can write in\n"
               "(another user's, or everyone's and not sticky): without it such a folder is refused");
  app.add_option("--wait", g.wait_s, "Seconds to wait for a panel another invocation is using (default 5)")
      ->check(finite_range(0.0, 86400.0))
      ->type_name("SECONDS");
  app.add_flag("--stay-awake", g.stay_awake, "Leave the panel powered at the end instead of in deep sleep");
  app.add_flag("-v,--verbose", g.verbose, "Print the driver's console lines and what was sent, on stderr");
  app.add_option("--mqtt", g.mqtt_url,
                 "Send show, text, clear or sleep to a panel's service on this MQTT broker\n"
                 "(mqtt://HOST[:PORT] or mqtts://HOST[:PORT]); with --panel")
      ->type_name("URL");
  app.add_option("--panel", g.panel, "The panel's name on the broker (its service's --name)")
      ->type_name("NAME");
  app.add_option("--mqtt-user", g.mqtt_user, "User name for the broker")->type_name("USER");
  app.add_option("--mqtt-password-file", g.mqtt_password_file,
                 "File holding the broker's password (one line)")
      ->type_name("FILE");
  app.add_option("--mqtt-ca", g.mqtt_ca, "CA certificate the broker's certificate must verify against")
      ->type_name("FILE");
}

// A verb's required word is missing (CLI::RequiredError, or the verb's own
// Verb::missing()).
int missing_word(CLI::App &app, const CLI::Error &e, int argc, char **argv) {
  // `inkpanel text -x`: the word was taken for an option, so the parser
  // only says the text is missing. Say which word and how to give it.
  // The parser passes the word up to the command (fallthrough): it counts
  // only when it came after the verb's name (`inkpanel -x text` is not one).
  const std::vector<CLI::App *> verb = app.get_subcommands();
  const auto after_verb = [&](const std::string &word) {
    bool seen = false;
    for (int i = 1; i < argc; ++i) {
      if (seen && word == argv[i]) return true;
      seen = seen || verb.front()->get_name() == argv[i];
    }
    return false;
  };
  for (const std::string &word : app.remaining(true))
    if (word.size() > 1 && word[0] == '-' && !verb.empty() && after_verb(word)) {
      const std::string shown = inkpanel::files::printable(word);
      std::cerr << kProgram << ": " << e.what() << ": '" << shown
                << "' was taken for an option; give -- before a word that starts with '-' (" << kProgram
                << " " << verb.front()->get_name() << " -- '" << shown
                << "')\nRun with --help for more information.\n";
      return kUsage;
    }
  app.exit(e);
  return kUsage;
}

// The command; main() adds the last catch around it.
int run(int argc, char **argv) {
  CLI::App app{
      "Shows pictures and text on the 2.13-inch black-and-white e-paper panel (250 x 122) from the shell:\n"
      "on a Raspberry Pi over the kernel's spidev and GPIO character device (no root) or the bcm2835\n"
      "library, or on the virtual panel, which writes what the panel would show into a folder.",
      kProgram};
  app.formatter(std::make_shared<UsageFormatter>());
  app.set_version_flag("--version", std::string(kProgram) + " " + INKPANEL_VERSION);
  // The parser's own errors read like the command's others, and quote the
  // values given escaped.
  app.failure_message([](const CLI::App *a, const CLI::Error &e) {
    return std::string(kProgram) + ": " + inkpanel::files::printable(CLI::FailureMessage::simple(a, e), true);
  });
  app.footer(std::string("\nEvery command leaves the panel in deep sleep (unless --stay-awake), also when\n"
                         "interrupted. The panel's picture is kept between invocations (in /run/inkpanel\n"
                         "where the system made it, else $XDG_RUNTIME_DIR, else a private folder in /tmp),\n"
                         "so --partial updates can follow each other across invocations.\n\n") +
             status_table());
  app.fallthrough();
  // A word that is no command lands here (CLI11 matches the commands first).
  std::string unknown_command;
  app.add_option("COMMAND", unknown_command, "show, text, clear, sleep, demo or info")->group("");

  Globals g;
  add_globals(app, g);
  const std::unique_ptr<Verb> verbs[] = {add_show(app), add_text(app), add_clear(app), add_sleep(app),
                                         add_demo(app), add_info(app), add_serve(app)};

  // A subcommand starts with the command's footer (table included); the
  // table is added only to those given a footer of their own.
  for (CLI::App *sub : app.get_subcommands({}))
    if (sub->get_footer().find(status_table()) == std::string::npos)
      sub->footer(sub->get_footer() + (sub->get_footer().empty() ? "" : "\n\n") + status_table());

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::RequiredError &e) {
    return missing_word(app, e, argc, argv);
  } catch (const CLI::ExtrasError &e) {
    // `inkpanel text -x`: a verb whose one required word may be replaced by
    // others (text: a shape) lets the parser get as far as the word left over.
    for (const std::unique_ptr<Verb> &verb : verbs)
      if (verb->subcommand()->parsed() && !verb->missing().empty())
        return missing_word(app, CLI::RequiredError(verb->missing()), argc, argv);
    app.exit(e);
    return kUsage;
  } catch (const CLI::ParseError &e) {
    app.exit(e);
    return e.get_exit_code() == 0 ? kOk : kUsage;
  }
  if (!unknown_command.empty() && !app.get_subcommands().empty()) {
    std::cerr << kProgram << ": unexpected argument '" << inkpanel::files::printable(unknown_command)
              << "'\nRun with --help for more information.\n";
    return kUsage;
  }
  if (!unknown_command.empty() || app.get_subcommands().empty()) {
    std::cerr << kProgram << ": "
              << (unknown_command.empty()
                      ? std::string("a command is needed")
                      : "unknown command '" + inkpanel::files::printable(unknown_command) + "'")
              << ": show, text, clear, sleep, demo or info\nRun with --help for more information.\n";
    return kUsage;
  }

  try {
    // Every setting of the back end first: a bad one stops the command
    // before a picture is read or the panel (or its folder) is touched.
    if (!app.got_subcommand("info")) check_settings(open_options(g));
    for (const std::unique_ptr<Verb> &verb : verbs)
      if (verb->subcommand()->parsed()) return verb->run(g);
  } catch (const Failure &f) {
    (void)std::fflush(stdout);  // only so the console lines come before the message
    std::cerr << kProgram << ": " << inkpanel::files::printable(f.what(), true) << '\n';
    return f.status();
  } catch (const std::exception &e) {
    std::cerr << kProgram << ": " << inkpanel::files::printable(e.what(), true) << '\n';
    return kFailed;
  }
  return kOk;
}

// What went to standard output must have arrived: `inkpanel info > /dev/full`
// (or a full disk) is a failure, not a success with the report lost. A
// failure already reported keeps its own status and message.
int stdout_written(int status) {
  errno = 0;
  std::cout.flush();
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout;
  if (!failed || status != kOk) return status;
  const int e = errno;
  std::fprintf(stderr, "%s: cannot write standard output%s%s\n", kProgram, e != 0 ? ": " : "",
               e != 0 ? std::strerror(e) : "");
  return kFailed;
}

}  // namespace

// Nothing leaves main: a failure the command did not turn into its own
// message (setting up the options, memory) ends it with status 1.
int main(int argc, char **argv) {
  // A standard stream closed at start (`2>&-`, some daemons) reads from and
  // writes to /dev/null, so no file of ours takes its number.
  if (!inkpanel::kio::keep_standard_streams()) return kFailed;
  try {
    return stdout_written(run(argc, argv));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, inkpanel::files::printable(e.what(), true).c_str());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected failure\n", kProgram);
  }
  return kFailed;
}
