// A libmosquitto connection as the service and the client make it, the
// broker's URL, the panel's name and the PNG of what a panel shows. See
// connection.h and inkpanel/mqtt_client.h.
#include "apps/inkpanel/mqtt/connection.h"

#include <mqtt_protocol.h>
#include <png.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "inkpanel/status.h"
#include "util/own_file.h"

namespace inkpanel::mqtt {

using namespace inkpanel::app;

namespace {

constexpr std::size_t kMaxPasswordBytes = 4096;
constexpr std::uint32_t kSessionExpiryS = 30 * 86400;  // the broker keeps the session a month

// The initialiser of a function-local static runs once even when several threads arrive together,
// so each configure() can call this before it makes a client.
void init_library() {
  static const int once = [] {
    mosquitto_lib_init();
    return 0;
  }();
  (void)once;
}

// Reads the password through read_own_file, which is given the size limit. A missing file gets a
// message of its own, a refused one passes on the reader's reason. An empty file yields an empty
// password, not an error.
std::string read_password(const std::string &path, const Words &w) {
  const files::OwnRead r = files::read_own_file(path, kMaxPasswordBytes);
  if (r.status == files::ReadStatus::Missing)
    throw Failure(kUsage, w.password_file + ": " + files::printable(path) + " does not exist");
  if (r.status == files::ReadStatus::Refused) throw Failure(kUsage, w.password_file + ": " + r.why);
  // All line ends at the tail go, so "abc\r\n" gives "abc"; a newline still left after that stands
  // between two lines and is refused.
  std::string p = r.data;
  while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) p.pop_back();
  if (p.find('\n') != std::string::npos)
    throw Failure(kUsage, w.password_file + ": " + files::printable(path) + " has more than one line");
  return p;
}

// stat follows symbolic links, so a link to a regular file passes. Checking here lets the message
// name the path and the system's reason before libmosquitto gets the file.
void check_ca(const std::string &path, const Words &w) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw Failure(kUsage, w.ca + ": cannot use " + files::printable(path) + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    throw Failure(kUsage, w.ca + ": " + files::printable(path) + " is no regular file");
}

}  // namespace

// The property list and the client are released separately, and either may still be null when
// configure() threw partway.
Connection::~Connection() {
  if (props) mosquitto_property_free_all(&props);
  if (m) mosquitto_destroy(m);
}

BrokerAddress parse_broker_url(const std::string &url, const Words &w) {
  BrokerAddress a;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    a.tls = true;
    a.port = 8883;
  } else {
    throw Failure(kUsage, w.url + ": expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" +
                              files::printable(url) + "'");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // This message leaves the URL out, because the part before '@' may hold a password.
  if (rest.find('@') != std::string::npos)
    throw Failure(kUsage, w.url + ": no user or password in the URL; give " + w.user + " and " +
                              w.password_file + " instead");
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) throw Failure(kUsage, w.url + ": an IPv6 address needs its closing ]");
    a.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') throw Failure(kUsage, w.url + ": expected :PORT after the address");
      port = rest.substr(close + 2);
      if (port.empty()) throw Failure(kUsage, w.url + ": expected a port after ':'");
    }
  } else {
    // Without brackets the first colon ends the host, so "fe80::1" gives the port text ":1", which
    // parse_seq refuses below. With no colon, substr takes the whole rest as the host.
    const auto colon = rest.find(':');
    a.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) throw Failure(kUsage, w.url + ": expected a port after ':'");
    }
  }
  if (a.host.empty() || a.host.find_first_of("/?# ") != std::string::npos)
    throw Failure(kUsage, w.url + ": no host name in '" + files::printable(url) + "'");
  if (!port.empty()) {
    // parse_seq lets only digits through, so signs, spaces and trailing text fail here along with
    // 0 and 65536.
    const auto p = parse_seq(port);
    if (!p || *p < 1 || *p > 65535)
      throw Failure(kUsage, w.url + ": the port must be 1 to 65535, not '" + files::printable(port) + "'");
    a.port = static_cast<int>(*p);
  }
  return a;
}

