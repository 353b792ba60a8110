// Clients that build requests raw and send them batched, for the
// benchmarks that drive a real server.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "rawx.h"

// Requests built in the connection's byte order and sent in batches; a
// round trip waits for the server to have done them all.
class BatchClient {
 public:
  explicit BatchClient(int display) : x_(display) { ok_ = x_.Handshake() == 1; }
  bool ok() const { return ok_; }
  uint32_t root() const { return x_.rootWindow(); }
  uint32_t NewId() { return x_.idBase() | next_++; }
  // IDs of freed resources may be handed out again.
  void ReuseIds() { next_ = 1; }
  // A request whose body is one resource ID.
  void OnId(uint8_t opcode, uint32_t id) {
    std::vector<uint8_t> b;
    x_.Put32(b, id);
    Queue(x_.Request(opcode, 0, b));
  }
  // Sends what is queued and waits for the answer to a GetInputFocus.
  bool RoundTrip(int timeoutMs = 60000) {
    Queue(x_.Request(43, 0, {}));
    bool sent = x_.Send(out_);
    out_.clear();
    std::vector<uint8_t> reply;
    bool got = sent && x_.ReadReplyOrError(reply, timeoutMs);
    x_.events.clear();
    return got && reply[0] == 1;
  }

 protected:
  void Queue(const std::vector<uint8_t>& r) {
    out_.insert(out_.end(), r.begin(), r.end());
    // Large batches go out as they fill, so that the server reads while
    // more are built.
    if (out_.size() >= (1u << 20)) {
      x_.Send(out_);
      out_.clear();
    }
  }
  xt_harness::RawX x_;

 private:
  bool ok_ = false;
  uint32_t next_ = 1;
  std::vector<uint8_t> out_;
};

// Window trees.
class TreeClient : public BatchClient {
 public:
  using BatchClient::BatchClient;
  uint32_t Create(uint32_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h) {
    return Create(parent, x, y, w, h, 0x2, {0});  // background pixel 0
  }
  // With a value mask and its values in mask-bit order.
  uint32_t Create(uint32_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t mask,
                  std::initializer_list<uint32_t> values) {
    uint32_t id = NewId();
    std::vector<uint8_t> b;
    x_.Put32(b, id);
    x_.Put32(b, parent);
    x_.Put16(b, static_cast<uint16_t>(x));
    x_.Put16(b, static_cast<uint16_t>(y));
    x_.Put16(b, w);
    x_.Put16(b, h);
    x_.Put16(b, 0);  // border
    x_.Put16(b, 1);  // InputOutput
    x_.Put32(b, 0);  // visual CopyFromParent
    x_.Put32(b, mask);
    for (uint32_t v : values) x_.Put32(b, v);
    Queue(x_.Request(1, 0, b));
    return id;
  }
  void OnWindow(uint8_t opcode, uint32_t w) { OnId(opcode, w); }
  void Configure(uint32_t w, uint16_t mask, std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> b;
    x_.Put32(b, w);
    x_.Put16(b, mask);
    x_.Put16(b, 0);
    for (uint32_t v : values) x_.Put32(b, v);
    Queue(x_.Request(12, 0, b));
  }
};
