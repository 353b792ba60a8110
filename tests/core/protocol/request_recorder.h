// Stands in for every ordinary request handler while a test runs the
// swapped ones: each request that reaches a handler is recorded as the
// handler got it, and the handler answers kRecorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/protocol/dispatch.h"
#include "core/protocol/events.h"

namespace xt_test {

constexpr int kRecorded = 77;  // passed back unchanged by the swapped handler

struct RecordedRequests {
  int calls = 0;
  std::vector<uint8_t> last;
};

inline RecordedRequests& Recorded() {
  static RecordedRequests r;
  return r;
}

inline int RecordRequest(ClientRecord* client) {
  Recorded().calls++;
  uint64_t bytes = client->reqLen ? uint64_t{client->reqLen} * 4 : 4;
  Recorded().last.assign(client->requestBuffer, client->requestBuffer + bytes);
  return kRecorded;
}

class RecordingHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(saved_, PlainProcVector, sizeof saved_);
    for (auto& h : PlainProcVector) h = RecordRequest;
    InitEventSwapVector();
    Recorded().calls = 0;
  }
  void TearDown() override { std::memcpy(PlainProcVector, saved_, sizeof saved_); }
  RequestHandler saved_[256];
};

}  // namespace xt_test
