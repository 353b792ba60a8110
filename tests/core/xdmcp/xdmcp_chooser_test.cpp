// Broadcast and indirect queries: the broadcast addresses, the chooser's
// list, picking a manager, Cancel and the F1 help key.
#include <memory>
#include <string>
#include <vector>

#include "core/os/xdmcp.h"
#include "core/os/xdmcp_chooser.h"
#include "host/deferred.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/user.h"
#include "xdmcp_fixture.h"

namespace xdmcptest {
namespace {


std::vector<uint8_t> SocketAddress(int a, int b, int c, int d) {
  std::vector<uint8_t> s(16, 0);
  s[0] = 2;
  s[4] = static_cast<uint8_t>(a);
  s[5] = static_cast<uint8_t>(b);
  s[6] = static_cast<uint8_t>(c);
  s[7] = static_cast<uint8_t>(d);
  return s;
}

class XdmcpChooser : public XdmcpTest {
 protected:
  // Broadcast to the manager's loopback address only.
  void StartBroadcast(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-broadcast", "-port", std::to_string(manager.port)};
    args.insert(args.end(), extra.begin(), extra.end());
    Options(args);
    AddXdmcpBroadcastAddress(SocketAddress(127, 0, 0, 1).data(), 16);
    StartXdmcp();
    ASSERT_EQ(manager.Receive().opcode, 1u);
    ASSERT_EQ(XdmcpStateForTest(), XdmcpCollectBroadcastQuery);
  }
  std::string Line(int i) {
    char host[256], status[256];
    if (!ChooserLineForTest(i, host, sizeof host, status, sizeof status)) return "?";
    return std::string(host) + "|" + status;
  }
};

TEST_F(XdmcpChooser, AnEleventhBroadcastAddressIsIgnored) {
  std::vector<std::unique_ptr<Manager>> managers;
  for (int i = 1; i <= 11; ++i)
    managers.push_back(std::make_unique<Manager>(("127.0.0." + std::to_string(i)).c_str(),
                                                 i == 1 ? 0 : managers[0]->port));
  Options({"-broadcast", "-port", std::to_string(managers[0]->port)});
  for (int i = 1; i <= 11; ++i) AddXdmcpBroadcastAddress(SocketAddress(127, 0, 0, i).data(), 16);
  StartXdmcp();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(managers[static_cast<size_t>(i)]->Receive().opcode, 1u) << i;
  EXPECT_TRUE(managers[10]->Idle());
}

TEST_F(XdmcpChooser, ManagersAreListedOnceByHostName) {
  StartBroadcast();
  Manager second("127.0.0.2", 0);
  second.display = manager.display;
  second.haveDisplay = true;
  Deliver(Willing("", "alpha", "1 user"));
  Deliver(second, Willing("", "beta", ""));
  Deliver(second, Willing("", "alpha", "again"));  // same host text: not listed
  ASSERT_NE(ChooserDialogForTest(), nullptr);
  ASSERT_EQ(ChooserLineCountForTest(), 2);
  EXPECT_EQ(Line(0), "alpha|1 user");
  EXPECT_EQ(Line(1), "beta|");
  EXPECT_EQ(ChooserColumnWidthForTest(0), 5 * 7 + 10);
  EXPECT_EQ(ChooserColumnWidthForTest(1), 298 - 5 * 7 - 10);
  EXPECT_EQ(XdmcpStateForTest(), XdmcpCollectBroadcastQuery);
  EXPECT_TRUE(manager.Idle() && second.Idle());
}

TEST_F(XdmcpChooser, OkFollowsTheSelectionAndADoubleClickSendsTheRequestAtOnce) {
  StartBroadcast();
  Manager second("127.0.0.2", 0);
  second.display = manager.display;
  second.haveDisplay = true;
  Deliver(Willing("", "alpha", ""));
  Deliver(second, Willing("", "beta", ""));
  ChooserClickForTest(-1, false);
  EXPECT_FALSE(ChooserOkEnabledForTest());
  ChooserCommandForTest(IDOK);  // nothing selected: nothing chosen
  EXPECT_NE(ChooserDialogForTest(), nullptr);
  ChooserClickForTest(1, false);
  EXPECT_TRUE(ChooserOkEnabledForTest());
  ChooserClickForTest(1, true);
  EXPECT_EQ(ChooserDialogForTest(), nullptr);
  EXPECT_EQ(second.Receive(0).opcode, 7u);
  EXPECT_TRUE(manager.Idle());
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitRequestResponse);
  EXPECT_EQ(ChooserStateForTest(), 2);
  // The chosen manager's Accept is the one taken.
  Deliver(Accept(3, {}, {}, B("MIT-MAGIC-COOKIE-1"), Bytes(16, 4)));
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitRequestResponse);
  Deliver(second, Accept(3, {}, {}, B("MIT-MAGIC-COOKIE-1"), Bytes(16, 4)));
  EXPECT_EQ(second.Receive(0).opcode, 10u);
}

