// Display library: clears, pictures, icons, text, progress bar and clock
// face, checked as the windows and RAM data they send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Display_Lib.h"
#include "EPD_drive.h"
#include "tests/core/expect_wire.h"
#include "tests/recboard/recboard.h"

namespace rb = inkpanel::recboard;
using inkpanel::test::byte_tokens;
using inkpanel::test::parse_groups;
using inkpanel::test::same_tokens;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Fill value for the staging buffer. A byte that still holds it after a call counts as untouched,
// so the tests can detect writes outside the expected range.
const std::uint8_t kSentinel = 0xA5;

// Every test starts with a reset recording board and a staging buffer full of sentinels. Tests
// that loop over cases call rb::reset() themselves, which empties the log but leaves the buffer as
// the last call left it, so they refill it where they check it again.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    rb::reset(rb::BusyMode::Ready);
    std::memset(buffer, kSentinel, sizeof buffer);
  }
  // Refers to the board's own log, not a copy, so its contents change with the next library call
  // or reset. Results taken from it, such as ram_writes(), have to be computed again after that.
  const std::vector<inkpanel::wire::Event> &events() const { return rb::board().events; }
};

// One EPD_Dis_Part pass as seen on the wire: its window bytes and its RAM data.
struct Write {
  std::vector<rb::WireByte> window;  // 0x44 .. 0x4F groups before the 0x24
  Bytes data;                        // the bytes after 0x24
};

// Splits the wire into RAM writes: everything since the previous write (or
// refresh request) up to a 0x24 is that write's window.
std::vector<Write> ram_writes(const std::vector<inkpanel::wire::Event> &events) {
  std::vector<Write> out;
  // Commands and parameters seen since the last cut. They become the window of the next write, or
  // are dropped when a refresh request arrives first.
  std::vector<rb::WireByte> pending;
  bool in_data = false;
  for (const auto &b : rb::wire_bytes(events)) {
    // dc 0 marks a command byte. Any command ends the RAM data before it, while a data byte keeps
    // the current state, so picture bytes equal to 0x24 or 0x20 are never taken for commands.
    if (b.dc == 0) {
      in_data = false;
      if (b.value == 0x24) {
        out.push_back({pending, {}});
        pending.clear();
        in_data = true;
        continue;
      }
      // Init and refresh traffic must not leak into the next window. In "22 C7 | 20 | FF" the 0x22
      // clears what came before, C7 is collected as an ordinary parameter, and the 0x20 then
      // throws it away.
      if (b.value == 0x22 || b.value == 0x20 || b.value == 0xFF) {
        pending.clear();
        continue;
      }
    }
    if (in_data) {
      out.back().data.push_back(b.value);
    } else {
      pending.push_back(b);
    }
  }
  return out;
}

::testing::AssertionResult window_is(const Write &w, const std::string &groups) {
  return same_tokens(byte_tokens(parse_groups(groups)), byte_tokens(w.window));
}

// Bitwise complement of n glyph bytes, the form in which the library stages characters drawn with
// mode 0.
Bytes inverted(const unsigned char *glyph, std::size_t n) {
  Bytes out(glyph, glyph + n);
  for (auto &b : out) b = static_cast<std::uint8_t>(~b);
  return out;
}

// Expected RAM data for a string: the inverted glyphs one after another, size bytes each.
// Characters must lie in 32..126, because the index c - 32 is not checked here ('A' is 65 - 32 =
// 33). Any size other than 12 reads the 16-byte font.
Bytes text_image(const std::string &text, int size) {
  Bytes out;
  for (unsigned char c : text) {
    const unsigned char *g = size == 12 ? Font1206[c - 32] : Font1608[c - 32];
    const Bytes inv = inverted(g, size);
    out.insert(out.end(), inv.begin(), inv.end());
  }
  return out;
}

std::uint32_t count_refreshes(const std::vector<inkpanel::wire::Event> &events) {
  std::uint32_t n = 0;
  // The dc test is needed because 0x20 can also occur as a parameter or as picture data.
  for (const auto &b : rb::wire_bytes(events)) n += (b.dc == 0 && b.value == 0x20);
  return n;
}

