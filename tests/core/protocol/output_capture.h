// A client with no socket whose output is kept for the test to read: what
// fits stays in its output buffer, what overflows is taken by its flush.
#pragma once

#include <cstdint>
#include <vector>

#include "core/os/connection.h"

namespace xt_test {

class CapturedClient {
 public:
  explicit CapturedClient(bool swapped = true) {
    conn_.fd = -1;
    conn_.flushOutput = &CapturedClient::Flush;
    client.osPrivate = &conn_;
    client.swapped = swapped;
    client.index = 5;
    client.clientState = ClientStateRunning;
    current_ = this;
  }
  ~CapturedClient() {
    ReleaseConnectionBuffers(&conn_);
    current_ = nullptr;
  }
  CapturedClient(const CapturedClient&) = delete;
  CapturedClient& operator=(const CapturedClient&) = delete;

  // Everything written so far, padding included.
  std::vector<uint8_t> Written() const {
    std::vector<uint8_t> all = flushed_;
    if (conn_.output) all.insert(all.end(), conn_.output->buf, conn_.output->buf + conn_.output->count);
    return all;
  }

  ClientRecord client{};

 private:
  static int Flush(ClientRecord*, ConnectionRecord* conn, const uint8_t* extra, int n) {
    CapturedClient* self = current_;
    if (conn->output) {
      self->flushed_.insert(self->flushed_.end(), conn->output->buf, conn->output->buf + conn->output->count);
      conn->output->count = 0;
    }
    if (n > 0) self->flushed_.insert(self->flushed_.end(), extra, extra + n);
    while (n > 0 && self->flushed_.size() % 4) self->flushed_.push_back(0);
    return n;
  }

  static inline CapturedClient* current_ = nullptr;
  ConnectionRecord conn_{};
  std::vector<uint8_t> flushed_;
};

}  // namespace xt_test
