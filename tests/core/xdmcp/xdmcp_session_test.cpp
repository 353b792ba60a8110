// Session resume around an XDMCP session: RESOURCE_MANAGER deleted during
// the session relaunches the display client and starts a resume operation;
// the session's end then ends it.
#include <string>
#include <vector>

#include "core/base/host_state.h"
#include "core/os/deferred.h"
#include "core/os/xdmcp.h"
#include "core/protocol/dispatch.h"
#include "xdmcp_fixture.h"

namespace xdmcptest {
namespace {

// Records what the resume hooks are asked to do during a session, and in which order. The fixture
// installs hooks that append to this list, then opens a session on socket 21; the tests report a
// deleted RESOURCE_MANAGER, let timer ticks pass or close the socket, and compare the list. The
// hooks read globals, so a test can change their answers after SetUp.
std::vector<std::string> gCalls;
bool gRelaunch = true;
// The answer of the windowManagerRuns hook; a nonzero value keeps the client from being
// relaunched.
int gBacking = 0;

class XdmcpResume : public XdmcpTest {
 protected:
  void SetUp() override {
    XdmcpTest::SetUp();
    gCalls.clear();
    gRelaunch = true;
    gBacking = 0;
    ResumeState = 0;
    gXdmcpResumeHooks.resumeEnabled = [] { return true; };
    gXdmcpResumeHooks.relaunchEnabled = [] { return gRelaunch; };
    gXdmcpResumeHooks.resumeOperation = [](int end) {
      gCalls.push_back(end ? "end" : "start");
      return 1;
    };
    gXdmcpResumeHooks.enableResumeMenuItem = [](int on) { gCalls.push_back("menu " + std::to_string(on)); };
    gXdmcpResumeHooks.startDisplayClient = [] { gCalls.push_back("client"); };
    gXdmcpResumeHooks.windowManagerRuns = [] { return gBacking; };
    StartQuery();
    Handshake();
    XdmcpSessionSocketOpened(21);
  }
  void TearDown() override {
    ResumeState = 0;
    XdmcpTest::TearDown();
  }
  void Ticks(int n) {
    // Deferred work runs from these ticks, so nothing is expected in gCalls before the first one.
    for (int i = 0; i < n; ++i) ServerTimerTick();
  }
};

TEST_F(XdmcpResume, RelaunchThenStartThenEndWithTheSession) {
  XdmcpResourceManagerDeleted();
  XdmcpResourceManagerDeleted();  // once per session
  Ticks(1);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"client"}));
  Ticks(1);
  EXPECT_EQ(gCalls.size(), 1u);  // the start waits its 3 seconds
  Ticks(2);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"client", "start", "menu 0"}));
  // The fake operation just records the call, so the test sets the state itself. Closing the
  // session then ends the operation and moves the state from 1 to 2.
  ResumeState = 1;  // the operation reported itself running
  XdmcpSessionSocketClosed(21);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"client", "start", "menu 0", "end", "menu 0"}));
  EXPECT_EQ(ResumeState, 2);
  EXPECT_EQ(DispatchExceptionFlags, DE_RESET);
}

TEST_F(XdmcpResume, NoRelaunchWithBackingStoreOnTheRootAndNoStartWhileRunning) {
  gBacking = 0x100;
  ResumeState = 1;
  XdmcpResourceManagerDeleted();
  Ticks(5);
  EXPECT_TRUE(gCalls.empty());
}

// Even with an operation running, the end of the session leaves it alone when no deletion was
// reported.
TEST_F(XdmcpResume, WithoutADeletionTheSessionEndLeavesResumeAlone) {
  ResumeState = 1;
  XdmcpSessionSocketClosed(21);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(ResumeState, 1);
}

}  // namespace
}  // namespace xdmcptest