std::vector<std::uint32_t> delays(const std::vector<inkpanel::wire::Event> &events) {
  std::vector<std::uint32_t> out;
  for (const auto &e : events)
    if (e.kind == inkpanel::wire::Kind::Delay) out.push_back(e.value);
  return out;
}

TEST_F(Library, ClearFullInitialisesThenRefreshesWhite) {
  Dis_Clear_full();
  EXPECT_EQ(delays(events()), (std::vector<std::uint32_t>{100, 100, 4000, 4000}));
  const auto writes = ram_writes(events());
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_TRUE(window_is(writes[0], "4E 00 | 4F F9 00"));
  // 16 X bytes by 250 lines make the 4000 bytes of a whole panel.
  EXPECT_EQ(writes[0].data, Bytes(4000, 0xFF));
  const auto bytes = rb::wire_bytes(events());
  // Full waveform loaded, power-on and a full refresh requested.
  EXPECT_EQ(std::count_if(bytes.begin(), bytes.end(), [](auto b) { return b.dc == 0 && b.value == 0x32; }),
            1);
  // The last four wire bytes are exactly this sequence, so nothing may follow the refresh request.
  EXPECT_TRUE(
      same_tokens(byte_tokens(parse_groups("22 C7 | 20 | FF")), byte_tokens({bytes.end() - 4, bytes.end()})));
}

TEST_F(Library, ClearPartWritesTheWholePanelWhiteTwice) {
  Dis_Clear_part();
  EXPECT_EQ(delays(events()), (std::vector<std::uint32_t>{100, 100, 4000, 500, 4000}));
  const auto writes = ram_writes(events());
  ASSERT_EQ(writes.size(), 2u);
  for (const auto &w : writes) {
    EXPECT_TRUE(window_is(w, "44 00 0F | 45 F9 00 00 00 | 4E 00 | 4F F9 00"));
    EXPECT_EQ(w.data, Bytes(4000, 0xFF));
  }
  EXPECT_EQ(count_refreshes(events()), 2u);  // power-on and the partial refresh
}

TEST_F(Library, PicturesAreSentFromWhereTheyLie) {
  Bytes picture(4000);
  // Neighbouring bytes differ by 7 modulo 256, so a shifted, repeated or skipped byte changes the
  // comparison.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
  Dis_full_pic(picture.data());
  auto writes = ram_writes(events());
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data, picture);

  // Only the log starts afresh. The staging buffer is not refilled, so the sentinel count at the
  // end covers both the full and the partial picture call.
  rb::reset();
  Dis_part_pic(0, 121, 0, 249, picture.data());
  writes = ram_writes(events());
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_TRUE(window_is(writes[0], "44 00 0F | 45 F9 00 00 00 | 4E 00 | 4F F9 00"));
  EXPECT_EQ(writes[0].data, picture);
  EXPECT_EQ(writes[1].data, picture);
  // The library's own operations never stage a caller's picture.
  EXPECT_EQ(std::count(buffer, buffer + sizeof buffer, kSentinel), static_cast<long>(sizeof buffer));
}

