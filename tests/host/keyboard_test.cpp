// Keymap files and the keyboard path of the X window procedure: the file's
// checks and layout, the keycodes of the shipped keymap, the keypad
// substitution, AltGr, right Shift, repeats, toggles and focus sync.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/keyboard.h"
#include "host/pump.h"
#include "host/settings.h"
#include "host_windows_fixture.h"
#include "platform/win32/msgbox.h"
#include "core/os/log.h"

using namespace host_test;

namespace {

// A keymap file: keycodes 8..15, two keysyms each.
struct MapFile {
  // These defaults make a file that the loader accepts, so a test changes just the field it is
  // about. Keycodes 8 to 15 give 8 rows of 2 keysyms.
  uint8_t version = 2, substitution = 1, min = 8, max = 15, width = 2;
  uint16_t alt = 10, altGr = 11;
  // The plain, non-extended form of a virtual key sits at index vk * 2, so 'A' (0x41) is entry 130
  // of the 512.
  std::vector<std::pair<int, uint8_t>> vk;          // (table index, keycode)
  std::vector<std::pair<int, uint8_t>> attributes;  // (keycode, bits)
  std::vector<std::pair<int, uint8_t>> shift;       // (keycode, replacement)
  std::vector<std::pair<int, uint8_t>> modifiers;
  // A negative value writes the whole file; zero or more cuts it to that many bytes.
  int truncate = -1;

