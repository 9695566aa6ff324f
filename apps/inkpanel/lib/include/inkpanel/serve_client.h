// Reaching `inkpanel serve`: where a panel's service listens, the socket it
// listens on, and one request sent to it with its answer read back.
//
// The socket lies beside the panel's cache: <runtime folder>/spidev0.0.sock
// for a panel on a node (the folder of cache.h: /run/inkpanel when it is
// safe, else $XDG_RUNTIME_DIR/inkpanel, else a private folder in /tmp), and
// panel.sock in the virtual panel's folder. A client trusts what answers
// there only when the name is a socket (not a link) owned by root, by this
// user or by the peer, and the peer is root, this user, or the process that
// holds the panel's lock: a socket planted by someone else is not spoken to,
// and the command goes the direct way (and meets the lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "inkpanel/panel_access.h"
#include "inkpanel/serve_protocol.h"

namespace inkpanel::serve {

struct Place {
  std::string socket;  // empty: no folder for it (no runtime folder)
  std::string lock;    // the panel's lock: the node, or a lock file
  std::string node;    // the SPI node whose group the socket takes; empty: none
};
// Where the service of the panel these options open listens. Throws
// app::Failure(kUsage) for a bad setting (as PanelAccess::open would).
Place place_of(const app::OpenOptions &o);

// A Unix stream socket listening at `path` (mode 0660, group `gid` unless -1),
// after a stale socket of ours that nobody answers on is removed. Throws
// app::Failure(kNoDevice) naming the path: a name that is something else, or
// someone else's, or a live socket, is left alone.
int listen_at(const std::string &path, long gid);

// Connects to the service at place.socket: the connection, or -1 when no
// trusted service answers there.
int connect_service(const Place &place);

// Sends the request on a connection and reads its answer (up to
// kMaxAnswerBytes). Throws app::Failure(kFailed) when the service ends the
// connection or answers with what is no answer; a signal noted meanwhile
// (signals.h) ends the wait with its status.
Answer exchange(int fd, const Request &r);

// A service's start as its answers give it (seconds since the epoch), in
// local time: "2027-01-04 06:30:07 +0000".
std::string local_time(std::int64_t since);

// connect_service, exchange and close: the answer, or none when no service
// holds the panel (the caller goes the direct way).
std::optional<Answer> ask(const app::OpenOptions &o, const Request &r);

}  // namespace inkpanel::serve
