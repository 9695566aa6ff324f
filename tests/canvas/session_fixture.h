// A session on the recording board with a virtual panel behind it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inkpanel/session.h"
#include "tests/canvas/picture.h"
#include "tests/panel/recpanel.h"

namespace inkpanel::test {

inline std::string warnings_text(const panel::Panel &p) {
  std::string s;
  for (const auto &w : p.all_warnings()) s += std::string(panel::check_name(w.check)) + ": " + w.text + "\n";
  return s;
}

class PanelSession : public ::testing::Test {
 protected:
  void SetUp() override { recpanel::attach(); }

  panel::Panel &panel() { return recpanel::settle(); }

  // The panel shows the canvas, pixel for pixel, and the checker is silent.
  void expect_shows(const Canvas &c, const char *step) {
    panel::Panel &p = panel();
    EXPECT_EQ(differences(p.shown(), c), 0) << step;
    EXPECT_TRUE(p.warnings().empty()) << step << "\n" << warnings_text(p);
  }

  // Every test that used a session ends with the panel asleep and powered down.
  void expect_asleep_at_end() {
    panel::Panel done = recpanel::finished();
    EXPECT_TRUE(done.asleep());
    EXPECT_FALSE(done.powered());
    EXPECT_TRUE(done.all_warnings().empty()) << warnings_text(done);
  }

  std::size_t frames() { return panel().frames().size(); }
  panel::RefreshKind last_kind() { return panel().frames().back().kind; }
};

}  // namespace inkpanel::test