TEST_F(Library, DrawingPlacesIconsOnTheLandscapeGrid) {
  struct Case {
    unsigned char x;
    uint32_t y;
    unsigned char xsize, ysize;
    const char *window;
    std::size_t bytes;
  };
  const Case cases[] = {
      {27, 5, 32, 32, "44 05 08 | 45 21 00 02 00 | 4E 05 | 4F 21 00", 128},
      {27, 0, 32, 32, "44 00 03 | 45 21 00 02 00 | 4E 00 | 4F 21 00", 128},
      {32, 0, 32, 32, "44 00 03 | 45 F9 00 DA 00 | 4E 00 | 4F F9 00", 128},  // 8 x 32 wraps to line 249
      {0, 32, 32, 32, "44 00 03 | 45 F9 00 DA 00 | 4E 00 | 4F F9 00", 128},  // 8 x 32 wraps to X byte 0
      {0, 0, 8, 250, "44 00 00 | 45 F9 00 00 00 | 4E 00 | 4F F9 00", 250},
      {0, 0, 9, 16, "44 00 01 | 45 F9 00 EA 00 | 4E 00 | 4F F9 00", 16},  // 2 X bytes wide, 1 byte a line
  };
  Bytes icon(250 * 4);
  for (std::size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<std::uint8_t>(i);
  for (const auto &c : cases) {
    rb::reset();
    Dis_Drawing(c.x, c.y, icon.data(), c.xsize, c.ysize);
    const auto writes = ram_writes(events());
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_TRUE(window_is(writes[0], c.window)) << int(c.x) << "," << c.y;
    EXPECT_EQ(writes[0].data, Bytes(icon.begin(), icon.begin() + c.bytes));
    EXPECT_EQ(writes[1].data, writes[0].data);
  }
}

TEST_F(Library, CharCopiesOneGlyphAndNothingElse) {
  Dis_Char('A', 16, 1, 2);
  // Position 2 of a 16-byte glyph starts at 2 x 16 = 32. Mode 1 copies the table bytes unchanged,
  // and the sentinels at 31 and 48 show that neither neighbour is touched.
  EXPECT_EQ(Bytes(buffer + 32, buffer + 48), Bytes(Font1608[33], Font1608[33] + 16));
  EXPECT_EQ(buffer[31], kSentinel);
  EXPECT_EQ(buffer[48], kSentinel);
  Dis_Char('A', 16, 0, 2);
  EXPECT_EQ(Bytes(buffer + 32, buffer + 48), inverted(Font1608[33], 16));
  Dis_Char('0', 12, 0, 255);  // position at full width: 255 x 12
  EXPECT_EQ(Bytes(buffer + 3060, buffer + 3072), inverted(Font1206[16], 12));

  std::memset(buffer, kSentinel, sizeof buffer);
  // Sizes other than 12 and 16 must write nothing. The buffer was refilled first because the
  // glyphs drawn above had overwritten some sentinels.
  for (unsigned char size : {0, 8, 11, 13, 15, 24}) Dis_Char('A', size, 0, 0);
  EXPECT_EQ(std::count(buffer, buffer + sizeof buffer, kSentinel), static_cast<long>(sizeof buffer));
}

TEST_F(Library, CharOutsideThePrintableRangeDrawsAQuestionMark) {
  // 31 and 127 are the nearest codes on either side of the printable range 32..126. The fonts have
  // 95 entries, so 127 - 32 = 95 would already index one past the end.
  for (unsigned code : {0u, 1u, 31u, 127u, 128u, 200u, 255u}) {
    for (unsigned char size : {12, 16}) {
      std::memset(buffer, kSentinel, sizeof buffer);
      Dis_Char(static_cast<unsigned char>(code), size, 0, 1);
      const unsigned char *q = size == 12 ? Font1206['?' - 32] : Font1608['?' - 32];
      EXPECT_EQ(Bytes(buffer + size, buffer + 2 * size), inverted(q, size)) << "code " << code;
      EXPECT_EQ(buffer[2 * size], kSentinel);
    }
  }
}

TEST_F(Library, StringShowTimeLabel) {
  // Eleven characters of 16 bytes stage 176 bytes, which makes buffer[176] the first byte that
  // must stay untouched. The window's last line is 251 - 176 = 75, but at two bytes a line the
  // data fills only 88 of its 176 lines.
  Dis_String(0, 10, "SHOW TIME :", 16);
  const auto writes = ram_writes(events());
  ASSERT_EQ(writes.size(), 2u);
  // EPD_Dis_Part(11, 18, 75, 250): X bytes 1..2, lines 250 down to 75; the text fills 250..163.
  EXPECT_TRUE(window_is(writes[0], "44 01 02 | 45 FA 00 4B 00 | 4E 01 | 4F FA 00"));
  EXPECT_EQ(writes[0].data, text_image("SHOW TIME :", 16));
  EXPECT_EQ(writes[1].data, writes[0].data);
  EXPECT_EQ(buffer[176], kSentinel);
}

TEST_F(Library, StringWithWrappedStartLine) {
  const std::string text = "I am an electronic paper display";
  Dis_String(0, 26, text.c_str(), 12);
  const auto writes = ram_writes(events());
  ASSERT_EQ(writes.size(), 2u);
  // yStart = 251 - 384 wraps to 2^32 - 133 and goes out as 7B FF.
  EXPECT_TRUE(window_is(writes[0], "44 03 04 | 45 FA 00 7B FF | 4E 03 | 4F FA 00"));
  EXPECT_EQ(writes[0].data, text_image(text, 12));
}

TEST_F(Library, StringEdgeCases) {
  struct Case {
    unsigned char x, y;
    const char *text;
    uint32_t size;
    const char *window;  // empty: nothing at all is sent
    std::size_t bytes;
  };
  const Case cases[] = {
      {0, 10, "", 16, "44 01 02 | 45 FA 00 FB 00 | 4E 01 | 4F FA 00", 0},  // zero lines, refresh still runs
      {0, 0, "A", 12, "44 00 00 | 45 FA 00 EF 00 | 4E 00 | 4F FA 00",
       12},  // one X byte: a column on two lines
      {10, 8, "Hi", 16, "44 01 02 | 45 F0 00 D1 00 | 4E 01 | 4F F0 00", 32},  // y 8 and y 10 share X byte 1
      {0, 10, "Hi", 8, "", 0},                                                // other sizes send nothing
  };
  for (const auto &c : cases) {
    rb::reset();
    Dis_String(c.x, c.y, c.text, c.size);
    const auto writes = ram_writes(events());
    // An unsupported size must leave the log completely empty, with no window and no refresh. The
    // checks below would fail on the missing writes, so the case ends here.
    if (std::string(c.window).empty()) {
      EXPECT_TRUE(events().empty()) << c.text;
      continue;
    }
    ASSERT_EQ(writes.size(), 2u) << c.text;
    EXPECT_TRUE(window_is(writes[0], c.window)) << c.text;
    EXPECT_EQ(writes[0].data, text_image(c.text, static_cast<int>(c.size))) << c.text;
    EXPECT_EQ(count_refreshes(events()), 1u);
  }
}

TEST_F(Library, StringLongerThan255CharactersIsTruncated) {
  const std::string text(300, 'W');
  Dis_String(0, 0, text.c_str(), 16);
  const auto writes = ram_writes(events());
  ASSERT_EQ(writes.size(), 2u);
  // 255 x 16 = 4080 lines; the start line wraps to 251 - 4080 = -3829 (0xF10B).
  EXPECT_TRUE(window_is(writes[0], "44 00 01 | 45 FA 00 0B F1 | 4E 00 | 4F FA 00"));
  EXPECT_EQ(writes[0].data, text_image(std::string(255, 'W'), 16));
  EXPECT_EQ(buffer[4080], kSentinel);
}

// The expected image of a bar of n segments with the first `filled` filled.
Bytes bar_image(unsigned n, unsigned filled) {
  Bytes out;
  for (unsigned j = 0; j < n; ++j) {
    const unsigned char *seg;
    if (j < filled) {
      seg = j == 0 ? progress_zero : j == n - 1 ? progress_full : progress_start;
    } else {
      seg = j == 0 ? progress_head : j == n - 1 ? progress_end : progress_Spare;
    }
    out.insert(out.end(), seg, seg + 32);
  }
  return out;
}

TEST_F(Library, ProgressBarAnimatesFromEmptyToFull) {
  struct Case {
    unsigned char n;
    const char *window;
  };
  // The bar is centred on the panel's lines: it runs from 125 - 8n to 124 + 8n. Nine segments give
  // 125 - 72 = 53 (0x35) up to 124 + 72 = 196 (0xC4), and zero segments give the reversed pair 125
  // and 124.
  const Case cases[] = {
      {0, "44 0D 0E | 45 7C 00 7D 00 | 4E 0D | 4F 7C 00"},   // empty range: one refresh, no data
      {1, "44 0D 0E | 45 84 00 75 00 | 4E 0D | 4F 84 00"},   // lines 117..132
      {2, "44 0D 0E | 45 8C 00 6D 00 | 4E 0D | 4F 8C 00"},   // lines 109..140
      {9, "44 0D 0E | 45 C4 00 35 00 | 4E 0D | 4F C4 00"},   // lines 53..196, the demo's bar
      {15, "44 0D 0E | 45 F4 00 05 00 | 4E 0D | 4F F4 00"},  // lines 5..244
  };
  for (const auto &c : cases) {
    rb::reset();
    Dis_Progress(c.n);
    const auto writes = ram_writes(events());
    // A bar of n segments shows n + 1 frames, from none filled to n filled, and each frame is
    // written twice around its single refresh. Nine segments therefore make 20 writes and 10
    // refreshes.
    ASSERT_EQ(writes.size(), 2u * (c.n + 1u)) << int(c.n);
    EXPECT_EQ(count_refreshes(events()), c.n + 1u);
    for (unsigned frame = 0; frame <= c.n; ++frame) {
      EXPECT_TRUE(window_is(writes[2 * frame], c.window)) << int(c.n) << " frame " << frame;
      EXPECT_EQ(writes[2 * frame].data, bar_image(c.n, frame)) << int(c.n) << " frame " << frame;
      EXPECT_EQ(writes[2 * frame + 1].data, writes[2 * frame].data);
    }
  }
}

TEST_F(Library, ProgressBarOfOneSegmentUsesTheFirstSegmentImages) {
  Dis_Progress(1);
  const auto writes = ram_writes(events());
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].data, Bytes(progress_head, progress_head + 32));
  // Index 2 is the first write of the second frame, as writes 0 and 1 both belong to the empty
  // one.
  EXPECT_EQ(writes[2].data, Bytes(progress_zero, progress_zero + 32));
}

