// The messages of `inkpanel serve` (serve_protocol.h): what is written reads
// back the same, every malformed body is refused with its reason, and a
// request's picture and mask give on the service what the verb draws on the
// direct path.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inkpanel/serve_protocol.h"

namespace serve = inkpanel::serve;
using inkpanel::Canvas;
using inkpanel::Color;
using inkpanel::FailureKind;
using inkpanel::ShowReport;
using inkpanel::Update;

namespace {

// Draws one number per pixel, row by row, and blackens the pixel when its lowest bit is set. The
// standard fixes the sequence mt19937 gives for a seed, so a failing seed gives the same picture
// again.
Canvas random_canvas(unsigned seed) {
  std::mt19937 rng(seed);
  Canvas c;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (rng() & 1) c.set_pixel(x, y, Color::Black);
  return c;
}

// Copies by the string's own length, so zero bytes inside a body are kept.
std::vector<std::uint8_t> bytes(const std::string &s) { return {s.begin(), s.end()}; }

// The body of a frame (after its header).
std::vector<std::uint8_t> body_of(const std::string &frame) {
  // The frame must be at least kHeaderBytes long, or the range would start past its end.
  return {frame.begin() + serve::kHeaderBytes, frame.end()};
}

// Builds one body field by hand: a tag byte, the value's length in four bytes with the lowest
// first, then the value. field(1, "\x04") gives 01 01 00 00 00 04. Working without serve::encode
// lets the tests write bodies that no Request describes.
std::string field(std::uint8_t tag, const std::string &value) {
  std::string s(1, static_cast<char>(tag));
  const auto n = static_cast<std::uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
  return s + value;
}

// The byte copy has to outlive the call, as decode_request gets only a pointer and a length.
std::optional<serve::Request> decode(const std::string &body, std::string &why) {
  const auto b = bytes(body);
  return serve::decode_request(b.data(), b.size(), why);
}

}  // namespace

TEST(ServeProtocol, RequestsReadBackAsWritten) {
  serve::Request r;
  r.verb = serve::Verb::Text;
  r.update = Update::Partial;
  r.picture = random_canvas(1);
  serve::Mask m{};
  // The value wraps at 256 (byte 37 holds 259 - 256 = 3), and neighbouring bytes differ, so a
  // shifted mask would not compare equal.
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 7);
  r.mask = m;
  r.log = true;
  const std::string frame = serve::encode(r);
  const serve::Header h = serve::read_header(reinterpret_cast<const std::uint8_t *>(frame.data()),
                                             frame.size(), serve::kRequestKind, 1 << 20);
  ASSERT_TRUE(h.ok) << h.why;
  // The announced length counts the body alone, without the header.
  ASSERT_EQ(h.length, frame.size() - serve::kHeaderBytes);
  std::string why;
  const auto b = body_of(frame);
  const auto back = serve::decode_request(b.data(), b.size(), why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(back->verb, serve::Verb::Text);
  EXPECT_EQ(back->update, Update::Partial);
  EXPECT_TRUE(back->picture->same_picture(*r.picture));
  EXPECT_EQ(*back->mask, m);
  EXPECT_TRUE(back->log);
  // Goes through each update with a blank picture and neither mask nor log, so the optional parts
  // are also tried when left out.
  for (const Update u : {Update::Full, Update::Partial, Update::Auto}) {
    serve::Request q;
    q.verb = serve::Verb::Clear;
    q.update = u;
    q.picture = Canvas{};
    const auto qb = body_of(serve::encode(q));
    EXPECT_EQ(serve::decode_request(qb.data(), qb.size(), why)->update, u) << inkpanel::update_name(u);
  }
}

