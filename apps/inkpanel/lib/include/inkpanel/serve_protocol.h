// The messages between `inkpanel serve` and its clients (the command's verbs,
// a program through PanelAccess): one request a connection, one answer back.
// Described for other implementers in apps/inkpanel/PROTOCOL.md.
//
// A message is a frame: the four bytes "INKP", the version (1), the kind ('Q'
// a request, 'A' an answer), two zero bytes, the body's length (32 bits,
// little-endian), then the body: fields, each a tag byte, a 32-bit
// little-endian length and that many bytes. Every field has its fixed size
// or its bound; an unknown tag, a field given twice, a length past the body
// or a body over the reader's limit is refused with the reason as text.
//
// What a request draws is carried as the picture the client made with the
// verb's own options (the picture file decoded, fitted, rotated, dithered,
// captions laid out with --font, --size, --at and --align): the client checks
// its input exactly as the direct path does, and the service never opens a
// file a client names. A request that draws over what the panel shows
// (`text --partial`) carries a mask: where it is set the request's pixels,
// elsewhere the panel's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "inkpanel/canvas.h"
#include "inkpanel/failure.h"
#include "inkpanel/panel_facts.h"
#include "inkpanel/session.h"

namespace inkpanel::serve {

constexpr std::uint8_t kVersion = 2;
constexpr std::size_t kHeaderBytes = 12;
constexpr char kRequestKind = 'Q', kAnswerKind = 'A';
// An answer's body: status, message, notes and log lines, each bounded.
constexpr std::size_t kMaxAnswerBytes = 1u << 20;
constexpr std::size_t kMaxTextBytes = 4096;  // a message, note or log line
constexpr std::size_t kMaxLines = 1024;      // notes + log lines of one answer
constexpr std::size_t kImageBytes = kRamImageBytes;

using Mask = std::array<std::uint8_t, kImageBytes>;

enum class Verb : std::uint8_t { Show = 1, Text = 2, Clear = 3, Sleep = 4, Status = 5 };
const char *verb_name(Verb v);

struct Request {
  Verb verb = Verb::Show;
  Update update = Update::Auto;
  // The picture as the client drew it (over white when over_shown); none for
  // sleep and status.
  std::optional<Canvas> picture;
  // In the RAM image's layout, one bit a pixel: where the picture's pixels
  // count (1) and where the panel's picture stays (0), when the panel's
  // picture is known; none: the picture everywhere.
  std::optional<Mask> mask;
  bool log = false;  // the answer carries the driver's console lines (-v)
};

// A show's figures (session.h's ShowReport), as an answer carries them.
constexpr std::size_t kReportBytes = 24;

struct Answer {
  int status = 0;       // the command's exit status
  std::string message;  // the failure's message when status is not 0
  // The failure's kind (the failure table: the Python class) and the errno
  // of its failed call, when status is not 0.
  FailureKind kind = FailureKind::None;
  int sys_errno = 0;
  std::vector<std::string> notes;
  std::vector<std::string> log;
  std::optional<ShowReport> report;
  // Status: who serves (pid), since when (seconds since the epoch), how many updates.
  long pid = 0;
  std::int64_t since = 0;
  std::uint64_t updates = 0;
};

// A frame's header read: the body's length, or why it is refused.
struct Header {
  bool ok = false;
  char kind = 0;
  std::uint32_t length = 0;
  std::string why;
};
Header read_header(const std::uint8_t *bytes, std::size_t n, char kind, std::size_t max_body);

// A whole frame (header and body).
std::string encode(const Request &r);
std::string encode(const Answer &a);

// A body as read after its header: the message, or why it is refused (empty
// when parsed).
std::optional<Request> decode_request(const std::uint8_t *body, std::size_t n, std::string &why);
std::optional<Answer> decode_answer(const std::uint8_t *body, std::size_t n, std::string &why);

// The request's picture for what `build` draws given the panel's picture
// (none when unknown): drawn over a white and over a black picture, the
// pixels that come out the same are the request's own; where they differ the
// panel's picture stays (the mask). compose() then gives what `build` gives,
// the white one where the panel's picture is unknown.
void set_picture(Request &r, const std::function<Canvas(const std::optional<Canvas> &)> &build);

// The picture the service shows for a request: over the known picture where
// a mask says so, else the request's picture.
Canvas compose(const Request &r, const std::optional<Canvas> &known);

}  // namespace inkpanel::serve