TEST_F(Library, ProgressBarBeyondTheBufferIsRefused) {
  // 157 is the smallest refused count: 157 x 32 = 5024 bytes, while 156 segments need 4992.
  // Refusal must come before anything is staged or sent.
  for (unsigned n : {157u, 200u, 255u}) {
    rb::reset();
    Dis_Progress(static_cast<unsigned char>(n));
    EXPECT_TRUE(events().empty()) << n;
  }
  EXPECT_EQ(std::count(buffer, buffer + sizeof buffer, kSentinel), static_cast<long>(sizeof buffer));
}

TEST_F(Library, ProgressBarOf156SegmentsStillFitsAndRunsOffThePanel) {
  Dis_Progress(156);
  const auto writes = ram_writes(events());
  ASSERT_EQ(writes.size(), 2u * 157u);
  // Lines 125 - 1248 = -1123 (0xFB9D as 16 bits) up to 124 + 1248 = 1372 (0x055C).
  EXPECT_TRUE(window_is(writes[0], "44 0D 0E | 45 5C 05 9D FB | 4E 0D | 4F 5C 05"));
  EXPECT_EQ(writes.back().data, bar_image(156, 156));
  // The full bar ends at byte 4992, so the last eight bytes of the buffer must still hold the
  // sentinel.
  EXPECT_EQ(std::count(buffer + 4992, buffer + 5000, kSentinel), 8);
}

