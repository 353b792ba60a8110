// Broadcast and indirect queries: the broadcast addresses, the chooser's
// dialog and list as a user meets them (mouse clicks on the rows and
// buttons, the keyboard), picking a manager, Cancel and the F1 help key.
#include <memory>
#include <string>
#include <vector>

#include "core/os/xdmcp.h"
#include "core/os/xdmcp_chooser.h"
#include "core/os/deferred.h"
#include "host/pump.h"
#include "platform/win32/commctrl.h"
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
  void TearDown() override {
    XdmcpTest::TearDown();
    xtplat::ResetUserForTest();
  }
  // Broadcast to the manager's loopback address (the machine's networks
  // are added too, but no test manager listens on them).
  void StartBroadcast(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-broadcast", "-port", std::to_string(manager.port)};
    args.insert(args.end(), extra.begin(), extra.end());
    Options(args);
    AddXdmcpBroadcastAddress(SocketAddress(127, 0, 0, 1).data(), 16);
    StartXdmcp();
    ASSERT_EQ(manager.Receive().opcode, 1u);
    ASSERT_EQ(XdmcpStateForTest(), XdmcpCollectBroadcastQuery);
  }
  // A second manager, on its own loopback address, that answers the same
  // display.
  Manager& Second() {
    second_ = std::make_unique<Manager>("127.0.0.2", 0);
    second_->display = manager.display;
    second_->haveDisplay = true;
    return *second_;
  }
  HWND Dialog() { return ChooserDialogForTest(); }
  // The lines as the list view shows them: "host<TAB>status".
  std::vector<std::string> Lines(int* selected = nullptr) {
    for (const auto& i : xtplat::ListDialogItems(Dialog()))
      if (i.id == kChooserListId) {
        if (selected) *selected = i.selection;
        return i.entries;
      }
    return {};
  }
  bool OkEnabled() { return IsWindowEnabled(GetDlgItem(Dialog(), IDOK)) != 0; }
  // What the message loop does with what the user gave.
  void Pump() { hostDrainMessages(); }
  void Click(int line, bool twice = false) {
    ASSERT_TRUE(xtplat::ChooseDialogListEntry(Dialog(), kChooserListId, line, twice));
    Pump();
  }
  void Press(int id) {
    ASSERT_TRUE(xtplat::PressDialogItem(Dialog(), id));
    Pump();
  }
  void Key(UINT vk) {
    xtplat::InjectKey(vk, 0, false, true);
    xtplat::InjectKey(vk, 0, false, false);
    Pump();
  }
  int ColumnWidth(int column) {
    return static_cast<int>(SendDlgItemMessage(Dialog(), kChooserListId, LVM_GETCOLUMNWIDTH, column, 0));
  }
  std::unique_ptr<Manager> second_;
};

TEST_F(XdmcpChooser, BroadcastAddressesAreKeptOnceAndAnEleventhIsIgnored) {
  std::vector<std::unique_ptr<Manager>> managers;
  for (int i = 1; i <= 11; ++i)
    managers.push_back(std::make_unique<Manager>(("127.0.0." + std::to_string(i)).c_str(),
                                                 i == 1 ? 0 : managers[0]->port));
  Options({"-broadcast", "-port", std::to_string(managers[0]->port)});
  // The own addresses are gathered at each change of the settings.
  AddXdmcpBroadcastAddress(SocketAddress(127, 0, 0, 1).data(), 16);
  AddXdmcpBroadcastAddress(SocketAddress(127, 0, 0, 1).data(), 16);
  for (int i = 2; i <= 11; ++i) AddXdmcpBroadcastAddress(SocketAddress(127, 0, 0, i).data(), 16);
  StartXdmcp();
  EXPECT_EQ(managers[0]->Receive().opcode, 1u);
  EXPECT_TRUE(managers[0]->Idle()) << "one address, one broadcast";
  for (int i = 1; i < 10; ++i) EXPECT_EQ(managers[static_cast<size_t>(i)]->Receive().opcode, 1u) << i;
  EXPECT_TRUE(managers[10]->Idle());
}

TEST_F(XdmcpChooser, ManagersAreListedOnceByHostNameWithTheirStatus) {
  StartBroadcast();
  Manager& second = Second();
  Deliver(Willing("", "alpha", "1 user"));
  Deliver(second, Willing("", "beta", ""));
  Deliver(second, Willing("", "alpha", "again"));  // same host text: not listed
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_TRUE(IsWindowVisible(Dialog()));
  int selected = -2;
  EXPECT_EQ(Lines(&selected), (std::vector<std::string>{"alpha\t1 user", "beta"}));
  EXPECT_EQ(selected, 0) << "the first line is selected";
  // Column 0 fits the widest host and 10 pixels; the status takes the rest.
  int alpha = static_cast<int>(SendDlgItemMessage(Dialog(), kChooserListId, LVM_GETSTRINGWIDTH, 0,
                                                  reinterpret_cast<LPARAM>("alpha")));
  RECT client;
  GetClientRect(GetDlgItem(Dialog(), kChooserListId), &client);
  EXPECT_GT(alpha, 0);
  EXPECT_EQ(ColumnWidth(0), alpha + 10);
  EXPECT_EQ(ColumnWidth(1), client.right - alpha - 10);
  char heading[32] = {};
  LVCOLUMN c{};
  c.mask = LVCF_TEXT;
  c.pszText = heading;
  c.cchTextMax = sizeof heading;
  SendDlgItemMessage(Dialog(), kChooserListId, LVM_GETCOLUMN, 1, reinterpret_cast<LPARAM>(&c));
  EXPECT_STREQ(heading, "Status");
  EXPECT_EQ(XdmcpStateForTest(), XdmcpCollectBroadcastQuery);
  EXPECT_TRUE(manager.Idle() && second.Idle());
}