// The allowed set keeps '/', '+' and '#' out, which in MQTT separate topic levels or act as
// wildcards. An empty name fails as well.
void check_panel_name(const std::string &name) {
  bool ok = !name.empty() && name.size() <= 64;
  for (char ch : name)
    ok = ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                ch == '_' || ch == '-');
  if (!ok)
    throw Failure(kUsage, "the panel's name must be 1 to 64 letters, digits, '-' or '_', not '" +
                              files::printable(name) + "'");
}

// Builds the PNG in memory, one row at a time. An empty string means libpng failed, so callers
// must check for it.
std::string png_of(const Canvas &shown) {
  // The picture as the panel holds it: the landscape canvas of the same RAM.
  Canvas c;
  c.load_ram_image(shown.ram_image());
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  const int w = c.width(), h = c.height();
  // Rounded up to whole bytes: 250 pixels need 32 bytes, the last one partly used.
  std::vector<std::uint8_t> row(static_cast<std::size_t>((w + 7) / 8));
  // libpng reports an error by jumping back here, so this must be set before the first call that
  // writes.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string *>(png_get_io_ptr(p))->append(reinterpret_cast<const char *>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 1, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Each row starts all black (0) and white pixels set their bit, leftmost pixel in the highest
  // bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
  for (int y = 0; y < h; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < w; ++x)
      if (c.pixel(x, y) == Color::White)
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Call it on a fresh Connection before connecting. It only sets the client up and does not contact
// the broker; a setting that fails throws, and what was made so far stays in c for its destructor.
void configure(Connection &c, const Settings &s, const std::string &client_id, bool clean,
               std::size_t max_packet, void *owner) {
  init_library();
  const Words &w = s.words;
  c.words = w;
  c.addr = parse_broker_url(s.url, w);
  // Kept in c at once, so the client is freed when a later check throws. libmosquitto hands owner
  // back to the callbacks.
  c.m = mosquitto_new(client_id.c_str(), clean, owner);
  if (c.m == nullptr)
    throw Failure(kFailed, "cannot make an MQTT client: " + std::string(std::strerror(errno)));
  // Must be set before connecting: the properties added at the end exist only in MQTT 5.
  mosquitto_int_option(c.m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // Small messages each way: sent at once, not held for the peer's
  // delayed acknowledgement (Nagle).
  mosquitto_int_option(c.m, MOSQ_OPT_TCP_NODELAY, 1);
  // Tells libmosquitto that the application runs its own threads around this client instead of
  // using mosquitto_loop_start().
  mosquitto_threaded_set(c.m, true);
  if (!s.password_file.empty() && s.user.empty()) throw Failure(kUsage, w.password_file + " needs " + w.user);
  if (!s.user.empty()) {
    // Without a password file a null pointer goes to libmosquitto, so no password is sent; an
    // empty file sends an empty password instead.
    const std::string pw = s.password_file.empty() ? std::string() : read_password(s.password_file, w);
    if (mosquitto_username_pw_set(c.m, s.user.c_str(), s.password_file.empty() ? nullptr : pw.c_str()) !=
        MOSQ_ERR_SUCCESS)
      throw Failure(kUsage, w.user + ": not a user name the broker can take");
  }
  if (!s.ca.empty() && !c.addr.tls) throw Failure(kUsage, w.ca + " needs an mqtts:// URL");
  if (c.addr.tls) {
    // rc carries through the TLS steps: each runs only when the one before succeeded, so the
    // message below reports the first failure.
    int rc = 0;
    if (!s.ca.empty()) {
      check_ca(s.ca, w);
      rc = mosquitto_tls_set(c.m, s.ca.c_str(), nullptr, nullptr, nullptr, nullptr);
    } else {
      rc = mosquitto_int_option(c.m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
      if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_tls_set(c.m, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
    }
    // The certificate is checked against the CA and the host name always.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(c.m, 1, nullptr, nullptr);
    // False keeps the check of the host name against the certificate; the call before it asks for
    // the certificate itself to be verified.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(c.m, false);
    if (rc != MOSQ_ERR_SUCCESS)
      throw Failure(kUsage, w.ca + ": cannot use it for TLS: " + std::string(mosquitto_strerror(rc)));
  }
  // With clean set, expiry 0 ends the session when the connection closes; otherwise the broker
  // keeps it for 2592000 seconds. The packet limit is capped before the cast, so a larger size_t
  // cannot wrap in 32 bits.
  mosquitto_property_add_int32(&c.props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, clean ? 0 : kSessionExpiryS);
  mosquitto_property_add_int32(&c.props, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                               static_cast<std::uint32_t>(std::min<std::size_t>(max_packet, 0x0FFFFFFF)));
}

// For MOSQ_ERR_ERRNO the reason is read from errno, so call this straight after the failed call,
// before anything else can change it.
std::string connect_error(const Connection &c, int rc) {
  const std::string where = c.addr.host + ":" + std::to_string(c.addr.port);
  if (rc == MOSQ_ERR_TLS)
    return "the TLS connection to the broker at " + where + " failed: its certificate did not verify (" +
           c.words.ca + ", the host name in the URL)";
  if (rc == MOSQ_ERR_ERRNO) return "cannot reach the broker at " + where + ": " + std::strerror(errno);
  if (rc == MOSQ_ERR_EAI) return "cannot find the broker's host " + c.addr.host;
  return "cannot connect to the broker at " + where + ": " + mosquitto_strerror(rc);
}

// The two login cases add the names of the user and password settings as the front end calls them;
// codes not listed get libmosquitto's own text.
std::string refused_login(const Connection &c, int reason) {
  const std::string login = " (" + c.words.user + ", " + c.words.password_file + ")";
  std::string why;
  switch (reason) {
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
      why = "the user name or password is not right" + login;
      break;
    case MQTT_RC_NOT_AUTHORIZED:
      why = "not authorised" + login;
      break;
    case MQTT_RC_CLIENTID_NOT_VALID:
      why = "the client id was refused";
      break;
    case MQTT_RC_BANNED:
      why = "this client is banned";
      break;
    default:
      why = mosquitto_reason_string(reason);
  }
  return "the broker at " + c.addr.host + ":" + std::to_string(c.addr.port) + " refused the login: " + why;
}

// libmosquitto returns an allocated copy, which is freed here once it is in the string. An absent
// property and an empty one both give "".
std::string property_string(const mosquitto_property *p, int id) {
  char *v = nullptr;
  if (mosquitto_property_read_string(p, id, &v, false) == nullptr || v == nullptr) return {};
  std::string s(v);
  std::free(v);
  return s;
}

std::string property_binary(const mosquitto_property *p, int id) {
  void *v = nullptr;
  std::uint16_t n = 0;
  if (mosquitto_property_read_binary(p, id, &v, &n, false) == nullptr || v == nullptr) return {};
  // Built from the length, not up to a terminator, so zero bytes inside the data are kept.
  std::string s(static_cast<const char *>(v), n);
  std::free(v);
  return s;
}

// Repeated names stay as separate entries, and a list without user properties gives an empty
// vector.
std::vector<std::pair<std::string, std::string>> user_properties(const mosquitto_property *p) {
  std::vector<std::pair<std::string, std::string>> out;
  const mosquitto_property *at = p;
  bool skip = false;
  for (;;) {
    char *n = nullptr, *v = nullptr;
    at = mosquitto_property_read_string_pair(at, MQTT_PROP_USER_PROPERTY, &n, &v, skip);
    if (at == nullptr) break;
    out.emplace_back(n ? n : "", v ? v : "");
    std::free(n);
    std::free(v);
    // From now on the search starts after the pair just read; without this the same pair would be
    // found again forever.
    skip = true;
  }
  return out;
}

// Leading zeros are accepted: "007" gives 7.
std::optional<std::int64_t> parse_seq(const std::string &v) {
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::int64_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return std::nullopt;
    // Tests before multiplying, as signed overflow is undefined. For 9223372036854775808 the last
    // step has n = 922337203685477580 against a bound of 922337203685477579, so it is refused;
    // ending in 7 the bound equals n and it passes.
    if (n > (std::numeric_limits<std::int64_t>::max() - (ch - '0')) / 10) return std::nullopt;
    n = n * 10 + (ch - '0');
  }
  return n;
}

// The result is twice as long as the number of bytes asked for.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    // getrandom may deliver fewer bytes than requested, so the next call continues at got.
    const ssize_t n = getrandom(&raw[got], bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char *const digits = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned here, or a value above 127 would give a negative index. 0xa7
  // becomes "a7", high half first.
  for (unsigned char ch : raw) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

}  // namespace inkpanel::mqtt
