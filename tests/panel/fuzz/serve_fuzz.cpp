// libFuzzer target: the messages of `inkpanel serve` (serve_protocol.h). The
// input is a frame as a client or a service may send it: its header read with
// a small limit, its body decoded as a request and as an answer. Whatever is
// accepted must write back into a frame that reads the same: nothing is taken
// for a request that the service would not itself send in those terms.
#include <cstddef>
#include <cstdint>
#include <string>

#include "inkpanel/serve_protocol.h"

namespace serve = inkpanel::serve;

namespace {

template <typename Message, typename Decode>
Message round_trip(const Message &m, Decode decode) {
  const std::string frame = serve::encode(m);
  const auto *p = reinterpret_cast<const std::uint8_t *>(frame.data());
  const char kind = frame[5];
  const serve::Header h = serve::read_header(p, frame.size(), kind, 1u << 24);
  if (!h.ok || h.length != frame.size() - serve::kHeaderBytes) __builtin_trap();
  std::string why;
  const auto back = decode(p + serve::kHeaderBytes, h.length, why);
  if (!back) __builtin_trap();
  return *back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The header as the service reads it (a body over 64 KiB is refused).
  const serve::Header h = serve::read_header(data, size, serve::kRequestKind, 65536);
  if (h.ok && h.length > 65536) __builtin_trap();
  const std::uint8_t *body = size > serve::kHeaderBytes ? data + serve::kHeaderBytes : data;
  const std::size_t n = size > serve::kHeaderBytes ? size - serve::kHeaderBytes : 0;

  std::string why;
  if (const auto r = serve::decode_request(body, n, why)) {
    if (!why.empty()) __builtin_trap();
    const serve::Request b = round_trip(*r, serve::decode_request);
    if (b.verb != r->verb || b.update != r->update || b.log != r->log || b.mask != r->mask ||
        b.picture.has_value() != r->picture.has_value() ||
        (b.picture && !b.picture->same_picture(*r->picture)))
      __builtin_trap();
    // Composed over a picture or none: never out of the canvas.
    (void)serve::compose(*r, inkpanel::Canvas{});
    (void)serve::compose(*r, std::nullopt);
  } else if (why.empty()) {
    __builtin_trap();  // refused without a reason
  }

  if (const auto a = serve::decode_answer(body, n, why)) {
    const serve::Answer b = round_trip(*a, serve::decode_answer);
    if (b.status != a->status || b.message != a->message || b.notes != a->notes || b.log != a->log ||
        b.report.has_value() != a->report.has_value() || b.pid != a->pid || b.since != a->since ||
        b.updates != a->updates)
      __builtin_trap();
  } else if (why.empty()) {
    __builtin_trap();
  }
  return 0;
}
