// The benchmarks' child measurement: the peak is the program's own, not the
// parent's carried over, and the program's output and status come back.
#include "tools/benchutil/child_usage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using inkpanel::bench::ChildUsage;
using inkpanel::bench::run_measured;

TEST(ChildUsage, PeakIsTheProgramsOwnNotTheParents) {
  // This process grows far beyond what the child will use.
  constexpr std::size_t kParent = 96u << 20;
  std::unique_ptr<char[]> ballast(new char[kParent]);
  std::memset(ballast.get(), 1, kParent);
  const ChildUsage small = run_measured({"/bin/sh", "-c", "exit 0"});
  ASSERT_EQ(small.status, 0);
  ASSERT_GT(small.peak_mib, 0) << "no peak read (ptrace not permitted here?)";
  EXPECT_LT(small.peak_mib, 16.0);
  // A child that does grow: 40 MiB of bytes, each page written.
  const ChildUsage big =
      run_measured({"/bin/sh", "-c", "exec /usr/bin/python3 -c 'b = b\"x\" * (40 << 20); print(len(b))'"});
  ASSERT_EQ(big.status, 0);
  EXPECT_EQ(big.out, std::to_string(40 << 20) + "\n");
  EXPECT_GT(big.peak_mib, 40.0);
  EXPECT_LT(big.peak_mib, 90.0);
  EXPECT_GT(ballast[kParent - 1], 0);
}

TEST(ChildUsage, StatusSignalsAndEnvironmentComeThrough) {
  struct Case {
    const char *script;
    int status;
    const char *out;
  };
  for (const Case &c : {Case{"exit 3", 3, ""}, Case{"kill -TERM $$", 128 + 15, ""},
                        Case{"kill -USR1 $$", 128 + 10, ""},  // a signal stop passes the signal on
                        Case{"echo \"$BENCH_SETTING\"", 0, "given\n"}}) {
    const ChildUsage u = run_measured({"/bin/sh", "-c", c.script}, {"BENCH_SETTING=given"});
    EXPECT_EQ(u.status, c.status) << c.script;
    EXPECT_EQ(u.out, c.out) << c.script;
  }
  EXPECT_EQ(run_measured({"/nonexistent/program"}).status, 127);
}

TEST(ChildUsage, MedianAndSpread) {
  EXPECT_EQ(inkpanel::bench::median({5, 1, 3}), 3);
  EXPECT_EQ(inkpanel::bench::median({4, 1, 3, 2}), 2.5);
  EXPECT_EQ(inkpanel::bench::median({}), 0);
  EXPECT_EQ(inkpanel::bench::spread({5, 1, 3}), 4);
  EXPECT_EQ(inkpanel::bench::spread({}), 0);
}

}  // namespace
