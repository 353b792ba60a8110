// Font-server connections that stay lost: each failed reconnection doubles
// the wait up to 80 seconds, and the wait-hook's time-out follows the
// earliest retry.
#include <gtest/gtest.h>

#include <cstring>

#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "fonts/fserve.h"
#include "fonts_fixture.h"

using namespace fonttest;

namespace {

class FontServerRetry : public FontGeneration {};

TEST_F(FontServerRetry, DelaysDoubleUpToEightySeconds) {
  // Nothing listens on port 1 of the loopback interface.
  static char name[] = "tcp/127.0.0.1:1";
  auto* fpe = static_cast<FontPathElement*>(XallocZeroed(1, sizeof(FontPathElement)));
  ASSERT_NE(fpe, nullptr);
  fpe->name = name;
  fpe->nameLength = static_cast<int32_t>(std::strlen(name));
  fpe->refcount = 1;
  EXPECT_EQ(FSInitElement(fpe), FontBadElement);

  auto* conn = static_cast<FontServerConnection*>(XallocZeroed(1, sizeof(FontServerConnection)));
  ASSERT_NE(conn, nullptr);
  conn->socket = -1;
  conn->elementName = name;
  conn->element = fpe;
  conn->reconnect = 1;
  fpe->privateData = conn;
  FSConnectionLost(conn);
  EXPECT_TRUE(FSAnyLost());
  EXPECT_EQ(conn->reconnect, 0);
  EXPECT_EQ(conn->retryDelay, 5);
  // Handled once: a second report changes nothing.
  FSConnectionLost(conn);
  EXPECT_EQ(conn->retryDelay, 5);

  for (int want : {10, 20, 40, 80, 80}) {
    conn->retryTime = ServerTimeMillis() - 1;
    FSTryReconnect();
    EXPECT_EQ(conn->retryDelay, want);
    EXPECT_EQ(conn->reconnect, 0);
    int32_t left = static_cast<int32_t>(conn->retryTime - ServerTimeMillis());
    EXPECT_GT(left, want * 1000 - 1000);
    EXPECT_LE(left, want * 1000);
  }
  // Not due: nothing is tried.
  uint32_t due = conn->retryTime;
  FSTryReconnect();
  EXPECT_EQ(conn->retryTime, due);

  // The wait is cut to the retry; the socket mask gains nothing.
  WaitTimeout longer{3600, 0};
  WaitTimeout* timeout = &longer;
  SocketMask mask;
  MaskZero(mask);
  FSBlockHandler(nullptr, &timeout, &mask);
  ASSERT_NE(timeout, nullptr);
  EXPECT_LE(timeout->seconds, 80);
  EXPECT_TRUE(MaskEmpty(mask));

  EXPECT_EQ(FSFreeElement(fpe), FontOk);
  EXPECT_FALSE(FSAnyLost());
  XallocFree(fpe);
}

}  // namespace
