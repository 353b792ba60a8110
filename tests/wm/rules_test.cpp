// The window manager's pure rules: the _MOTIF_WM_MENU parser, the icon
// patterns of the registry, the size constraint of WM_NORMAL_HINTS and the
// Motif decorations and functions with the frame style they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/user.h"
#include "wm/wm.h"

namespace {

struct Parsed {
  std::vector<MotifMenuItem> items;
  uint32_t bits = 0;
};

Parsed Parse(const std::string& text, bool transient = false) {
  Parsed p;
  uint32_t next = 0x4023;
  p.bits = ywmParseMotifMenu(
      text.data(), text.size(), transient, true, &next,
      [](const MotifMenuItem& item, void* c) { static_cast<Parsed*>(c)->items.push_back(item); }, &p);
  return p;
}

TEST(MotifMenu, ItemsAndMnemonics) {
  Parsed p = Parse("Restore _R \"f.normalize\"\nBogus f.nosuch\nOther f.what\n");
  ASSERT_EQ(p.items.size(), 3u);
  EXPECT_STREQ(p.items[0].label, "&Restore");
  EXPECT_EQ(p.items[0].command, static_cast<uint32_t>(SC_RESTORE));
  EXPECT_EQ(p.items[0].menuFlags, 0u);
  // Lines that name no function: greyed, numbered from 0x4023, the text is
  // the last token compared.
  EXPECT_STREQ(p.items[1].label, "f.nosuch");
  EXPECT_EQ(p.items[1].command, 0x4023u);
  EXPECT_EQ(p.items[1].menuFlags, static_cast<uint32_t>(MF_GRAYED));
  EXPECT_EQ(p.items[2].command, 0x4024u);
  // The mnemonic goes before the first occurrence of its letter.
  Parsed m = Parse("Move _v f.move");
  ASSERT_EQ(m.items.size(), 1u);
  EXPECT_STREQ(m.items[0].label, "Mo&ve");
  EXPECT_EQ(m.bits, kFuncMove);
}

TEST(MotifMenu, SeparatorsTitlesAndMessages) {
  Parsed p = Parse("x f.separator\nHead f.title\nQuit f.send_msg 42\nNext f.send_msg\n7\n");
  ASSERT_EQ(p.items.size(), 7u);
  EXPECT_EQ(p.items[0].kind, MotifMenuItem::Separator);
  EXPECT_EQ(p.items[1].kind, MotifMenuItem::Separator);
  EXPECT_EQ(p.items[2].command, 0x401Eu);
  EXPECT_STREQ(p.items[2].label, "Head");
  EXPECT_EQ(p.items[3].kind, MotifMenuItem::Separator);
  EXPECT_EQ(p.items[4].kind, MotifMenuItem::SendMessage);
  EXPECT_EQ(p.items[4].sendAtom, 42u);
  // Without an argument on its line the next token of the text is taken.
  EXPECT_EQ(p.items[5].sendAtom, 7u);
  // That token's own line still counts, as a line without a function.
  EXPECT_EQ(p.items[6].menuFlags, static_cast<uint32_t>(MF_GRAYED));
}

TEST(MotifMenu, TransientsAndBounds) {
  Parsed t = Parse("Min f.minimize\nMax f.maximize\nSize f.resize\nClose f.kill\n", true);
  for (const MotifMenuItem& i : t.items) {
    EXPECT_NE(i.command, static_cast<uint32_t>(SC_MINIMIZE));
    EXPECT_NE(i.command, static_cast<uint32_t>(SC_MAXIMIZE));
  }
  EXPECT_EQ(t.bits, kFuncResize | kFuncClose);  // masked with 0x26
  Parsed n = Parse("Min f.minimize\nMax f.maximize\n");
  EXPECT_EQ(n.bits, kFuncMinimize | kFuncMaximize);
  // Long labels and tokens, unterminated quotes and more than four tokens.
  std::string longLabel(200, 'L');
  Parsed l = Parse(longLabel + " _L f.beep\n\"unterminated f.beep\na b c d f.beep e\n");
  ASSERT_GE(l.items.size(), 1u);
  EXPECT_EQ(std::string(l.items[0].label).size(), 63u);
  EXPECT_EQ(l.items[0].label[0], '&');
  for (const MotifMenuItem& i : l.items) EXPECT_LT(std::string(i.label).size(), 64u);
  Parse(std::string("\0\0\n\"", 4));
}

TEST(IconPatterns, Table) {
  const struct {
    const char *text, *pattern;
    int match;
  } cases[] = {
      {"xterm", "xterm*", 1},   {"xterm - 1", "xterm*", 1}, {"an xterm", "xterm*", 0}, {"a*b", "a\\*b", 1},
      {"axb", "a\\*b", 0},      {"abc", "a?c", 1},          {"ac", "a?c", 0},          {"abcbd", "a*b*d", 1},
      {"abc", "*", 1},          {"", "*", 1},               {"", "a", 0},              {"abc", "abc*", 1},
      {"abcx", "*c", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ywmMatchPattern(c.text, c.pattern, "\\", 0), c.match) << c.text << " " << c.pattern;
  EXPECT_EQ(ywmMatchPattern("xterm  ", "xterm", "\\", 1), 1);
  EXPECT_EQ(ywmMatchPattern("xterm  ", "xterm", "\\", 0), 0);
}

TEST(SizeHints, Constrain) {
  SizeHints h{};
  h.minWidth = 20;
  h.minHeight = 5;
  h.maxWidth = 500;
  h.maxHeight = 400;
  h.widthInc = 7;
  h.heightInc = 1;
  h.baseWidth = 10;
  h.baseHeight = 1;
  const struct {
    int32_t w, h, ew, eh;
  } cases[] = {{30, 50, 24, 50}, {1, 1, 24, 5}, {900, 900, 500, 400}, {499, 3, 493, 5}, {24, 10, 24, 10}};
  for (const auto& c : cases) {
    int32_t w = c.w, hh = c.h;
    ywmConstrainSize(&h, &w, &hh);
    EXPECT_EQ(w, c.ew) << c.w;
    EXPECT_EQ(hh, c.eh) << c.h;
  }
}

TEST(MotifHints, DecorationsFunctionsAndStyle) {
  ManagedWindow r{};
  ywmApplyMotifHints(&r, nullptr, 0);
  EXPECT_EQ(r.decorations, 0x7Eu);
  EXPECT_EQ(r.functions, 0x3Eu);
  EXPECT_EQ(ywmComputeFrameStyle(&r),
            WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  // All but the title: the title comes back with menu, minimize, maximize.
  const uint32_t allButTitle[5] = {0x2, 0, 0x1 | 0x8, 0, 0};
  ywmApplyMotifHints(&r, allButTitle, 5);
  EXPECT_EQ(r.decorations, 0x7Eu);
  // Only a border, no functions but close.
  const uint32_t bare[5] = {0x3, 0x20, 0x2, 0, 0};
  ywmApplyMotifHints(&r, bare, 5);
  EXPECT_EQ(r.decorations, kDecorBorder);
  EXPECT_EQ(r.functions, kFuncClose);
  EXPECT_EQ(ywmComputeFrameStyle(&r), WS_POPUP);
  // A short property gives only what it holds.
  const uint32_t shortHints[2] = {0x3, 0x20};
  ywmApplyMotifHints(&r, shortHints, 2);
  EXPECT_EQ(r.functions, kFuncClose);
  EXPECT_EQ(r.decorations, kDecorTitle | kDecorMenu | kDecorBorder);
  // A transient never has a minimize box.
  ManagedWindow t{};
  t.hasTransientFor = true;
  t.flags = kMwTransient;
  ywmApplyMotifHints(&t, nullptr, 0);
  EXPECT_EQ(t.functions & kFuncMinimize, 0u);
  EXPECT_EQ(ywmComputeFrameStyle(&t) & WS_MINIMIZEBOX, 0u);
  // Input modes: 1 application modal, 2 system modal, others modeless.
  const uint32_t modal[5] = {0x4, 0, 0, 2, 0};
  ywmApplyMotifHints(&r, modal, 5);
  EXPECT_EQ(r.inputMode, 2);
  const uint32_t odd[5] = {0x4, 0, 0, 3, 0};
  ywmApplyMotifHints(&r, odd, 5);
  EXPECT_EQ(r.inputMode, 0);
}

}  // namespace