TEST_F(XdmcpChooser, OkFollowsClicksAndADoubleClickSendsTheRequestAtOnce) {
  StartBroadcast();
  Manager& second = Second();
  Deliver(Willing("", "alpha", ""));
  Deliver(second, Willing("", "beta", ""));
  Click(-1);  // empty space below the lines
  int selected = -2;
  Lines(&selected);
  EXPECT_EQ(selected, -1);
  EXPECT_FALSE(OkEnabled());
  Key(VK_RETURN);  // the default button is disabled: nothing chosen
  ASSERT_NE(Dialog(), nullptr);
  Click(1);
  EXPECT_TRUE(OkEnabled());
  Lines(&selected);
  EXPECT_EQ(selected, 1);
  EXPECT_TRUE(manager.Idle() && second.Idle()) << "a click only selects";
  Click(1, true);
  EXPECT_EQ(Dialog(), nullptr);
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

TEST_F(XdmcpChooser, TheKeyboardMovesTheSelectionAndEnterTakesIt) {
  StartBroadcast();
  Manager& second = Second();
  Deliver(Willing("", "alpha", ""));
  Deliver(second, Willing("", "beta", ""));
  // The list has the focus: Down moves to the second line, Enter is OK.
  Key(VK_DOWN);
  int selected = -2;
  Lines(&selected);
  EXPECT_EQ(selected, 1);
  Key(VK_RETURN);
  EXPECT_EQ(Dialog(), nullptr);
  EXPECT_EQ(second.Receive(0).opcode, 7u);
  EXPECT_TRUE(manager.Idle());
}

TEST_F(XdmcpChooser, CancelKeepsQueryingAndTheNextWillingOpensTheDialogAgain) {
  StartBroadcast();
  Deliver(Willing("", "alpha", ""));
  Press(IDCANCEL);
  EXPECT_EQ(Dialog(), nullptr);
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
  // Escape cancels too; a later Willing shows the manager again.
  SetLastInput(5);
  Wake(0);
  ASSERT_EQ(manager.Receive(0).opcode, 1u);
  Deliver(Willing("", "alpha", ""));
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_EQ(Lines(), std::vector<std::string>{"alpha"});
  Key(VK_ESCAPE);
  EXPECT_EQ(Dialog(), nullptr);
  EXPECT_TRUE(manager.Idle());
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
  ASSERT_NE(Dialog(), nullptr);
  Click(0);
  Press(IDOK);
  EXPECT_EQ(manager.Receive(0).opcode, 7u);
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitRequestResponse);
}

TEST_F(XdmcpChooser, F1AnywhereInTheDialogAndTheHelpButtonOpenHelpContext132) {
  StartBroadcast();
  Deliver(Willing("", "alpha", ""));
  auto helps = [] {
    std::vector<std::pair<UINT, ULONG_PTR>> out;
    for (const auto& h : xtplat::WinHelpHistory()) out.emplace_back(h.command, h.data);
    return out;
  };
  // F1 with the focus in the list, then on the Cancel button (Tab goes
  // from the list to OK, then Cancel): the command goes through the
  // deferred posts to the dialog.
  Key(VK_F1);
  ServerTimerTick();
  Pump();
  EXPECT_EQ(helps(), (std::vector<std::pair<UINT, ULONG_PTR>>{{HELP_CONTEXT, 132}}));
  Key(VK_TAB);
  Key(VK_TAB);
  EXPECT_EQ(GetFocus(), GetDlgItem(Dialog(), IDCANCEL));
  Key(VK_F1);
  ServerTimerTick();
  Pump();
  Press(kChooserHelpId);
  EXPECT_EQ(helps(), (std::vector<std::pair<UINT, ULONG_PTR>>{{HELP_CONTEXT, 132}, {HELP_CONTEXT, 132},
                                                              {HELP_CONTEXT, 132}}));
  ASSERT_NE(Dialog(), nullptr) << "help leaves the dialog open";
  Press(IDCANCEL);
  EXPECT_EQ(helps().back(), (std::pair<UINT, ULONG_PTR>{HELP_QUIT, 0})) << "help is closed with the dialog";
  // The hook went with the dialog: F1 elsewhere asks for nothing.
  size_t before = helps().size();
  Key(VK_F1);
  ServerTimerTick();
  Pump();
  EXPECT_EQ(helps().size(), before);
}

TEST_F(XdmcpChooser, AutoChooseTakesTheFirstWillingManager) {
  XdmcpSetAutoChoose(true);
  StartBroadcast();
  Deliver(Willing("", "alpha", ""));
  EXPECT_EQ(Dialog(), nullptr);
  EXPECT_EQ(manager.Receive(0).opcode, 7u);
}

TEST_F(XdmcpChooser, IndirectQueriesGoToTheNamedHost) {
  Options({"-indirect", "127.0.0.1", "-port", std::to_string(manager.port)});
  StartXdmcp();
  EXPECT_EQ(manager.Receive().opcode, 3u);
  EXPECT_EQ(XdmcpStateForTest(), XdmcpCollectIndirectQuery);
  Deliver(Willing("", "gamma", "via chooser"));
  EXPECT_EQ(Lines(), std::vector<std::string>{"gamma\tvia chooser"});
  Click(0, true);
  EXPECT_EQ(manager.Receive(0).opcode, 7u);
}

}  // namespace
}  // namespace xdmcptest
