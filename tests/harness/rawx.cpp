/*
 * Implements a small X11 client over a bare socket, encoding and decoding numbers in the byte
 * order chosen at construction. A test calls Handshake first, which keeps the server's set-up data
 * for the id and screen getters, and then sends requests and reads packets. Nothing matches
 * replies to requests, so the caller must read them in the order sent. Events met while waiting
 * for a reply are put aside in a public list.
 */
#include "rawx.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "harness.h"

namespace xt_harness {

RawX::RawX(int display, char byteOrder, bool tcp) : order_(byteOrder) {
  fd_ = tcp ? ConnectTcp(display) : ConnectLocal(display);
}

RawX::~RawX() { Close(); }

void RawX::Close() {
  // Resetting the descriptor makes a second call harmless, including the one from the destructor.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void RawX::Put16(std::vector<uint8_t>& b, uint16_t v) const {
  if (big()) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  } else {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
}

void RawX::Put32(std::vector<uint8_t>& b, uint32_t v) const {
  if (big()) {
    Put16(b, static_cast<uint16_t>(v >> 16));
    Put16(b, static_cast<uint16_t>(v));
  } else {
    Put16(b, static_cast<uint16_t>(v));
    Put16(b, static_cast<uint16_t>(v >> 16));
  }
}

uint16_t RawX::Get16(const uint8_t* p) const {
  return big() ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t RawX::Get32(const uint8_t* p) const {
  return big() ? (uint32_t{Get16(p)} << 16) | Get16(p + 2) : uint32_t{Get16(p)} | (uint32_t{Get16(p + 2)} << 16);
}

std::vector<uint8_t> RawX::Request(uint8_t opcode, uint8_t data, const std::vector<uint8_t>& body) const {
  std::vector<uint8_t> r;
  r.push_back(opcode);
  r.push_back(data);
  size_t len = 4 + body.size();
  // The length counts 4-byte units and includes the header: a 5-byte body makes 9 bytes, padded to
  // 12, so the field says 3. Being 16 bits wide, it can describe at most 262140 bytes.
  len = (len + 3) & ~size_t{3};
  Put16(r, static_cast<uint16_t>(len / 4));
  r.insert(r.end(), body.begin(), body.end());
  r.resize(len, 0);
  return r;
}

bool RawX::SendRaw(const void* data, size_t n) { return fd_ >= 0 && WriteAll(fd_, data, n); }
bool RawX::Send(const std::vector<uint8_t>& b) { return SendRaw(b.data(), b.size()); }

int RawX::Handshake(uint16_t major, uint16_t minor, const std::string& authName, const std::string& authData) {
  std::vector<uint8_t> p;
  p.push_back(static_cast<uint8_t>(order_));
  p.push_back(0);
  Put16(p, major);
  Put16(p, minor);
  Put16(p, static_cast<uint16_t>(authName.size()));
  Put16(p, static_cast<uint16_t>(authData.size()));
  Put16(p, 0);
  p.insert(p.end(), authName.begin(), authName.end());
  // The lengths sent above are the unpadded ones, while each string is padded to four bytes on the
  // wire.
  p.resize((p.size() + 3) & ~size_t{3}, 0);
  p.insert(p.end(), authData.begin(), authData.end());
  p.resize((p.size() + 3) & ~size_t{3}, 0);
  if (!Send(p)) return -1;
  uint8_t head[8];
  if (!ReadAll(fd_, head, 8)) return -1;
  // Bytes 6 and 7 give the size of the rest in 4-byte units, whatever the status.
  uint32_t extra = uint32_t{Get16(head + 6)} * 4;
  std::vector<uint8_t> rest(extra);
  if (extra && !ReadAll(fd_, rest.data(), extra)) return -1;
  // The 8-byte head is not kept, so offsets into setup_ are 8 lower than in the full reply.
  if (head[0] == 1) setup_ = rest;
  // The reason's length comes from the server, so it is capped at what was received.
  if (head[0] == 0) refusal_.assign(reinterpret_cast<char*>(rest.data()), head[1] <= rest.size() ? head[1] : rest.size());
  return head[0];
}

uint32_t RawX::idBase() const { return setup_.size() >= 8 ? Get32(setup_.data() + 4) : 0; }

namespace {

// The first screen's record in a set-up reply: past the vendor string and
// the pixmap formats.
size_t FirstScreen(const RawX& x, const std::vector<uint8_t>& setup) {
  if (setup.size() < 32) return SIZE_MAX;
  uint32_t v = x.Get16(setup.data() + 16);
  // For a 10-byte vendor string and 7 pixmap formats this gives 32 + 12 + 56 = 100.
  return 32 + ((v + 3) & ~3u) + 8 * setup[21];
}

}  // namespace

uint32_t RawX::rootWindow() const {
  size_t off = FirstScreen(*this, setup_);
  // SIZE_MAX must be ruled out first, since adding 4 to it would wrap and pass the size test.
  return off != SIZE_MAX && off + 4 <= setup_.size() ? Get32(setup_.data() + off) : 0;
}

uint32_t RawX::defaultColormap() const {
  size_t off = FirstScreen(*this, setup_);
  return off != SIZE_MAX && off + 8 <= setup_.size() ? Get32(setup_.data() + off + 4) : 0;
}

bool RawX::Read(std::vector<uint8_t>& packet, int timeoutMs) {
  packet.assign(32, 0);
  if (!ReadAll(fd_, packet.data(), 32, timeoutMs)) return false;
  // Only a reply has a length field at byte 4; errors and events are handled as exactly 32 bytes.
  if (packet[0] == 1) {
    uint32_t extra = Get32(packet.data() + 4) * 4;
    packet.resize(32 + extra);
    if (extra && !ReadAll(fd_, packet.data() + 32, extra, timeoutMs)) return false;
  }
  return true;
}

bool RawX::ReadReplyOrError(std::vector<uint8_t>& packet, int timeoutMs) {
  for (;;) {
    if (!Read(packet, timeoutMs)) return false;
    if (packet[0] == 0 || packet[0] == 1) return true;
    events.push_back(packet);
  }
}

uint32_t RawX::InternAtom(const std::string& name, bool onlyIfExists) {
  std::vector<uint8_t> body;
  Put16(body, static_cast<uint16_t>(name.size()));
  Put16(body, 0);
  body.insert(body.end(), name.begin(), name.end());
  if (!Send(Request(16, onlyIfExists, body))) return 0;
  std::vector<uint8_t> r;
  // Takes the next reply or error as its own, so no earlier answer may still be outstanding. A
  // result of 0 also comes back when onlyIfExists is set and the atom does not exist.
  if (!ReadReplyOrError(r) || r[0] != 1) return 0;
  return Get32(r.data() + 8);
}

bool RawX::WaitClosed(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Computed afresh in each round, so a server that keeps sending cannot extend the wait. Data
    // that arrives is thrown away.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, left) <= 0) return false;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // Both an orderly end of stream and a receive error, such as a reset, count as closed.
    if (n <= 0) return true;
  }
}

}  // namespace xt_harness
