// The failure table (inkpanel/failure.h) is the one place a failure's kind
// becomes an exit status and a Python class: every kind has a row that
// gives both, the command's statuses are the ones it documents, and a demo
// program ends with the command's status for the same failure, so one status
// means one thing whichever program ends with it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "inkpanel/failure.h"
#include "inkpanel/kio_words.h"
#include "inkpanel/status.h"

namespace {

using inkpanel::FailureInfo;
using inkpanel::FailureKind;
using inkpanel::app::Failure;

std::string read(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The statuses of the first column of a Markdown table that follows
// `heading` ("| 130, 143 | ..." gives both).
std::set<int> documented_statuses(const std::string &text, const std::string &heading) {
  std::set<int> out;
  const std::size_t at = text.find(heading);
  if (at == std::string::npos) return out;
  std::istringstream lines(text.substr(at));
  std::string line;
  bool in_table = false;
  while (std::getline(lines, line)) {
    if (line.rfind("| Status", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (line.rfind("|---", 0) == 0) continue;
    if (line.rfind("| ", 0) != 0) break;
    const std::string first = line.substr(2, line.find(" |", 1) - 2);
    int value = -1;
    for (const char c : first + " ") {
      if (c >= '0' && c <= '9') {
        value = (value < 0 ? 0 : value * 10) + (c - '0');
      } else if (value >= 0) {
        out.insert(value);
        value = -1;
      }
    }
  }
  return out;
}

// Every kind up to the last has its row: a status, a name and a Python
// class, the class's doc string given on its first row. A kind added to the
// enum without a row fails here (and the static_asserts of failure.h).
TEST(FailureTable, EveryKindHasAStatusAClassAndAName) {
  ASSERT_EQ(inkpanel::kFailureCount, static_cast<std::size_t>(FailureKind::Interrupted) + 1);
  std::set<std::string> names, documented;
  for (std::size_t i = 1; i < inkpanel::kFailureCount; ++i) {
    const auto kind = static_cast<FailureKind>(i);
    const FailureInfo &f = inkpanel::failure_info(kind);
    EXPECT_EQ(f.kind, kind) << "row " << i;
    EXPECT_GT(f.status, 0) << f.name;
    EXPECT_TRUE(f.status <= 6 || f.status == 128) << f.name << ": " << f.status;
    EXPECT_STRNE(f.name, "") << "row " << i;
    EXPECT_TRUE(names.insert(f.name).second) << f.name << " twice";
    EXPECT_STRNE(f.python_class, "") << f.name << " has no Python class";
    if (documented.insert(f.python_class).second) {
      EXPECT_STRNE(f.python_doc, "") << f.python_class << ": its first row gives no doc string";
    }
  }
  EXPECT_EQ(inkpanel::exit_status(FailureKind::None), 0);
  EXPECT_STREQ(inkpanel::failure_info(FailureKind::Failed).python_class, "Error") << "the base of all";
}

// A failure made from a status alone (Failure(kLocked, ...)) has the kind of
// that status, and so the status again.
TEST(FailureTable, AFailureOfAStatusHasItsKind) {
  const std::pair<inkpanel::app::Status, FailureKind> cases[] = {
      {inkpanel::app::kFailed, FailureKind::Failed},
      {inkpanel::app::kUsage, FailureKind::BadSetting},
      {inkpanel::app::kBadInput, FailureKind::BadInput},
      {inkpanel::app::kNoDevice, FailureKind::NoDevice},
      {inkpanel::app::kBusyTimeout, FailureKind::BusyTimeout},
      {inkpanel::app::kLocked, FailureKind::Locked},
      {inkpanel::app::kInterrupt, FailureKind::Interrupted},
      {inkpanel::app::kTerminate, FailureKind::Interrupted},
  };
  for (const auto &[status, kind] : cases) {
    const Failure f(status, "x");
    EXPECT_EQ(f.kind(), kind) << status;
    EXPECT_EQ(f.status(), status);
    if (kind != FailureKind::Interrupted) {
      EXPECT_EQ(inkpanel::exit_status(kind), status);
    }
  }
}

// The statuses the table gives are the ones `inkpanel --help` and the
// command's README list.
TEST(FailureTable, TheStatusesAreTheCommandsDocumentedOnes) {
  const std::set<int> readme =
      documented_statuses(read(INKPANEL_SOURCE_ROOT "/apps/inkpanel/README.md"), "### Exit status");
  ASSERT_FALSE(readme.empty());
  const std::string help = inkpanel::app::status_table();
  for (const FailureInfo &f : inkpanel::kFailures) {
    if (f.kind == FailureKind::Interrupted) continue;  // 128 + the signal: 130, 143, ...
    EXPECT_EQ(readme.count(f.status), 1u) << f.name << ": status " << f.status << " not in the README";
    EXPECT_NE(help.find("\n  " + std::to_string(f.status) + " "), std::string::npos)
        << f.name << ": status " << f.status << " not in --help";
  }
}

// The demo program ends with kio::Error::exit_status(); the command with the
// Failure it makes of the same error. They are one status for every kind the
// kernel I/O library makes, and every status the demo documents is one the
// command documents for that kind of failure (no 5 that is a missing chip to
// one and a BUSY time-out to the other).
TEST(FailureTable, TheDemoEndsWithTheCommandsStatusForEachKind) {
  const FailureKind kinds[] = {FailureKind::BadSetting, FailureKind::NoSpiNode, FailureKind::Permission,
                               FailureKind::NoChip,     FailureKind::LineBusy,  FailureKind::Transfer};
  std::set<int> demo_statuses;
  for (FailureKind k : kinds) {
    inkpanel::kio::Error e;
    e.kind = k;
    e.message = "x";
    const Failure f = inkpanel::app::kio_failure(e, {});
    EXPECT_EQ(e.exit_status(), f.status()) << inkpanel::kind_name(k);
    EXPECT_EQ(f.kind(), k);
    demo_statuses.insert(e.exit_status());
  }
  EXPECT_EQ(demo_statuses, (std::set<int>{inkpanel::app::kUsage, inkpanel::app::kNoDevice}));
  const std::set<int> documented =
      documented_statuses(read(INKPANEL_SOURCE_ROOT "/linux/README.md"), "## Console and exit statuses");
  ASSERT_FALSE(documented.empty());
  for (int s : documented)
    EXPECT_TRUE(demo_statuses.count(s) == 1 || s == inkpanel::app::kInterrupt ||
                s == inkpanel::app::kTerminate)
        << "linux/README.md documents status " << s
        << " for the demo, which is not the command's for its kind";
}

}  // namespace