  // Lays the parts end to end with no padding: 157 header bytes, the 512-byte key table, the
  // keysyms, then the 256-byte tables. The name holds only the process id, so each call overwrites
  // the file of the one before, and the caller unlinks it.
  std::string Write() const {
    std::vector<uint8_t> b(157, 0);
    b[0] = version;
    b[1] = substitution;
    b[142] = min;
    b[143] = max;
    b[144] = width;
    // The 16-bit keycodes go low byte first. 300 is 0x012C and becomes 0x2C, 0x01, so the loader
    // has to look at both bytes to see that it is past 255.
    b[145] = alt & 0xFF;
    b[146] = alt >> 8;
    b[147] = altGr & 0xFF;
    b[148] = altGr >> 8;
    std::vector<uint8_t> table(512, 0);
    for (auto& [i, k] : vk) table[i] = k;
    b.insert(b.end(), table.begin(), table.end());
    // A maximum below the minimum gives no rows rather than a negative count, so the file for
    // "minimum 255" can still be written.
    int rows = max >= min ? max - min + 1 : 0;
    // Each keysym takes four bytes, low byte first, and they count up from 0x61. The default file
    // holds 16 of them, 0x61 to 0x70.
    for (int r = 0; r < rows * width; ++r)
      for (int k = 0; k < 4; ++k) b.push_back(k == 0 ? static_cast<uint8_t>(0x61 + r) : 0);
    std::vector<uint8_t> identity(256);
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
    b.insert(b.end(), identity.begin(), identity.end());  // Num Lock off
    // With the flag at 0 these two tables are left out altogether, not zeroed, so the attributes
    // and modifiers start 512 bytes earlier.
    if (substitution == 1) {
      std::vector<uint8_t> s = identity;
      for (auto& [k, r] : shift) s[k] = r;
      b.insert(b.end(), s.begin(), s.end());
      b.insert(b.end(), identity.begin(), identity.end());
    }
    std::vector<uint8_t> a(256, 0), m(256, 0);
    for (auto& [k, v] : attributes) a[k] = v;
    for (auto& [k, v] : modifiers) m[k] = v;
    b.insert(b.end(), a.begin(), a.end());
    b.insert(b.end(), m.begin(), m.end());
    // The cut comes last, so the header still describes a full file. With the defaults the keysyms
    // fill bytes 669 to 732, and a cut at 700 falls among them.
    if (truncate >= 0) b.resize(static_cast<size_t>(truncate));
    std::string path = "/tmp/xt-keymap-" + std::to_string(getpid()) + ".map";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return path;
  }
};

class Keyboard : public HostWorld {
 protected:
  // Reads the log afresh from disk at each call; a log that can't be opened gives an empty string.
  std::string LogText() {
    std::ifstream in(LogFileName());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(Keyboard, KeymapHeadersAreCheckedAndRefusalsSaySo) {
  struct Case {
    const char* what;
    void (*change)(MapFile&);
  } refused[] = {
      {"version 1", [](MapFile& m) { m.version = 1; }},
      {"version 3", [](MapFile& m) { m.version = 3; }},
      {"minimum 255", [](MapFile& m) { m.min = 255; }},
      {"maximum 255", [](MapFile& m) { m.max = 255; }},
      {"minimum equal to maximum", [](MapFile& m) { m.max = m.min; }},
      {"five keysyms a keycode", [](MapFile& m) { m.width = 5; }},
      {"no keysyms a keycode", [](MapFile& m) { m.width = 0; }},
      {"a keycode below 8", [](MapFile& m) { m.min = 7; }},
      {"an Alt keycode past 255", [](MapFile& m) { m.alt = 300; }},
      {"an AltGr keycode past 255", [](MapFile& m) { m.altGr = 256; }},
      {"a file cut short", [](MapFile& m) { m.truncate = 700; }},
  };
  // Every case starts from a fresh valid file with one change, so a refusal can only come from
  // that change.
  for (const Case& c : refused) {
    MapFile m;
    c.change(m);
    // Emptied for each case, so that the count of one below means one box for this file and not a
    // sum over the cases.
    xtplat::ClearMessageBoxHistory();
    std::string path = m.Write();
    EXPECT_NE(LoadKeymapFile(path.c_str()), 0) << c.what;
    // This has to stop the test on failure, because the next line reads element 0.
    ASSERT_EQ(xtplat::MessageBoxHistory().size(), 1u) << c.what;
    EXPECT_NE(xtplat::MessageBoxHistory()[0].text.find(path), std::string::npos) << c.what;
    unlink(path.c_str());
  }
  EXPECT_NE(LoadKeymapFile("/nonexistent/QNUS.MAP"), 0);
}

TEST_F(Keyboard, TheSubstitutionFlagDecidesWhereTheAttributesAre) {
  // Both layouts carry the same contents, so the same answers are expected although the last two
  // tables lie at different offsets.
  for (uint8_t flag : {0, 1}) {
    MapFile m;
    m.substitution = flag;
    m.vk = {{0x41 * 2, 9}};
    m.attributes = {{9, KA_TOGGLE}};
    m.modifiers = {{12, 0x1}};
    std::string path = m.Write();
    ASSERT_EQ(LoadKeymapFile(path.c_str()), 0) << int(flag);
    EXPECT_EQ(KeymapKeycodeForVk(0x41, 0), 9u);
    EXPECT_TRUE(KeymapIsToggleKey(9)) << int(flag);
    EXPECT_EQ(KeycodeModifierBits(12), 0x1) << int(flag);
    EXPECT_EQ(gKeymap.keysyms[0], 0x61u);
    EXPECT_EQ(KeymapAltKeycode(), 10u);
    EXPECT_EQ(KeymapAltGrKeycode(), 11u);
    unlink(path.c_str());
  }
}

TEST_F(Keyboard, TheShippedKeymapGivesTheUsKeycodes) {
  LoadShippedKeymap();
  struct Case {
    UINT vk;
    // Becomes bit 24 of the lParam, which is how Windows marks the extended keys. It alone
    // separates Return (36) from the keypad's Enter (104).
    bool extended;
    UINT keycode;
  } cases[] = {
      {'A', false, 38},  {'Z', false, 52},      {'1', false, 10},     {'0', false, 19},      {0xBD, false, 20},
      {0xBB, false, 21}, {0xC0, false, 49},     {VK_SPACE, false, 65}, {VK_RETURN, false, 36}, {VK_RETURN, true, 104},
      {VK_LSHIFT, false, 50}, {VK_RSHIFT, false, 62}, {VK_CONTROL, false, 37}, {VK_CONTROL, true, 105},
      {VK_MENU, false, 64}, {VK_MENU, true, 108}, {VK_CAPITAL, false, 66}, {VK_NUMLOCK, true, 77},
      {VK_F1, false, 67},  {VK_F10, false, 76},   {VK_F11, false, 95},  {VK_F12, false, 96},
      {VK_NUMPAD7, false, 79}, {VK_HOME, false, 79}, {VK_HOME, true, 110}, {VK_NUMPAD0, false, 90},
      {VK_INSERT, false, 90}, {VK_INSERT, true, 118}, {VK_DECIMAL, false, 91}, {VK_DELETE, true, 119},
      {VK_DIVIDE, true, 106}, {VK_LEFT, true, 113}, {VK_LWIN, true, 133},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeymapKeycodeForVk(c.vk, c.extended ? (LPARAM{1} << 24) : 0), c.keycode) << std::hex << c.vk;
  EXPECT_EQ(gKeymap.header.minKeycode, 8);
  EXPECT_EQ(gKeymap.header.maxKeycode, 254);
  // The indexes are keycodes from the table above and the values are X modifier bits: Shift 0x1,
  // Lock 0x2, Control 0x4, Mod1 0x8 and Mod2 0x10.
  EXPECT_EQ(gKeymap.modifierMap[50], 0x1);
  EXPECT_EQ(gKeymap.modifierMap[66], 0x2);
  EXPECT_EQ(gKeymap.modifierMap[37], 0x4);
  EXPECT_EQ(gKeymap.modifierMap[64], 0x8);
  EXPECT_EQ(gKeymap.modifierMap[77], 0x10);
  // keysyms of keycode 38: a, A
  EXPECT_EQ(gKeymap.keysyms[(38 - 8) * 2], 0x61u);
  // Rows start at the minimum keycode and are two keysyms wide: (38 - 8) * 2 = 60 is the plain
  // keysym, 61 the shifted one.
  EXPECT_EQ(gKeymap.keysyms[(38 - 8) * 2 + 1], 0x41u);
}

// Shift is down in X, then keypad keys with attribute 0x40.
TEST_F(Keyboard, KeypadKeysForShiftAreReplacedOnceAndReleasedAsPressed) {
  MapFile m;
  // VK_SHIFT and VK_LSHIFT both give keycode 12, so the left Shift is found under either name.
  m.vk = {{VK_NUMPAD7 * 2, 13}, {VK_NUMPAD8 * 2, 14}, {VK_SHIFT * 2, 12}, {VK_LSHIFT * 2, 12}};
  m.attributes = {{13, KA_PAD_SHIFT}, {14, KA_PAD_SHIFT}};
  // With Shift down, 13 is to go out as 9 and 14 as 10.
  m.shift = {{13, 9}, {14, 10}};
  m.modifiers = {{12, 0x1}};
  std::string path = m.Write();
  ASSERT_EQ(LoadKeymapFile(path.c_str()), 0);
  unlink(path.c_str());
  EXPECT_EQ(KeyPadFilter(13), 13u);  // no Shift: unchanged
  // Puts keycode 12, which carries the Shift modifier bit, down in X; the filter left 13 alone
  // before this.
  Send(WM_KEYDOWN, VK_SHIFT, KeyLParam(0x2A, false, false));
  Send(WM_KEYDOWN, VK_NUMPAD7, KeyLParam(0x47, false, false));
  // The second while the first is pending goes as it is, and says so.
  Send(WM_KEYDOWN, VK_NUMPAD8, KeyLParam(0x48, false, false));
  // Shift goes up first: the keypad key is still released as it was pressed.
  Send(WM_KEYUP, VK_SHIFT, KeyLParam(0x2A, false, false, true));
  Send(WM_KEYUP, VK_NUMPAD7, KeyLParam(0x47, false, false, true));
  Send(WM_KEYUP, VK_NUMPAD8, KeyLParam(0x48, false, false, true));
  // The first number is the X event type, 2 for a press and 3 for a release. Keycode 13 goes out
  // as 9 both times, even though Shift is already up at its release. Keycode 14 stays 14, because
  // 13 was still pending when it was pressed.
  EXPECT_EQ(gEvents, (std::vector<DeviceEvent>{{2, 12, 0, 0}, {2, 9, 0, 0}, {2, 14, 0, 0}, {3, 12, 0, 0},
                                               {3, 9, 0, 0}, {3, 14, 0, 0}}));
  // The pending key is the keycode as first looked up, 13, not its replacement 9.
  EXPECT_EQ(TakeKeyPadPendingKey(), 13u);  // the core takes it with the event
  EXPECT_TRUE(KeycodeClearsShift(13));
  EXPECT_FALSE(KeycodeClearsControl(13));
  std::string log = LogText();
  // The log writes keycodes in hex: d is 13 and e is 14.
  EXPECT_NE(log.find("KeyPadFilter : FakeKey(OK) -> d(9)."), std::string::npos) << log;
  EXPECT_NE(log.find("KeyPadFilter(NG) : FakeKey -> e."), std::string::npos) << log;
}

TEST_F(Keyboard, KeyMessagesBecomeKeyEvents) {
  LoadShippedKeymap();
  struct Step {
    UINT message;
    WPARAM vk;
    LPARAM lParam;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<DeviceEvent> want;
  } cases[] = {
      {"a letter", {{WM_KEYDOWN, 'A', KeyLParam(0x1E, false, false)}, {WM_KEYUP, 'A', KeyLParam(0x1E, false, false, true)}},
       {{2, 38, 0, 0}, {3, 38, 0, 0}}},
      {"a repeated letter presses again", {{WM_KEYDOWN, 'A', KeyLParam(0x1E, false, true)}}, {{2, 38, 0, 0}}},
      {"a repeated Shift sends nothing", {{WM_KEYDOWN, VK_SHIFT, KeyLParam(0x2A, false, true)}}, {}},
      {"right Shift by its scan code", {{WM_KEYDOWN, VK_SHIFT, KeyLParam(0x36, false, false)}}, {{2, 62, 0, 0}}},
      {"a plain right Control", {{WM_KEYDOWN, VK_CONTROL, KeyLParam(0x1D, true, false)}}, {{2, 105, 0, 0}}},
      {"Alt as a system key", {{WM_SYSKEYDOWN, VK_MENU, KeyLParam(0x38, false, false)}}, {{2, 64, 0, 0}}},
  };
  // Only the events are cleared between cases; keys left down in X stay down. The last case leaves
  // Alt (64) pressed, and the step after the loop depends on that.
  for (const Case& c : cases) {
    gEvents.clear();
    for (const Step& s : c.steps) Send(s.message, s.vk, s.lParam);
    EXPECT_EQ(gEvents, c.want) << c.what;
  }
  // The next key while Windows has Alt up lets X's Alt go first.
  gEvents.clear();
  Send(WM_KEYDOWN, 'B', KeyLParam(0x30, false, false));
  EXPECT_EQ(gEvents, (std::vector<DeviceEvent>{{3, 64, 0, 0}, {2, 56, 0, 0}}));
  // AltGr: Control followed at once by an extended Alt gives only AltGr.
  gEvents.clear();
  // The Alt is posted before the Control is sent, so that it is already in the queue when the
  // Control is handled. Otherwise nothing would mark the Control as part of AltGr.
  PostMessage(main, WM_KEYDOWN, VK_MENU, KeyLParam(0x38, true, false));
  Send(WM_KEYDOWN, VK_CONTROL, KeyLParam(0x1D, false, false));
  Pump();
  EXPECT_EQ(gEvents, (std::vector<DeviceEvent>{{2, 108, 0, 0}}));
  // Keys while the request loop does not wait are dropped.
  gEvents.clear();
  // Set last, since no key would reach gEvents after it.
  gPump.waiting = false;
  Send(WM_KEYDOWN, 'A', KeyLParam(0x1E, false, false));
  EXPECT_TRUE(gEvents.empty());
}

TEST_F(Keyboard, NumLockFollowsTheToggleOrStaysLocal) {
  LoadShippedKeymap();
  gHostSettings.localNumLockMode = false;
  xtplat::InjectKey(VK_NUMLOCK, 0, true, true);  // Windows turns the toggle on
  Send(WM_KEYDOWN, VK_NUMLOCK, KeyLParam(0x45, true, false));
  // A toggle flips on the press and not on the release, so Num Lock stays on here and the next
  // injected press turns it off.
  xtplat::InjectKey(VK_NUMLOCK, 0, true, false);
  Send(WM_KEYUP, VK_NUMLOCK, KeyLParam(0x45, true, false, true));
  // X holds the key down for as long as the toggle is on, so the WM_KEYUP adds no event.
  EXPECT_EQ(gEvents, (std::vector<DeviceEvent>{{2, 77, 0, 0}}));  // down in X while on
  gEvents.clear();
  xtplat::InjectKey(VK_NUMLOCK, 0, true, true);  // off again
  Send(WM_KEYDOWN, VK_NUMLOCK, KeyLParam(0x45, true, false));
  // The toggle is now off, so a key-down message turns into a release in X.
  EXPECT_EQ(gEvents, (std::vector<DeviceEvent>{{3, 77, 0, 0}}));
  gEvents.clear();
  gHostSettings.localNumLockMode = true;
  Send(WM_KEYDOWN, VK_NUMLOCK, KeyLParam(0x45, true, false));
  EXPECT_TRUE(gEvents.empty());
}

TEST_F(Keyboard, AltShortcutsGoToWindows) {
  LoadShippedKeymap();
  gHostSettings.altShortcuts = true;
  // Bit 29 of the lParam is the context code, which Windows sets while Alt is held.
  LPARAM alt = LPARAM{1} << 29;
  Send(WM_SYSKEYDOWN, VK_MENU, KeyLParam(0x38, false, false) | alt);
  Send(WM_SYSKEYDOWN, VK_TAB, KeyLParam(0x0F, false, false) | alt);  // a Windows shortcut
  Send(WM_SYSKEYUP, VK_TAB, KeyLParam(0x0F, false, false, true) | alt);
  // Reaches X as a plain 38: the shortcut has already released Alt there, and no second Alt press
  // comes before the letter.
  Send(WM_SYSKEYDOWN, 'A', KeyLParam(0x1E, false, false) | alt);     // not one
  // The Alt press, then its release before the shortcut key's release; the
  // shortcut key itself never reaches X.
  EXPECT_EQ(gEvents, (std::vector<DeviceEvent>{{2, 64, 0, 0}, {3, 64, 0, 0}, {2, 38, 0, 0}}));
  // The settings are global, so the flag is put back for the tests that run later.
  gHostSettings.altShortcuts = false;
}

TEST_F(Keyboard, TheFocusBringsXInLineWithTheWindowsToggles) {
  LoadShippedKeymap();
  ASSERT_TRUE(BuildModifierKeyList());
  // Caps Lock's toggle is on in Windows; X has the Lock key up.
  xtplat::InjectKey(VK_CAPITAL, 0, false, true);
  // The release leaves the key up but the toggle on, which is the low bit of GetKeyState checked
  // next.
  xtplat::InjectKey(VK_CAPITAL, 0, false, false);
  ASSERT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
  bool listed = false;
  // An entry with keycode 0 ends the list. A testMask of 1 picks the toggle bit, not the bit for a
  // key held down.
  for (const ModifierKeyEntry* e = ModifierKeyList(); e->keycode; ++e)
    if (e->keycode == 66) listed = e->vk == VK_CAPITAL && e->testMask == 1;
  EXPECT_TRUE(listed);
  SyncModifierKeys(main);
  // No release follows the press, because X keeps Lock down while the toggle is on.
  EXPECT_EQ(gEvents, (std::vector<DeviceEvent>{{2, 66, 0, 0}}));  // one press of Lock
  gEvents.clear();
  SyncModifierKeys(main);  // in line already
  EXPECT_TRUE(gEvents.empty());
  // Control held in X but no longer down in Windows is let go.
  Send(WM_KEYDOWN, VK_CONTROL, KeyLParam(0x1D, false, false));
  // Drops the Control press itself, so that only what the sync sends is compared. Send delivers
  // the message without a matching InjectKey, so Windows still reports Control as up.
  gEvents.clear();
  SyncModifierKeys(main);
  EXPECT_EQ(gEvents, (std::vector<DeviceEvent>{{3, 37, 0, 0}}));
}

}  // namespace
