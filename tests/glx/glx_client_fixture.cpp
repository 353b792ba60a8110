/*
 * Speaks X11 and GLX as raw bytes in a chosen byte order: the constructor learns the GLX opcode,
 * and the other methods build requests on it and send them. Call serves requests that have a
 * reply, Check those that have none. Neither matches sequence numbers, so Check drains errors up
 * to its own round trip before a later Call reads.
 */
#include "glx_client.h"

#include <cstring>

#include "flood.h"

using xt_harness::RawX;

namespace glx_test {

GlxClient::GlxClient(int display, char order) : x_(display, order) {
  // Any early return leaves major_ at -1, so ok() stays false.
  if (!x_.connected() || x_.Handshake() != 1) return;
  idBase_ = x_.idBase();
  root_ = x_.rootWindow();
  const std::vector<uint8_t>& s = x_.setup();
  uint32_t v = x_.Get16(s.data() + 16);
  // The first screen follows 32 fixed bytes, the vendor string padded to 4, and 8 bytes per pixmap
  // format: a vendor length of 10 and 7 formats give 32 + 12 + 56 = 100.
  size_t screen = 32 + ((v + 3) & ~3u) + 8 * s[21];
  if (screen + 36 <= s.size()) rootVisual_ = x_.Get32(s.data() + screen + 32);
  std::string name = "GLX";
  std::vector<uint8_t> body;
  x_.Put16(body, static_cast<uint16_t>(name.size()));
  x_.Put16(body, 0);
  body.insert(body.end(), name.begin(), name.end());
  std::vector<uint8_t> r;
  if (!x_.Send(x_.Request(98, 0, body)) || !x_.ReadReplyOrError(r) || r[0] != 1 || !r[8]) return;
  major_ = r[9];
  errorBase_ = r[11];
}

void GlxClient::PutF(std::vector<uint8_t>& b, float f) const {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  Put32(b, u);
}

std::vector<uint8_t> GlxClient::Words(std::initializer_list<uint32_t> words) const {
  std::vector<uint8_t> b;
  for (uint32_t w : words) Put32(b, w);
  return b;
}

bool GlxClient::Call(const std::vector<uint8_t>& request, std::vector<uint8_t>* reply, XError* err) {
  std::vector<uint8_t> p;
  if (!x_.Send(request) || !x_.ReadReplyOrError(p)) {
    // -1 marks a failed connection, as distinct from an X error code.
    if (err) err->code = -1;
    return false;
  }
  if (p[0] == 0) {
    if (err) {
      err->code = p[1];
      err->value = x_.Get32(p.data() + 4);
      err->minor = x_.Get16(p.data() + 8);
    }
    return false;
  }
  if (reply) *reply = p;
  return true;
}

XError GlxClient::Check(const std::vector<std::vector<uint8_t>>& requests) {
  XError first;
  for (const auto& r : requests)
    if (!x_.Send(r)) {
      first.code = -1;
      return first;
    }
  // GetInputFocus: its reply ends what the requests before it caused.
  if (!x_.Send(x_.Request(43, 0, {}))) {
    first.code = -1;
    return first;
  }
  for (;;) {
    std::vector<uint8_t> p;
    if (!x_.ReadReplyOrError(p)) {
      first.code = -1;
      return first;
    }
    if (p[0] == 1) return first;
    // Later errors are still read, but only the first is kept.
    if (first.code == 0) {
      first.code = p[1];
      first.value = x_.Get32(p.data() + 4);
      first.minor = x_.Get16(p.data() + 8);
    }
  }
}

XError GlxClient::Check(const std::vector<uint8_t>& request) { return Check(std::vector<std::vector<uint8_t>>{request}); }

// An X error still counts as alive; only a failed send or read gives -1.
bool GlxClient::Alive() { return Check(std::vector<std::vector<uint8_t>>{}).code != -1; }

// Shares NewId's counter, so window ids and other ids come from one sequence.
uint32_t GlxClient::MapWindow(int w, int h) { return xt_harness::MapChildWindow(x_, &nextId_, w, h); }

std::vector<uint8_t> GlxClient::GetImage(uint32_t drawable, int x, int y, int w, int h) {
  std::vector<uint8_t> b;
  Put32(b, drawable);
  Put16(b, static_cast<uint16_t>(x));
  Put16(b, static_cast<uint16_t>(y));
  Put16(b, static_cast<uint16_t>(w));
  Put16(b, static_cast<uint16_t>(h));
  Put32(b, 0xFFFFFFFF);
  std::vector<uint8_t> r;
  if (!Call(x_.Request(73, 2, b), &r)) return {};
  // Drops the 32-byte reply header, leaving the image data.
  return std::vector<uint8_t>(r.begin() + 32, r.end());
}

uint32_t GlxClient::CreateContext(uint32_t visual, uint32_t share, XError* err) {
  uint32_t id = NewId();
  std::vector<uint8_t> b = Words({id, visual, 0, share});
  b.push_back(0);  // not direct
  // Pads the direct flag to a whole word: 16 + 1 bytes become 20.
  b.resize(20, 0);
  XError e = Check(Request(3, b));
  if (err) *err = e;
  return e.code ? 0 : id;
}

uint32_t GlxClient::MakeCurrent(uint32_t drawable, uint32_t context, uint32_t oldTag, XError* err) {
  std::vector<uint8_t> r;
  XError e;
  if (!Call(Request(5, Words({drawable, context, oldTag})), &r, &e)) {
    if (err) *err = e;
    return 0;
  }
  if (err) *err = XError{};
  return Get32(r, 8);
}

std::vector<uint8_t> GlxClient::Command(uint16_t op, const std::vector<uint8_t>& body, int lengthDelta) const {
  std::vector<uint8_t> c;
  // lengthDelta changes only the stated length: a 12-byte body with delta 4 claims 20 bytes but
  // yields 16.
  Put16(c, static_cast<uint16_t>(4 + body.size() + lengthDelta));
  Put16(c, op);
  c.insert(c.end(), body.begin(), body.end());
  return c;
}

std::vector<uint8_t> GlxClient::Render(uint32_t tag, const std::vector<std::vector<uint8_t>>& commands) const {
  std::vector<uint8_t> b = Words({tag});
  // Commands are joined without padding, so each must already have its full size.
  for (const auto& c : commands) b.insert(b.end(), c.begin(), c.end());
  return Request(1, b);
}

}  // namespace glx_test