TEST(ServeProtocol, AnswersReadBackAsWritten) {
  serve::Answer a;
  a.status = 5;
  a.message = "the panel did not become ready";
  // The empty second note must come back as a line of its own, not be dropped.
  a.notes = {"one", ""};
  a.log = {"Busy is Low "};
  // woke keeps its default and must read back false between two flags that are true, so flags
  // mixed up with it would show.
  ShowReport r;
  r.done = Update::Partial;
  r.sent = true;
  r.restored = true;
  r.x_byte_first = 13;
  r.x_byte_last = 14;
  r.line_first = 11;
  // 300 does not fit in one byte, so a line number cut to its low byte would come back as 44.
  r.line_last = 300;
  r.busy_ms = 381;
  r.bytes = 130;
  // Only 16 below 2^32: a field narrower than 32 bits would lose part of it.
  r.virtual_us = 0xFFFFFFF0u;
  a.report = r;
  a.pid = 4242;
  a.since = 1799044207;
  a.updates = 10000;
  a.kind = FailureKind::LineBusy;
  a.sys_errno = EBUSY;
  const auto b = body_of(serve::encode(a));
  std::string why;
  const auto back = serve::decode_answer(b.data(), b.size(), why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(back->status, 5);
  EXPECT_EQ(back->message, a.message);
  EXPECT_EQ(back->notes, a.notes);
  EXPECT_EQ(back->log, a.log);
  ASSERT_TRUE(back->report);
  const ShowReport &g = *back->report;
  EXPECT_EQ(g.done, Update::Partial);
  EXPECT_TRUE(g.sent);
  EXPECT_FALSE(g.woke);
  EXPECT_TRUE(g.restored);
  EXPECT_EQ(g.x_byte_first, 13);
  EXPECT_EQ(g.x_byte_last, 14);
  EXPECT_EQ(g.line_first, 11);
  EXPECT_EQ(g.line_last, 300);
  EXPECT_EQ(g.busy_ms, 381u);
  EXPECT_EQ(g.bytes, 130u);
  EXPECT_EQ(g.virtual_us, 0xFFFFFFF0u);
  EXPECT_EQ(back->pid, 4242);
  EXPECT_EQ(back->since, 1799044207);
  EXPECT_EQ(back->updates, 10000u);
  // The failure's kind and errno, so the client raises what the direct path raises.
  EXPECT_EQ(back->kind, FailureKind::LineBusy);
  EXPECT_EQ(back->sys_errno, EBUSY);
}

TEST(ServeProtocol, HeadersThatAreNoRequestAreRefused) {
  serve::Request r;
  r.verb = serve::Verb::Status;
  const std::string good = serve::encode(r);
  struct Case {
    const char *name;
    std::string frame;
    std::size_t max_body;
    const char *why;
  };
  // Each frame is the good one with a single byte changed, so the refusal can only come from that
  // byte.
  std::string bad_magic = good, bad_version = good, answer_kind = good, reserved = good, huge = good;
  bad_magic[0] = 'X';
  bad_version[4] = 3;
  answer_kind[5] = serve::kAnswerKind;
  reserved[7] = 1;
  // The length's four bytes start at offset 8, lowest first, so byte 11 is the highest: 0x7F there
  // announces at least 0x7F000000 = 2130706432 bytes. The header must be refused on that number
  // alone, as no such body follows.
  huge[11] = 0x7F;  // a body of 2 GiB announced
  // The last case leaves the frame untouched and lowers the limit instead: its verb field alone
  // takes 6 bytes, over the 2 allowed.
  const Case cases[] = {
      {"cut short", good.substr(0, 11), 1024, "cut short"},
      {"magic", bad_magic, 1024, "no INKP"},
      {"version", bad_version, 1024, "version 3 is not known"},
      {"kind", answer_kind, 1024, "not a request"},
      {"reserved bytes", reserved, 1024, "not a request"},
      {"over the limit", huge, 1 << 20, "over the limit of 1048576"},
      {"over a small limit", good, 2, "over the limit of 2"},
  };
  for (const Case &c : cases) {
    const serve::Header h = serve::read_header(reinterpret_cast<const std::uint8_t *>(c.frame.data()),
                                               c.frame.size(), serve::kRequestKind, c.max_body);
    EXPECT_FALSE(h.ok) << c.name;
    // Looks for a fragment of the reason, so the wording around it may change without breaking the
    // test.
    EXPECT_NE(h.why.find(c.why), std::string::npos) << c.name << ": " << h.why;
  }
}

TEST(ServeProtocol, MalformedBodiesAreRefusedWithTheirReason) {
  const std::string picture(serve::kImageBytes, '\xFF');
  // Sleep is valid with its verb alone, so cases built on it have only the fault they add. Show
  // also needs a picture.
  const std::string verb_show = field(1, "\x01"), verb_sleep = field(1, "\x04");
  struct Case {
    const char *name;
    std::string body;
    const char *why;
  };
  // The first cases break the framing: 3 bytes hold the tag and only two of the four length bytes,
  // and the cut picture field has 95 of its 4000 bytes. Later ones are framed correctly but carry
  // a bad value, or a field that does not go with the verb.
  const Case cases[] = {
      {"empty", "", "names no verb"},
      {"field header cut", verb_show.substr(0, 3), "cut short"},
      {"field past the end", verb_show + field(3, picture).substr(0, 100), "runs past the end"},
      {"unknown verb", field(1, "\x09"), "verb 9 is not known"},
      {"verb of two bytes", field(1, "\x01\x01"), "has 2 bytes, not 1"},
      {"unknown field", verb_sleep + field(77, "x"), "field 77 is not known"},
      {"field twice", verb_show + field(3, picture) + field(3, picture), "given twice"},
      {"verb twice", verb_sleep + verb_sleep, "given twice"},
      {"unknown update", verb_sleep + field(2, "\x03"), "update 3 is not known"},
      {"short picture", verb_show + field(3, picture.substr(1)), "has 3999 bytes, not 4000"},
      {"show without picture", verb_show, "needs picture"},
      {"sleep with picture", verb_sleep + field(3, picture), "takes no picture"},
      {"log flag 2", verb_sleep + field(5, "\x02"), "0 or 1"},
      {"mask for status", field(1, "\x05") + field(4, picture), "takes no mask"},
  };
  for (const Case &c : cases) {
    std::string why;
    EXPECT_FALSE(decode(c.body, why)) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
  }
  std::string why;
  // The counterpart to the refusals: the same verb and picture fields decode when nothing is wrong
  // with them, so the cases above do not fail because of how field() builds them.
  EXPECT_TRUE(decode(verb_show + field(3, picture), why)) << why;
}

TEST(ServeProtocol, AnswersOverTheirBoundsAreRefused) {
  // The count is needed: a plain "\0" literal would convert to an empty string and give a status
  // field without its byte.
  const std::string status = field(1, std::string(1, '\0'));
  std::string many = status;
  // The <= adds kMaxLines + 1 notes, one over the bound. Tag 3 may repeat here, one field a line,
  // unlike a request's fields.
  for (std::size_t i = 0; i <= serve::kMaxLines; ++i) many += field(3, "n");
  struct Case {
    const char *name;
    std::string body;
    const char *why;
  };
  // The report is one byte short of 24. The failure values start with the kind, 0x63 being 99, and
  // pass their lengths explicitly because a literal would otherwise end at its first zero byte.
  const Case cases[] = {
      {"no status", field(2, "m"), "no status"},
      {"long text", status + field(2, std::string(serve::kMaxTextBytes + 1, 'x')), "is over"},
      {"too many lines", many, "more than 1024 lines"},
      {"short report", status + field(5, std::string(23, '\0')), "not 24"},
      {"no such failure kind", status + field(7, std::string("\x63\0\0\0\0", 5)), "kind 99"},
      {"short failure", status + field(7, std::string("\x04\0\0\0", 4)), "not 5"},
  };
  for (const Case &c : cases) {
    std::string why;
    const auto b = bytes(c.body);
    EXPECT_FALSE(serve::decode_answer(b.data(), b.size(), why)) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
  }
}

// What text --partial draws over the panel's picture comes out the same on
// the service (set_picture, compose) as on the direct path, for a known
// picture and for none; a picture drawn whole carries no mask.
TEST(ServeProtocol, AMaskedPictureComposesAsTheVerbDrawsOverThePanel) {
  // Stands in for the verb's drawing. Which pixels it sets, and their colours, depend only on the
  // position and never on the picture beneath; without that, one mask could not serve every known
  // picture.
  const auto caption = [](const std::optional<Canvas> &known) {
    // In the block one pixel in five of a row is black: at y = 100, x = 190 gives 670 % 5 = 0,
    // black, and x = 191 gives 673 % 5 = 3, white. The white ones count as drawn too and must
    // cover black pixels of the known picture.
    Canvas c = known ? *known : Canvas{};
    // Opaque cells and lone pixels, as captions draw them.
    for (int y = 100; y < 116; ++y)
      for (int x = 190; x < 240; ++x) c.set_pixel(x, y, (x * 3 + y) % 5 == 0 ? Color::Black : Color::White);
    // Far from the block, so a mask that kept only one drawn area would miss it.
    c.set_pixel(0, 0, Color::Black);
    return c;
  };
  // The request is built once, before any known picture exists, and then composed over several, as
  // the service may hold a picture the client never saw.
  serve::Request r;
  serve::set_picture(r, caption);
  ASSERT_TRUE(r.mask);
  for (unsigned seed : {1u, 2u, 3u}) {
    const Canvas known = random_canvas(seed);
    EXPECT_TRUE(serve::compose(r, known).same_picture(caption(known))) << seed;
  }
  // With no known picture, the pixels outside the mask must come out as on a blank Canvas.
  EXPECT_TRUE(serve::compose(r, std::nullopt).same_picture(caption(std::nullopt)));

  const Canvas whole = random_canvas(9);
  serve::Request w;
  // This drawing ignores the picture it is given and so decides every pixel; composing it over an
  // unrelated picture must let nothing of that one through.
  serve::set_picture(w, [&](const std::optional<Canvas> &) { return whole; });
  EXPECT_FALSE(w.mask);
  EXPECT_TRUE(serve::compose(w, random_canvas(4)).same_picture(whole));
}
