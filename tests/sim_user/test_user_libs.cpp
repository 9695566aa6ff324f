// A program of one's own on the simulated libraries: compiled with the
// documented compile line (the Pi's line with another -I and -L, plain C, no
// sanitizer), run, and checked by what reached the panel's wires.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/wire/wire.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using inkpanel::wire::Event;
using inkpanel::wire::Kind;

fs::path scratch(const std::string &name) {
  fs::path d = fs::path(::testing::TempDir()) / ("inkpanel-user-" + std::to_string(getpid())) / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs argv with extra environment entries, stdout and stderr into files;
// the exit status, or -1.
int run(std::vector<std::string> argv, const std::vector<std::string> &extra_env, const fs::path &out,
        const fs::path &err) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char *> envp, args;
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct OwnProgram {
  fs::path dir;
  int status = -1;
  std::string out, err;
  std::vector<Event> events;  // RST, DC, CS and SPI only
  std::vector<Event> all;
};

// cc <source> -I <include> -L <lib dir> -Wl,-rpath,<lib dir> -l<lib> -o <program>, then the program.
OwnProgram compile_and_run(const std::string &name, const char *source, const char *include, const char *lib,
                           const std::string &out_setting) {
  OwnProgram p;
  p.dir = scratch(name);
  const fs::path program = p.dir / name;
  const int cc = run(
      {INKPANEL_CC, source, "-I", include, "-L", INKPANEL_USER_LIB_DIR,
       std::string("-Wl,-rpath,") + INKPANEL_USER_LIB_DIR, std::string("-l") + lib, "-o", program.string()},
      {}, p.dir / "cc.out", p.dir / "cc.err");
  if (cc != 0) {
    ADD_FAILURE() << "the compile line failed: " << read_file(p.dir / "cc.err");
    return p;
  }
  p.status = run({program.string()}, {out_setting + "=" + (p.dir / "panel").string()}, p.dir / "stdout",
                 p.dir / "stderr");
  p.out = read_file(p.dir / "stdout");
  p.err = read_file(p.dir / "stderr");
  const fs::path events = p.dir / "panel" / "events.txt";
  if (!fs::exists(events)) {
    ADD_FAILURE() << "no events.txt; stderr: " << p.err;
    return p;
  }
  p.all = inkpanel::wire::read_file(events.string()).events;
  for (const Event &e : p.all) {
    if (e.kind == Kind::Rst || e.kind == Kind::Dc || e.kind == Kind::Cs || e.kind == Kind::Spi)
      p.events.push_back(e);
  }
  return p;
}

std::string shown(const std::vector<Event> &events) {
  std::string s;
  for (const Event &e : events) {
    char t[32];
    std::snprintf(t, sizeof t, "%s %u, ", inkpanel::wire::kind_name(e.kind), e.value);
    s += t;
  }
  return s;
}

std::vector<std::pair<Kind, unsigned>> kinds_and_values(const std::vector<Event> &events) {
  std::vector<std::pair<Kind, unsigned>> r;
  for (const Event &e : events) r.emplace_back(e.kind, e.value);
  return r;
}

TEST(OwnProgram, Bcm2835ProgramBuildsWithThePlainCompileLineAndDrivesThePanel) {
  OwnProgram p = compile_and_run("own_bcm2835", INKPANEL_OWN_BCM2835, INKPANEL_BCM2835_INCLUDE, "bcm2835",
                                 "INKPANEL_BCM2835_OUT");
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, "bcm2835 10071\nread back 00 00\n");

  // The reset, then each command byte in a frame of its own and the data of
  // writenb and transfern in one frame each; nothing after spi_end.
  const std::vector<std::pair<Kind, unsigned>> expected = {
      {Kind::Cs, 1},     {Kind::Rst, 0}, {Kind::Rst, 1},    {Kind::Dc, 0},     {Kind::Cs, 0},
      {Kind::Spi, 0x11}, {Kind::Cs, 1},  {Kind::Dc, 1},     {Kind::Cs, 0},     {Kind::Spi, 0x03},
      {Kind::Cs, 1},     {Kind::Dc, 0},  {Kind::Cs, 0},     {Kind::Spi, 0x44}, {Kind::Cs, 1},
      {Kind::Dc, 1},     {Kind::Cs, 0},  {Kind::Spi, 0x00}, {Kind::Spi, 0x0F}, {Kind::Cs, 1},
  };
  EXPECT_EQ(kinds_and_values(p.events), expected) << shown(p.events);

  // 10 ms of delayMicroseconds between the reset's edges; bytes 4 us apart in
  // a frame at 2 MHz asked (divider 124: 2.016 MHz, 3.97 us a byte).
  ASSERT_EQ(p.events.size(), expected.size());
  EXPECT_EQ(p.events[2].t_us - p.events[1].t_us, 10'000u);
  EXPECT_EQ(p.events[18].t_us - p.events[17].t_us, 4u);
  if (!HasFailure()) fs::remove_all(p.dir);
}

TEST(OwnProgram, WiringPiProgramBuildsWithThePlainCompileLineAndDrivesThePanel) {
  OwnProgram p = compile_and_run("own_wiringpi", INKPANEL_OWN_WIRINGPI, INKPANEL_WIRINGPI_INCLUDE, "wiringPi",
                                 "INKPANEL_WPI_OUT");
  ASSERT_EQ(p.status, 0) << p.err;
  const std::vector<std::pair<Kind, unsigned>> expected = {
      {Kind::Rst, 0}, {Kind::Rst, 1}, {Kind::Dc, 0}, {Kind::Cs, 0},     {Kind::Spi, 0x11},
      {Kind::Cs, 1},  {Kind::Dc, 1},  {Kind::Cs, 0}, {Kind::Spi, 0x03}, {Kind::Cs, 1},
  };
  EXPECT_EQ(kinds_and_values(p.events), expected) << shown(p.events);
  ASSERT_EQ(p.events.size(), expected.size());
  EXPECT_EQ(p.events[1].t_us - p.events[0].t_us, 10'000u);
  // millis() is the virtual time: at least the 10 ms reset and 10 ms pause.
  unsigned ms = 0;
  ASSERT_EQ(std::sscanf(p.out.c_str(), "after %u ms", &ms), 1) << p.out;
  EXPECT_GE(ms, 20u);
  EXPECT_EQ(ms, p.all.back().t_us / 1000);
  if (!HasFailure()) fs::remove_all(p.dir);
}

}  // namespace
