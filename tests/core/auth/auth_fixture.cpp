/*
 * Puts the server's global authorization and host-access state into a known condition around each
 * test and supplies clients that need no socket. Setup registers a server client once per process,
 * then makes a fresh directory and resets settings, protocols, host lists and the clock; teardown
 * resets the protocols, lists and clock again and removes the directory. What a socketless client
 * is sent stays in its connection buffers, where the tests read it.
 */
#include "auth_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/base/host_services.h"
#include "core/os/access.h"
#include "core/os/auth.h"
#include "core/os/settings.h"
#include "core/protocol/resource.h"
#include "core/protocol/startup.h"

namespace authtest {

namespace {
ClientRecord gServerClient;
bool gServerIds = false;
}  // namespace

void AuthEnvironment::SetUp() {
  if (!gServerIds) {
    gServerClient.index = 0;
    ClientTable[0] = &gServerClient;
    if (ClientTableCount < 1) ClientTableCount = 1;
    ASSERT_TRUE(CreateClientResourceTable(&gServerClient));
    gServerIds = true;
  }
  // mkdtemp overwrites the X's in place, so the template must be a writable array.
  char tmpl[] = "/tmp/xt-auth-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  SetDisplayNumberText(kDisplay);
  SetAuthorizationFile("");
  gCoreSettings.authFile[0] = 0;
  gCoreSettings.hostsFile[0] = 0;
  gCoreSettings.transportMask = 0x11;
  gCoreSettings.accessControl = 1;
  gOptions.accessControlOff = false;
  ResetAuthProtocols();
  FreeHostListsForTest();
  SetHostAccessControl(true);
  ForgetXdmClockOffsetForTest();
  SetXdmClockForTest(nullptr);
}

void AuthEnvironment::TearDown() {
  ResetAuthProtocols();
  FreeHostListsForTest();
  SetAuthorizationFile("");
  SetXdmClockForTest(nullptr);
  std::string cmd = "rm -rf '" + dir_ + "'";
  if (std::system(cmd.c_str()) != 0) {
  }
}

SocketlessClient::SocketlessClient(bool swapped) {
  conn.fd = -1;
  client.osPrivate = &conn;
  client.swapped = swapped;
  client.index = 5;
  client.clientState = ClientStateInitial;
}

SocketlessClient::~SocketlessClient() { ReleaseConnectionBuffers(&conn); }

std::vector<uint8_t> SocketlessClient::Output() const {
  if (!conn.output) return {};
  return std::vector<uint8_t>(conn.output->buf, conn.output->buf + conn.output->count);
}

std::vector<uint8_t> SocketlessClient::UnreadInput() const {
  if (!conn.input) return {};
  const InputBuffer* in = conn.input;
  // Skips the request last handed out: unread bytes begin lenLastReq past bufptr and end at
  // bufcnt.
  const uint8_t* start = in->bufptr + in->lenLastReq;
  const uint8_t* end = in->buffer + in->bufcnt;
  return std::vector<uint8_t>(start, end);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace authtest