TEST_F(XdmcpChooser, CancelKeepsQueryingUntilTheRetriesRunOut) {
  StartBroadcast();
  Deliver(Willing("", "alpha", ""));
  ChooserCommandForTest(IDCANCEL);
  EXPECT_EQ(ChooserDialogForTest(), nullptr);
  EXPECT_EQ(ChooserStateForTest(), 1);
  uint32_t start = NowForTest();
  int broadcasts = 0;
  for (uint32_t s = 1; s <= 130; ++s) {
    SetNow(start + s * 1000);
    Wake(0);
    while (manager.Receive(0).opcode == 1u) ++broadcasts;
  }
  EXPECT_EQ(broadcasts, 6);
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitUserInput);
}

TEST_F(XdmcpChooser, OkAfterTheRetriesRanOutStillTakesTheManager) {
  StartBroadcast();
  Deliver(Willing("", "alpha", ""));
  uint32_t start = NowForTest();
  for (uint32_t s = 1; s <= 130; ++s) {
    SetNow(start + s * 1000);
    Wake(0);
    while (manager.Receive(0).opcode) {
    }
  }
  ASSERT_EQ(XdmcpStateForTest(), XdmcpAwaitUserInput);
  ASSERT_NE(ChooserDialogForTest(), nullptr);
  ChooserClickForTest(0, false);
  ChooserCommandForTest(IDOK);
  EXPECT_EQ(manager.Receive(0).opcode, 7u);
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitRequestResponse);
}

TEST_F(XdmcpChooser, F1InTheDialogOpensHelpContext132) {
  StartBroadcast();
  Deliver(Willing("", "alpha", ""));
  ChooserHelpCall calls[4];
  ChooserHelpCallsForTest(calls, 4);
  ChooserKeyForTest(0x70);  // VK_F1
  // The command goes through the deferred posts to the dialog's window.
  ServerTimerTick();
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  ASSERT_EQ(ChooserHelpCallsForTest(calls, 4), 1);
  EXPECT_EQ(calls[0].command, 1u);  // HELP_CONTEXT
  EXPECT_EQ(calls[0].data, 132u);
  ChooserCommandForTest(IDCANCEL);
  ASSERT_EQ(ChooserHelpCallsForTest(calls, 4), 1);
  EXPECT_EQ(calls[0].command, 2u);  // HELP_QUIT as the dialog goes
}

TEST_F(XdmcpChooser, AutoChooseTakesTheFirstWillingManager) {
  XdmcpSetAutoChoose(true);
  StartBroadcast();
  Deliver(Willing("", "alpha", ""));
  EXPECT_EQ(ChooserDialogForTest(), nullptr);
  EXPECT_EQ(manager.Receive(0).opcode, 7u);
}

TEST_F(XdmcpChooser, IndirectQueriesGoToTheNamedHost) {
  Options({"-indirect", "127.0.0.1", "-port", std::to_string(manager.port)});
  StartXdmcp();
  EXPECT_EQ(manager.Receive().opcode, 3u);
  EXPECT_EQ(XdmcpStateForTest(), XdmcpCollectIndirectQuery);
  Deliver(Willing("", "gamma", "via chooser"));
  EXPECT_EQ(ChooserLineCountForTest(), 1);
  ChooserClickForTest(0, true);
  EXPECT_EQ(manager.Receive(0).opcode, 7u);
}

}  // namespace
}  // namespace xdmcptest