Bytes clock_image(const std::string &face) {
  Bytes out;
  for (unsigned char c : face) {
    const Bytes inv = inverted(Font1608[c - 32], 16);
    out.insert(out.end(), inv.begin(), inv.end());
  }
  return out;
}

TEST_F(Library, ClockFaceShowsTwoDigitsForEachField) {
  struct Case {
    uint32_t h, m, s;
    const char *face;
  };
  // Each field is judged separately, so one bad value leaves the others readable: {100, 5, 790}
  // shows "--:05:--". The limit is two digits, not a valid time, which is why 60 seconds and 99
  // hours are displayed as given.
  const Case cases[] = {
      {12, 34, 56, "12:34:56"},        {0, 0, 0, "00:00:00"},    {9, 5, 7, "09:05:07"},
      {23, 59, 60, "23:59:60"},        {99, 99, 99, "99:99:99"}, {100, 5, 790, "--:05:--"},
      {0xFFFFFFFFu, 0, 0, "--:00:00"},  // out of range shows dashes
  };
  for (const auto &c : cases) {
    rb::reset();
    std::memset(buffer, kSentinel, sizeof buffer);
    Dis_showtime(c.h, c.m, c.s);
    const auto writes = ram_writes(events());
    ASSERT_EQ(writes.size(), 2u) << c.face;
    EXPECT_TRUE(window_is(writes[0], "44 01 02 | 45 9C 00 5D 00 | 4E 01 | 4F 9C 00")) << c.face;
    EXPECT_EQ(writes[0].data, clock_image(c.face)) << c.face;
    EXPECT_EQ(buffer[128], kSentinel);
  }
}

}  // namespace
