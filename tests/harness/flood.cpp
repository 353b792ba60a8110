#include "flood.h"

#include <poll.h>
#include <sys/socket.h>

#include <string>

#include "harness.h"

namespace xt_harness {

namespace {

constexpr uint8_t kPropertyNotify = 28;

std::vector<uint8_t> Words(const RawX& x, std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words) x.Put32(b, w);
  return b;
}

// A round trip after requests without replies: false when one of them
// failed (its error is read, and the reply behind it).
bool RoundTrip(RawX& x) {
  std::vector<uint8_t> r;
  if (!x.Send(GetInputFocusRequest(x)) || !x.ReadReplyOrError(r)) return false;
  if (r[0] == 1) return true;
  x.ReadReplyOrError(r);
  return false;
}

}  // namespace

std::vector<uint8_t> GetInputFocusRequest(const RawX& x) { return x.Request(43, 0, {}); }

uint32_t MapChildWindow(RawX& x, uint32_t* nextId, int w, int h) {
  uint32_t id = x.idBase() + (*nextId)++;
  std::vector<uint8_t> b = Words(x, {id, x.rootWindow()});
  x.Put16(b, 10);
  x.Put16(b, 10);
  x.Put16(b, static_cast<uint16_t>(w));
  x.Put16(b, static_cast<uint16_t>(h));
  x.Put16(b, 0);  // border
  x.Put16(b, 1);  // InputOutput
  x.Put32(b, 0);  // the parent's visual
  x.Put32(b, 0x2);  // background pixel
  x.Put32(b, 0);
  if (!x.Send(x.Request(1, 0, b)) || !x.Send(x.Request(8, 0, Words(x, {id}))) || !RoundTrip(x)) return 0;
  return id;
}

std::vector<uint8_t> FillFlood(RawX& x, uint32_t* nextId, int count, int w, int h) {
  uint32_t win = MapChildWindow(x, nextId, w, h);
  if (!win) return {};
  uint32_t gc = x.idBase() + (*nextId)++;
  if (!x.Send(x.Request(55, 0, Words(x, {gc, win, 0}))) || !RoundTrip(x)) return {};
  // Neighbours differ, so that none is dropped as drawn over by the next.
  std::vector<uint8_t> two[2];
  for (int k = 0; k < 2; ++k) {
    two[k] = Words(x, {win, gc});
    x.Put16(two[k], static_cast<uint16_t>(k));
    x.Put16(two[k], 0);
    x.Put16(two[k], static_cast<uint16_t>(w - 1));
    x.Put16(two[k], static_cast<uint16_t>(h));
    two[k] = x.Request(70, 0, two[k]);
  }
  std::vector<uint8_t> flood;
  flood.reserve(two[0].size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) flood.insert(flood.end(), two[i & 1].begin(), two[i & 1].end());
  return flood;
}

RaceResult RaceRoundTrips(RawX& busy, RawX& idle, const std::vector<uint8_t>& flood, int timeoutMs) {
  RaceResult result;
  uint32_t mark = busy.InternAtom("XT_FLOOD_STARTED");
  if (!mark) return result;
  // Idle watches the root's properties, and holds the server while busy's
  // whole run goes into its socket: the run is then served from what the
  // socket holds, however slowly this process would write it.
  if (!idle.Send(idle.Request(2, 0, Words(idle, {idle.rootWindow(), 0x800, 0x400000}))) ||
      !idle.Send(idle.Request(36, 0, {})) || !RoundTrip(idle))
    return result;
  std::vector<uint8_t> run = Words(busy, {busy.rootWindow(), mark, 31, 8, 1});
  run.push_back('x');
  run = busy.Request(18, 0, run);
  run.insert(run.end(), flood.begin(), flood.end());
  std::vector<uint8_t> focus = GetInputFocusRequest(busy);
  run.insert(run.end(), focus.begin(), focus.end());
  for (size_t off = 0; off < run.size();) {
    ssize_t n = send(busy.fd(), run.data() + off, run.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) return result;
    off += static_cast<size_t>(n);
  }
  result.runWritten = true;
  if (!idle.Send(idle.Request(37, 0, {}))) return result;
  std::vector<uint8_t> p;
  while (!result.floodSeen && idle.Read(p, timeoutMs))
    result.floodSeen = p[0] == kPropertyNotify && idle.Get32(p.data() + 8) == mark;
  if (result.floodSeen && idle.Send(GetInputFocusRequest(idle)) && idle.ReadReplyOrError(p, timeoutMs)) {
    result.idleAnswered = p[0] == 1;
    // Busy's only reply is the one behind the flood.
    pollfd pfd{busy.fd(), POLLIN, 0};
    result.busyFirst = poll(&pfd, 1, 0) > 0;
  }
  return result;
}

}  // namespace xt_harness
