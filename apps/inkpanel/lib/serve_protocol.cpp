/*
 * Turns requests and answers into bytes and back, and makes and applies the pictures they carry. A
 * message is a fixed header followed by fields of tag, length and value; a receiver passes the
 * header to read_header, reads as many bytes as it names, and gives them to the matching decoder.
 * Decoders refuse the whole message on an unknown tag, a wrong size or a repeated single field,
 * and say why in a string. set_picture records which pixels a drawing covers, and compose later
 * lays those pixels over the known picture.
 */
#include "inkpanel/serve_protocol.h"

#include <cstring>

namespace inkpanel::serve {

namespace {

// Holds no closing NUL, so its users pass the length 4 themselves.
constexpr char kMagic[4] = {'I', 'N', 'K', 'P'};

// Request fields.
enum RequestTag : std::uint8_t {
  // These numbers go over the wire, so changing one breaks peers built with the old one. The
  // answer's tags reuse the same numbers; the header's kind tells which set applies. Tags must
  // stay below 32, as once keeps them as bits of a 32-bit word.
  kVerb = 1,     // 1 byte: Verb
  kUpdate = 2,   // 1 byte: 0 full, 1 partial, 2 auto
  kPicture = 3,  // kImageBytes: RAM image
  kMask = 4,     // kImageBytes: 1 bits take the picture's pixel
  kLog = 5,      // 1 byte: 0 or 1
};

// Answer fields.
enum AnswerTag : std::uint8_t {
  kStatus = 1,   // 1 byte: exit status
  kMessage = 2,  // text
  kNote = 3,     // text, repeatable
  kLogLine = 4,  // text, repeatable
  kReport = 5,   // kReportBytes
  kServer = 6,   // 8 bytes pid, 8 bytes since, 8 bytes updates
  kFailure = 7,  // 1 byte the failure's kind (FailureKind), 4 bytes its errno
};

// Lowest byte first whatever the host's own order: 0x01020304 is appended as 04 03 02 01.
void put32(std::string &s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string &s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Reads byte by byte, so p needs no alignment; each byte is widened before the shift so that the
// top one cannot run into an int's sign bit.
std::uint32_t get32(const std::uint8_t *p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint64_t get64(const std::uint8_t *p) {
  return std::uint64_t{get32(p)} | std::uint64_t{get32(p + 4)} << 32;
}

// Appends tag, 4-byte length, then the value: a kLog of 1 becomes 05 01 00 00 00 01.
void field(std::string &s, std::uint8_t tag, const void *data, std::size_t n) {
  s += static_cast<char>(tag);
  put32(s, static_cast<std::uint32_t>(n));
  s.append(static_cast<const char *>(data), n);
}
void field(std::string &s, std::uint8_t tag, std::uint8_t v) { field(s, tag, &v, 1); }
// Cuts a long text to kMaxTextBytes, since decode_answer would refuse the whole answer over a
// longer one.
void text_field(std::string &s, std::uint8_t tag, const std::string &t) {
  field(s, tag, t.data(), t.size() > kMaxTextBytes ? kMaxTextBytes : t.size());
}

// Header layout, which read_header relies on: magic in bytes 0 to 3, version in 4, kind in 5, two
// zero bytes, and the body's length in 8 to 11.
std::string frame(char kind, const std::string &body) {
  std::string s(kMagic, 4);
  s += static_cast<char>(kVersion);
  s += kind;
  s += '\0';
  s += '\0';
  put32(s, static_cast<std::uint32_t>(body.size()));
  return s + body;
}

std::uint8_t update_code(Update u) { return u == Update::Full ? 0 : u == Update::Partial ? 1 : 2; }

// Walks the fields of a body: each call gives the next, or false at the end
// or on a field that runs past the body (then `why` is set).
class Fields {
 public:
  Fields(const std::uint8_t *p, std::size_t n, std::string &why) : p_(p), n_(n), why_(why) {}
  // On true, value points into the body itself and lasts only as long as that buffer. On false the
  // caller must look at why to tell a clean end from a broken field.
  bool next(std::uint8_t &tag, const std::uint8_t *&value, std::uint32_t &length) {
    if (at_ == n_) return false;
    if (n_ - at_ < 5) {
      why_ = "a field's header is cut short at byte " + std::to_string(at_);
      return false;
    }
    tag = p_[at_];
    length = get32(p_ + at_ + 1);
    // Compares with what is left instead of adding up, so a huge length cannot wrap round. With 10
    // bytes left, 5 go to tag and length, and a length of 6 is refused.
    if (length > n_ - at_ - 5) {
      why_ = "field " + std::to_string(tag) + " of " + std::to_string(length) + " bytes runs past the end";
      return false;
    }
    value = p_ + at_ + 5;
    at_ += 5 + std::size_t{length};
    return true;
  }

 private:
  const std::uint8_t *p_;
  std::size_t n_;
  std::size_t at_ = 0;
  std::string &why_;
};

// Keeps one bit per tag in seen: tag 3 sets the value 8, and a second tag 3 finds it set. The
// decoders also use seen at the end to check that a required field came.
bool once(std::uint32_t &seen, std::uint8_t tag, std::string &why) {
  if (tag >= 32) return true;  // unknown: refused by the caller
  if (seen & (1u << tag)) {
    why = "field " + std::to_string(tag) + " is given twice";
    return false;
  }
  seen |= 1u << tag;
  return true;
}

bool sized(std::uint8_t tag, std::uint32_t length, std::uint32_t want, std::string &why) {
  if (length == want) return true;
  why = "field " + std::to_string(tag) + " has " + std::to_string(length) + " bytes, not " +
        std::to_string(want);
  return false;
}

}  // namespace

const char *verb_name(Verb v) {
  switch (v) {
    case Verb::Show:
      return "show";
    case Verb::Text:
      return "text";
    case Verb::Clear:
      return "clear";
    case Verb::Sleep:
      return "sleep";
    case Verb::Status:
      return "status";
  }
  return "?";
}

// Checks a header of at least kHeaderBytes step by step; ok turns true only after the last check,
// and on a refusal why holds the reason. No body is needed yet.
Header read_header(const std::uint8_t *b, std::size_t n, char kind, std::size_t max_body) {
  Header h;
  if (n < kHeaderBytes) {
    h.why =
        "the header is cut short (" + std::to_string(n) + " of " + std::to_string(kHeaderBytes) + " bytes)";
    return h;
  }
  if (std::memcmp(b, kMagic, 4) != 0) {
    h.why = "not an inkpanel message (no INKP at its start)";
    return h;
  }
  if (b[4] != kVersion) {
    h.why = "version " + std::to_string(b[4]) + " is not known (this service speaks " +
            std::to_string(kVersion) + ")";
    return h;
  }
  h.kind = static_cast<char>(b[5]);
  // The two spare bytes must be 0, so a peer that gives them a meaning is refused rather than
  // misread.
  if (h.kind != kind || b[6] != 0 || b[7] != 0) {
    h.why = std::string("not a") + (kind == kRequestKind ? " request" : "n answer");
    return h;
  }
  h.length = get32(b + 8);
  // Checked here so that a caller can allocate length bytes without a peer's choosing more than
  // max_body.
  if (h.length > max_body) {
    h.why =
        "a body of " + std::to_string(h.length) + " bytes is over the limit of " + std::to_string(max_body);
    return h;
  }
  h.ok = true;
  return h;
}

// Verb and update are sent each time; picture, mask and log only when set, and decode_request then
// leaves the absent ones at the Request's defaults.
std::string encode(const Request &r) {
  std::string body;
  field(body, kVerb, static_cast<std::uint8_t>(r.verb));
  field(body, kUpdate, update_code(r.update));
  if (r.picture) field(body, kPicture, r.picture->ram_image(), kImageBytes);
  if (r.mask) field(body, kMask, r.mask->data(), kImageBytes);
  if (r.log) field(body, kLog, std::uint8_t{1});
  return frame(kRequestKind, body);
}

std::string encode(const Answer &a) {
  std::string body;
  field(body, kStatus, static_cast<std::uint8_t>(a.status));
  if (!a.message.empty()) text_field(body, kMessage, a.message);
  // One count for notes and log lines together, matching the limit in decode_answer. Notes come
  // first, so log lines are the first to be dropped.
  std::size_t lines = 0;
  for (const std::string &n : a.notes)
    if (lines++ < kMaxLines) text_field(body, kNote, n);
  for (const std::string &l : a.log)
    if (lines++ < kMaxLines) text_field(body, kLogLine, l);
  if (a.report) {
    const ShowReport &r = *a.report;
    std::string rb;
    rb += static_cast<char>(update_code(r.done));
    // Flags as bits: sent and restored without woke give 1 | 4 = 5.
    rb += static_cast<char>((r.sent ? 1 : 0) | (r.woke ? 2 : 0) | (r.restored ? 4 : 0));
    rb += static_cast<char>(r.x_byte_first);
    rb += static_cast<char>(r.x_byte_last);
    put32(rb, r.line_first | std::uint32_t{r.line_last} << 16);
    put32(rb, r.busy_ms);
    put32(rb, r.bytes);
    put32(rb, r.virtual_us);
    // Reserved and sent as 0, which decode_answer insists on. The record is 4 single bytes and
    // five words, 24 bytes in all.
    put32(rb, 0);
    field(body, kReport, rb.data(), rb.size());
  }
  if (a.kind != FailureKind::None || a.sys_errno != 0) {
    std::string fb;
    fb += static_cast<char>(a.kind);
    put32(fb, static_cast<std::uint32_t>(a.sys_errno));
    field(body, kFailure, fb.data(), fb.size());
  }
  // A pid of 0 means there is nothing to tell about the server, so the field is left out.
  if (a.pid != 0) {
    std::string sb;
    put64(sb, static_cast<std::uint64_t>(a.pid));
    put64(sb, static_cast<std::uint64_t>(a.since));
    put64(sb, a.updates);
    field(body, kServer, sb.data(), sb.size());
  }
  return frame(kAnswerKind, body);
}

// Returns a request only if its fields are well formed and fit its verb; otherwise nullopt with
// the reason in why, which is cleared first because its being empty later means success.
std::optional<Request> decode_request(const std::uint8_t *body, std::size_t n, std::string &why) {
  why.clear();
  Request r;
  Fields f(body, n, why);
  std::uint8_t tag = 0;
  const std::uint8_t *v = nullptr;
  std::uint32_t len = 0;
  std::uint32_t seen = 0;
  while (f.next(tag, v, len)) {
    if (!once(seen, tag, why)) return std::nullopt;
    switch (tag) {
      case kVerb:
        if (!sized(tag, len, 1, why)) return std::nullopt;
        // The range is checked before the cast, so a number from the wire never becomes a Verb
        // outside the known ones.
        if (v[0] < 1 || v[0] > 5) {
          why = "verb " + std::to_string(v[0]) + " is not known";
          return std::nullopt;
        }
        r.verb = static_cast<Verb>(v[0]);
        break;
      case kUpdate:
        if (!sized(tag, len, 1, why)) return std::nullopt;
        if (v[0] > 2) {
          why = "update " + std::to_string(v[0]) + " is not known";
          return std::nullopt;
        }
        r.update = v[0] == 0 ? Update::Full : v[0] == 1 ? Update::Partial : Update::Auto;
        break;
      case kPicture:
        // The size must be right before the load, as load_ram_image gets only a pointer and no
        // length.
        if (!sized(tag, len, kImageBytes, why)) return std::nullopt;
        r.picture.emplace();
        r.picture->load_ram_image(v);
        break;
      case kMask:
        if (!sized(tag, len, kImageBytes, why)) return std::nullopt;
        r.mask.emplace();
        std::memcpy(r.mask->data(), v, kImageBytes);
        break;
      case kLog:
        if (!sized(tag, len, 1, why)) return std::nullopt;
        if (v[0] > 1) {
          why = "field 5 must be 0 or 1";
          return std::nullopt;
        }
        r.log = v[0] == 1;
        break;
      default:
        why = "field " + std::to_string(tag) + " is not known";
        return std::nullopt;
    }
  }
  // The loop ends alike at a clean end and at a broken field; only why tells them apart.
  if (!why.empty()) return std::nullopt;
  if (!(seen & (1u << kVerb))) {
    why = "the request names no verb";
    return std::nullopt;
  }
  const bool draws = r.verb == Verb::Show || r.verb == Verb::Text || r.verb == Verb::Clear;
  // One comparison catches both mistakes: a show without a picture and a status with one.
  if (draws != r.picture.has_value()) {
    why = std::string("a ") + verb_name(r.verb) + " request " + (draws ? "needs" : "takes no") + " picture";
    return std::nullopt;
  }
  if (r.mask && !draws) {
    why = std::string("a ") + verb_name(r.verb) + " request takes no mask";
    return std::nullopt;
  }
  return r;
}

// The counterpart of encode for answers, as strict as decode_request; only notes and log lines may
// be repeated.
std::optional<Answer> decode_answer(const std::uint8_t *body, std::size_t n, std::string &why) {
  why.clear();
  Answer a;
  Fields f(body, n, why);
  std::uint8_t tag = 0;
  const std::uint8_t *v = nullptr;
  std::uint32_t len = 0;
  std::uint32_t seen = 0;
  // Works on the field the loop is at, through the captured v and len.
  auto text = [&](std::string &out) {
    if (len > kMaxTextBytes) {
      why = "a text of " + std::to_string(len) + " bytes is over " + std::to_string(kMaxTextBytes);
      return false;
    }
    out.assign(reinterpret_cast<const char *>(v), len);
    return true;
  };
  while (f.next(tag, v, len)) {
    if (tag != kNote && tag != kLogLine && !once(seen, tag, why)) return std::nullopt;
    switch (tag) {
      case kStatus:
        if (!sized(tag, len, 1, why)) return std::nullopt;
        a.status = v[0];
        break;
      case kMessage:
        if (!text(a.message)) return std::nullopt;
        break;
      case kNote:
      case kLogLine: {
        // Both lists count against one limit, checked before the line is copied.
        if (a.notes.size() + a.log.size() >= kMaxLines) {
          why = "more than " + std::to_string(kMaxLines) + " lines";
          return std::nullopt;
        }
        std::string line;
        if (!text(line)) return std::nullopt;
        (tag == kNote ? a.notes : a.log).push_back(line);
        break;
      }
      case kReport: {
        if (!sized(tag, len, kReportBytes, why)) return std::nullopt;
        // The update done must be 0 or 1, since 2 (auto) is a wish and not a result; flags above 7
        // would have bits beyond the three known.
        if (v[0] > 1 || v[1] > 7 || get32(v + 20) != 0) {
          why = "the report's update, flags or reserved bytes are not known";
          return std::nullopt;
        }
        ShowReport r;
        r.done = v[0] == 1 ? Update::Partial : Update::Full;
        r.sent = (v[1] & 1) != 0;
        r.woke = (v[1] & 2) != 0;
        r.restored = (v[1] & 4) != 0;
        r.x_byte_first = v[2];
        r.x_byte_last = v[3];
        r.line_first = static_cast<std::uint16_t>(get32(v + 4) & 0xFFFF);
        r.line_last = static_cast<std::uint16_t>(get32(v + 4) >> 16);
        r.busy_ms = get32(v + 8);
        r.bytes = get32(v + 12);
        r.virtual_us = get32(v + 16);
        a.report = r;
        break;
      }
      case kServer:
        if (!sized(tag, len, 24, why)) return std::nullopt;
        // A pid must be positive and fit a signed 32-bit number, which also keeps the cast to long
        // exact.
        if (get64(v) == 0 || get64(v) > 0x7FFFFFFF) {
          why = "the service's pid " + std::to_string(get64(v)) + " cannot be";
          return std::nullopt;
        }
        a.pid = static_cast<long>(get64(v));
        a.since = static_cast<std::int64_t>(get64(v + 8));
        a.updates = get64(v + 16);
        break;
      case kFailure:
        if (!sized(tag, len, 5, why)) return std::nullopt;
        if (v[0] == 0 || v[0] >= kFailureCount || get32(v + 1) > 4095) {
          why = "the failure's kind " + std::to_string(v[0]) + " or errno " + std::to_string(get32(v + 1)) +
                " is not known";
          return std::nullopt;
        }
        a.kind = static_cast<FailureKind>(v[0]);
        a.sys_errno = static_cast<int>(get32(v + 1));
        break;
      default:
        why = "field " + std::to_string(tag) + " is not known";
        return std::nullopt;
    }
  }
  if (!why.empty()) return std::nullopt;
  if (!(seen & (1u << kStatus))) {
    why = "the answer has no status";
    return std::nullopt;
  }
  return a;
}

// Runs build twice, over a fresh canvas and over a black one: a pixel that comes out the same was
// drawn, one that differs shows what lies beneath. build must therefore draw the same thing on
// both calls.
void set_picture(Request &r, const std::function<Canvas(const std::optional<Canvas> &)> &build) {
  const Canvas over_white = build(Canvas{});
  Canvas black;
  black.fill(Color::Black);
  const Canvas over_black = build(black);
  r.picture = over_white;
  r.mask.reset();
  // Nothing shows through, so the picture alone is enough and no mask is sent.
  if (over_white.same_picture(over_black)) return;
  Mask m{};
  const std::uint8_t *w = over_white.ram_image(), *b = over_black.ram_image();
  // A bit is 1 where both results agree. Bytes 0xF0 and 0xC0 differ in 0x30, so the mask is 0xCF
  // and those two pixels are left to the picture beneath.
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(~(w[i] ^ b[i]));
  r.mask = m;
}

// Applies what set_picture recorded: mask bits of 1 take the request's pixel, 0 the known one.
// Picture 0xF0, mask 0xCF and known 0x2A give 0xC0 | 0x20 = 0xE0. Without a mask or a known
// picture the request's picture is used as it is, and without a picture a fresh canvas.
Canvas compose(const Request &r, const std::optional<Canvas> &known) {
  Canvas out;
  if (r.picture) out.load_ram_image(r.picture->ram_image());
  if (!r.mask || !known) return out;
  std::uint8_t *o = out.ram_image();
  const std::uint8_t *k = known->ram_image();
  const Mask &m = *r.mask;
  for (std::size_t i = 0; i < kImageBytes; ++i)
    o[i] = static_cast<std::uint8_t>((o[i] & m[i]) | (k[i] & ~m[i]));
  return out;
}

}  // namespace inkpanel::serve
