// Clients of either byte order are served alike: one scripted scenario run
// by a least-significant-first client and by a most-significant-first one
// gives the same replies, events and errors, byte for byte once the second
// client's packets are turned into the first one's order.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "rawx.h"
#include "wire_layout.h"

using namespace xt_harness;

namespace {

// Both marks are negative so that they cannot collide with a core error code, which is a positive
// number: an expect of 2 or 16 is the error of that code, while -1 and -2 pick the two outcomes
// without an error.
constexpr int kReply = -1;    // the step answers with a reply
constexpr int kNothing = -2;  // the step answers with nothing
// Kept in 64 bits because a bad value can fill an unsigned 32-bit field. The 0xFFFFFFFE that one
// SetScreenSaver step expects stays 4294967294 here and cannot be taken for -1.
constexpr int64_t kAnyValue = -1;

// One step: a request built in the client's own order and what a client
// gets for it (a reply, nothing, or an error code with its bad value).
struct Step {
  const char* name;
  // A function and not finished bytes, since the bytes depend on the client: its byte order lays
  // out the fields and its ID base goes into the resource IDs. The result must hold at least the
  // opcode byte, which RunScenario reads without a check.
  std::function<std::vector<uint8_t>(const RawX&)> request;
  int expect;
  // Compared with bytes 4 to 7 of the error packet, and just when it is set. A step that leaves it
  // out has its error code checked but not the value.
  int64_t errorValue = kAnyValue;
  // A lower bound, because a request can bring events the step is not about, such as a NoExpose
  // after a copy. The exact packets are still held equal between the two runs.
  int events = 0;   // at least this many events
  // Set for ListFontsWithInfo, which sends one reply per font and then a closing one: with a
  // maximum of 1 name that makes 2.
  int replies = 1;  // the replies a kReply step brings
};

// Packs {width, value} pairs in the order given. Widths 2 and 4 follow the client's byte order, so
// {2, 0x1234} becomes 34 12 for an 'l' client and 12 34 for a 'B' client; a single byte has no
// order. A width other than 1, 2 or 4 matches no branch, so its field would be dropped silently
// and those after it would move up. The tail is appended as raw bytes, with no padding added here.
std::vector<uint8_t> Body(const RawX& x, std::initializer_list<std::pair<int, uint32_t>> fields,
                          const std::string& tail = "") {
  std::vector<uint8_t> b;
  for (auto [width, v] : fields) {
    if (width == 1) RawX::Put8(b, static_cast<uint8_t>(v));
    if (width == 2) x.Put16(b, static_cast<uint16_t>(v));
    if (width == 4) x.Put32(b, v);
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// The length field is taken from the name, so this helper cannot build a name that runs past its
// request; the step for that case writes its own body with a length of 100 and four bytes of name.
// The flag travels in the header's data byte, which lets a step send the invalid value 2.
std::vector<uint8_t> InternAtom(const RawX& x, const std::string& name, uint8_t onlyIfExists) {
  return x.Request(16, onlyIfExists, Body(x, {{2, static_cast<uint32_t>(name.size())}, {2, 0}}, name));
}

std::vector<uint8_t> QueryExtension(const RawX& x, const std::string& name) {
  return x.Request(98, 0, Body(x, {{2, static_cast<uint32_t>(name.size())}, {2, 0}}, name));
}

// The two times are signed on the wire. Casting to 16 bits keeps the bit pattern, so -2 is sent as
// 0xFFFE, and the server reports it widened with its sign, as 0xFFFFFFFE. The cast also avoids a
// narrowing conversion from a signed type inside the braces, which would not compile.
std::vector<uint8_t> SetScreenSaver(const RawX& x, int16_t timeout, int16_t interval, uint8_t blank, uint8_t expose) {
  return x.Request(107, 0,
                   Body(x, {{2, static_cast<uint16_t>(timeout)}, {2, static_cast<uint16_t>(interval)}, {1, blank},
                            {1, expose}, {2, 0}}));
}

// The client's own resource IDs: both runs use the same client slot, so
// the same IDs.
uint32_t Id(const RawX& x, uint32_t n) { return x.idBase() | n; }
// The failing steps use the bare numbers 8, 11 and 99, so a new ID should stay clear of them. The
// number 9 is shared: the CreateWindow step with a bad parent names it first and has to leave it
// unused, or the later OpenFont of kFont would fail. A number must fit in the low bits that the ID
// base leaves clear, since Id joins the two with an OR.
constexpr uint32_t kWin = 1, kChild = 2, kPixmap = 3, kGC = 4, kGC2 = 5, kBitmap = 6, kCursor = 7, kFont = 9,
                   kGlyphFont = 10;

std::vector<uint8_t> OpenFont(const RawX& x, uint32_t id, const std::string& name) {
  return x.Request(45, 0, Body(x, {{4, id}, {2, static_cast<uint32_t>(name.size())}, {2, 0}}, name));
}

// ListFonts (49) and ListFontsWithInfo (50) alike.
std::vector<uint8_t> ListFonts(const RawX& x, uint8_t opcode, uint16_t maxNames, const std::string& pattern) {
  return x.Request(opcode, 0, Body(x, {{2, maxNames}, {2, static_cast<uint32_t>(pattern.size())}}, pattern));
}

// A ClientMessage of the given format for SendEvent, in the client's order.
std::vector<uint8_t> ClientMessage(const RawX& x, uint8_t format, uint32_t window) {
  // The head takes 12 bytes: code and format, a zero in the place of the sequence number, the
  // window and the message type. The 20 data bytes below bring the event to its fixed 32.
  std::vector<uint8_t> e = {33, format};
  x.Put16(e, 0);
  x.Put32(e, window);
  x.Put32(e, 39);  // WM_NAME as the message type
  // The 20 bytes hold 20 items of format 8, 10 of format 16 or 5 of format 32. A format below 8
  // would divide by zero here, so the step with format 7 passes {33, 7} to SendEvent directly
  // instead of calling this function.
  for (int i = 0; i < 20 / (format / 8); ++i) {
    if (format == 8) RawX::Put8(e, static_cast<uint8_t>(0xA0 + i));
    if (format == 16) x.Put16(e, static_cast<uint16_t>(0x1100 + i));
    if (format == 32) x.Put32(e, 0x22330000u + static_cast<uint32_t>(i));
  }
  return e;
}

std::vector<uint8_t> SendEvent(const RawX& x, uint32_t dest, uint32_t mask, const std::vector<uint8_t>& event) {
  std::vector<uint8_t> b = Body(x, {{4, dest}, {4, mask}});
  b.insert(b.end(), event.begin(), event.end());
  // Destination and mask take 8 bytes and an event 32, which makes 40. A shorter event, such as
  // {35, 0}, is filled up with zeros, so the request has its fixed length and the server judges
  // the event code instead of answering with a length error. A longer event would be cut.
  b.resize(40, 0);
  return x.Request(25, 0, b);
}

// The count field holds items and not bytes, so five letters in format 8 count 5 and three numbers
// in format 32 count 3. A format other than 8, 16 or 32 writes no data; the step with format 7
// gives an empty list, so the count and the length still agree and the format is what the server
// objects to. The header's data byte of 0 replaces the old value.
std::vector<uint8_t> ChangeProperty(const RawX& x, uint32_t window, uint32_t prop, uint32_t type, uint8_t format,
                                    const std::vector<uint32_t>& values) {
  std::vector<uint8_t> b = Body(x, {{4, window}, {4, prop}, {4, type}, {1, format}, {1, 0}, {2, 0},
                                    {4, static_cast<uint32_t>(values.size())}});
  for (uint32_t v : values) {
    if (format == 8) RawX::Put8(b, static_cast<uint8_t>(v));
    if (format == 16) x.Put16(b, static_cast<uint16_t>(v));
    if (format == 32) x.Put32(b, v);
  }
  return x.Request(18, 0, b);
}

// Type 0 matches a property of any type, and the 0 in the header's data byte leaves the property
// in place for later steps. Offset and length count 32-bit words: of the 12 bytes stored by the
// format 32 step, offset 1 skips the first number and returns the other two, while offset 9 lies
// beyond the 3 words and is a BadValue.
std::vector<uint8_t> GetProperty(const RawX& x, uint32_t prop, uint32_t offset = 0) {
  return x.Request(20, 0, Body(x, {{4, Id(x, kWin)}, {4, prop}, {4, 0}, {4, offset}, {4, 100}}));
}

// For bodies of 32-bit values followed by 16-bit ones; FillPoly and CopyPlane mix the widths
// differently and build their own. The values are int so that negative coordinates can be passed,
// and the cast keeps their low 16 bits. Either list may be empty: ChangePointerControl has no
// head, and its last value 0x0101 packs two flag bytes that are the same in both orders.
std::vector<uint8_t> Words16(const RawX& x, uint8_t opcode, uint8_t data, std::initializer_list<uint32_t> head,
                             std::initializer_list<int> values) {
  std::vector<uint8_t> b;
  for (uint32_t v : head) x.Put32(b, v);
  for (int v : values) x.Put16(b, static_cast<uint16_t>(v));
  return x.Request(opcode, data, b);
}

// The scenario. Extend it as requests get their handlers (fonts, colours,
// cursors, grabs and input): a step may use the client's own IDs (Id), but
// nothing else that differs between two clients.
std::vector<Step> Scenario() {
  // The steps form one chain. Later ones use the windows, GCs, fonts and properties made by
  // earlier ones, and the second FreeCursor, CloseFont and DestroyWindow fail because the step
  // before each has freed the ID. Settings that belong to the server outlive the first client, so
  // a step must not leave them where the second run would answer differently: "SetScreenSaver
  // defaults" puts the times back because both runs read them early on.
  constexpr uint32_t kStructure = 0x20000, kSubstructure = 0x80000, kExposure = 0x8000, kProperty = 0x400000;
  return {
      {"InternAtom creates", [](const RawX& x) { return InternAtom(x, "XT_BYTE_ORDER_TEST", 0); }, kReply},
      {"InternAtom finds", [](const RawX& x) { return InternAtom(x, "WM_CLASS", 1); }, kReply},
      {"InternAtom misses", [](const RawX& x) { return InternAtom(x, "XT_NO_SUCH_ATOM", 1); }, kReply},
      {"InternAtom bad flag", [](const RawX& x) { return InternAtom(x, "X", 2); }, 2, 2},
      {"InternAtom name past the request",
       [](const RawX& x) { return x.Request(16, 0, Body(x, {{2, 100}, {2, 0}}, "ABCD")); }, 16},
      {"GetAtomName", [](const RawX& x) { return x.Request(17, 0, Body(x, {{4, 68}})); }, kReply},
      {"GetAtomName BadAtom", [](const RawX& x) { return x.Request(17, 0, Body(x, {{4, 0x7FFFFFF}})); }, 5,
       0x7FFFFFF},
      {"GetAtomName too long", [](const RawX& x) { return x.Request(17, 0, Body(x, {{4, 39}, {4, 0}})); }, 16},
      {"QueryExtension present",
       [](const RawX& x) { return QueryExtension(x, "MIT-SUNDRY-NONSTANDARD"); }, kReply},
      {"QueryExtension absent", [](const RawX& x) { return QueryExtension(x, "XT-NO-SUCH-EXTENSION"); }, kReply},
      {"ListExtensions", [](const RawX& x) { return x.Request(99, 0, {}); }, kReply},
      {"GetScreenSaver", [](const RawX& x) { return x.Request(108, 0, {}); }, kReply},
      {"SetScreenSaver", [](const RawX& x) { return SetScreenSaver(x, 300, 45, 1, 0); }, kNothing},
      {"GetScreenSaver changed", [](const RawX& x) { return x.Request(108, 0, {}); }, kReply},
      {"SetScreenSaver bad blanking", [](const RawX& x) { return SetScreenSaver(x, 1, 1, 3, 0); }, 2, 3},
      {"SetScreenSaver bad timeout", [](const RawX& x) { return SetScreenSaver(x, -2, 1, 0, 0); }, 2, 0xFFFFFFFE},
      {"QueryBestSize", [](const RawX& x) { return x.Request(97, 1, Body(x, {{4, x.rootWindow()}, {2, 17}, {2, 33}})); },
       kReply},
      {"QueryBestSize bad class",
       [](const RawX& x) { return x.Request(97, 3, Body(x, {{4, x.rootWindow()}, {2, 1}, {2, 1}})); }, 2, 3},
      {"QueryBestSize BadDrawable", [](const RawX& x) { return x.Request(97, 0, Body(x, {{4, 0x42}, {2, 1}, {2, 1}})); },
       9, 0x42},
      {"TranslateCoordinates",
       [](const RawX& x) {
         // 0xFFFB is -5 as a signed 16-bit coordinate. With the root as both source and
         // destination the point comes back unchanged, so the reply carries a negative number,
         // (10, -5), through the byte swap.
         return x.Request(40, 0, Body(x, {{4, x.rootWindow()}, {4, x.rootWindow()}, {2, 10}, {2, 0xFFFB}}));
       },
       kReply},
      {"TranslateCoordinates BadWindow",
       [](const RawX& x) { return x.Request(40, 0, Body(x, {{4, 0x1234}, {4, x.rootWindow()}, {2, 0}, {2, 0}})); }, 3,
       0x1234},
      {"SetCloseDownMode bad mode", [](const RawX& x) { return x.Request(112, 5, {}); }, 2, 5},
      {"SetCloseDownMode", [](const RawX& x) { return x.Request(112, 0, {}); }, kNothing},
      {"KillClient of no client", [](const RawX& x) { return x.Request(113, 0, Body(x, {{4, 0x1FC00001}})); }, 2,
       0x1FC00001},
      {"GrabServer", [](const RawX& x) { return x.Request(36, 0, {}); }, kNothing},
      {"UngrabServer", [](const RawX& x) { return x.Request(37, 0, {}); }, kNothing},
      {"NoOperation with a body", [](const RawX& x) { return x.Request(127, 0, Body(x, {{4, 1}, {4, 2}, {4, 3}})); },
       kNothing},
      {"length zero", [](const RawX&) { return std::vector<uint8_t>{127, 0, 0, 0}; }, 16},
      {"opcode 0", [](const RawX& x) { return x.Request(0, 0, Body(x, {{4, 7}})); }, 1},
      {"opcode 120", [](const RawX& x) { return x.Request(120, 0, Body(x, {{4, 7}})); }, 1},
      {"opcode 126", [](const RawX& x) { return x.Request(126, 0, {}); }, 1},
      {"opcode 255, no extension", [](const RawX& x) { return x.Request(255, 9, Body(x, {{4, 7}})); }, 1},
      {"SetScreenSaver defaults", [](const RawX& x) { return SetScreenSaver(x, -1, -1, 2, 2); }, kNothing},

      // Windows.
      {"CreateWindow",
       [=](const RawX& x) {
         // Mask bits 0x2 and 0x800 announce a background pixel and an event mask, and their values
         // must follow in rising bit order. Many of the event counts below rest on this event
         // mask: without it, creating the child, configuring, mapping and changing properties
         // would bring this client no such events.
         return x.Request(1, 0,
                          Body(x, {{4, Id(x, kWin)}, {4, x.rootWindow()}, {2, 10}, {2, 20}, {2, 100}, {2, 50}, {2, 1},
                                   {2, 1}, {4, 0}, {4, 0x2 | 0x800},
                                   {4, 0x123456}, {4, kStructure | kSubstructure | kExposure | kProperty}}));
       },
       kNothing},
      {"CreateWindow child",
       [](const RawX& x) {
         // The child selects no events of its own. The one event expected is the CreateNotify that
         // the parent gets through its substructure mask.
         return x.Request(1, 0,
                          Body(x, {{4, Id(x, kChild)}, {4, Id(x, kWin)}, {2, 5}, {2, 6}, {2, 20}, {2, 10}, {2, 0},
                                   {2, 1}, {4, 0}, {4, 0}}));
       },
       kNothing, kAnyValue, 1},
      {"CreateWindow BadWindow parent",
       [](const RawX& x) {
         return x.Request(1, 0,
                          Body(x, {{4, Id(x, 9)}, {4, 0x77}, {2, 0}, {2, 0}, {2, 1}, {2, 1}, {2, 0}, {2, 1}, {4, 0},
                                   {4, 0}}));
       },
       3, 0x77},
      {"GetWindowAttributes", [](const RawX& x) { return x.Request(3, 0, Body(x, {{4, Id(x, kWin)}})); }, kReply},
      {"GetGeometry", [](const RawX& x) { return x.Request(14, 0, Body(x, {{4, Id(x, kWin)}})); }, kReply},
      {"GetGeometry BadDrawable", [](const RawX& x) { return x.Request(14, 0, Body(x, {{4, 0x55}})); }, 9, 0x55},
      {"ChangeWindowAttributes",
       [](const RawX& x) { return x.Request(2, 0, Body(x, {{4, Id(x, kWin)}, {4, 0x8}, {4, 0xFF00FF}})); }, kNothing},
      {"ConfigureWindow",
       [](const RawX& x) {
         // Mask 0x7 names x, y and width, each sent as a 32-bit word, with two pad bytes between
         // the mask and the values. The window moves from (10, 20) to (30, 40) and becomes 120
         // wide; its height stays 50.
         return x.Request(12, 0, Body(x, {{4, Id(x, kWin)}, {2, 0x7}, {2, 0}, {4, 30}, {4, 40}, {4, 120}}));
       },
       kNothing, kAnyValue, 1},
      {"MapWindow child", [](const RawX& x) { return x.Request(8, 0, Body(x, {{4, Id(x, kChild)}})); }, kNothing,
       kAnyValue, 1},
      {"MapWindow", [](const RawX& x) { return x.Request(8, 0, Body(x, {{4, Id(x, kWin)}})); }, kNothing, kAnyValue,
       2},
      {"QueryTree", [](const RawX& x) { return x.Request(15, 0, Body(x, {{4, Id(x, kWin)}})); }, kReply},
      {"QueryTree of the root", [](const RawX& x) { return x.Request(15, 0, Body(x, {{4, x.rootWindow()}})); },
       kReply},
      {"TranslateCoordinates to the child",
       [](const RawX& x) {
         // The window's outer corner is at (30, 40) and its border is 1 wide, so its inside starts
         // at (31, 41) and the root point (40, 50) becomes (9, 9). The child covers 5 to 24 across
         // and 6 to 15 down, so the reply can name it. This needs the child mapped and the
         // ConfigureWindow step done.
         return x.Request(40, 0, Body(x, {{4, x.rootWindow()}, {4, Id(x, kWin)}, {2, 40}, {2, 50}}));
       },
       kReply},

      // Properties and selections.
      {"ChangeProperty format 8",
       [](const RawX& x) { return ChangeProperty(x, Id(x, kWin), 39, 31, 8, {'h', 'e', 'l', 'l', 'o'}); }, kNothing,
       kAnyValue, 1},
      {"ChangeProperty format 16",
       [](const RawX& x) { return ChangeProperty(x, Id(x, kWin), 37, 19, 16, {0x1234, 0x5678, 0x9ABC}); }, kNothing,
       kAnyValue, 1},
      {"ChangeProperty format 32",
       [](const RawX& x) {
         // Numbers with differing bytes show a swap in the wrong unit: 0x01020304 travels as 04 03
         // 02 01 or as 01 02 03 04, and swapping its 16-bit halves one by one would give neither.
         return ChangeProperty(x, Id(x, kWin), 67, 6, 32, {0x01020304, 0xA0B0C0D0, 7});
       },
       kNothing, kAnyValue, 1},
      {"ChangeProperty bad format",
       [](const RawX& x) { return ChangeProperty(x, Id(x, kWin), 68, 6, 7, {}); }, 2, 7},
      {"GetProperty format 8", [](const RawX& x) { return GetProperty(x, 39); }, kReply},
      {"GetProperty format 16", [](const RawX& x) { return GetProperty(x, 37); }, kReply},
      {"GetProperty format 32", [](const RawX& x) { return GetProperty(x, 67); }, kReply},
      {"GetProperty format 32 from a word on", [](const RawX& x) { return GetProperty(x, 67, 1); }, kReply},
      {"GetProperty offset past the end", [](const RawX& x) { return GetProperty(x, 67, 9); }, 2, 9},
      {"GetProperty BadAtom",
       [](const RawX& x) {
         return x.Request(20, 0, Body(x, {{4, Id(x, kWin)}, {4, 0x6FFFFFF}, {4, 0}, {4, 0}, {4, 1}}));
       },
       5, 0x6FFFFFF},
      {"ListProperties", [](const RawX& x) { return x.Request(21, 0, Body(x, {{4, Id(x, kWin)}})); }, kReply},
      {"RotateProperties",
       [](const RawX& x) {
         // Three properties rotated by 1: the value of 39 goes to 37, that of 37 to 67 and that of
         // 67 to 39, with a PropertyNotify for each. The GetProperty steps have to come before
         // this one, since the formats and lengths move along with the values.
         return x.Request(114, 0, Body(x, {{4, Id(x, kWin)}, {2, 3}, {2, 1}, {4, 39}, {4, 37}, {4, 67}}));
       },
       kNothing,
       kAnyValue, 3},
      {"DeleteProperty", [](const RawX& x) { return x.Request(19, 0, Body(x, {{4, Id(x, kWin)}, {4, 37}})); },
       kNothing, kAnyValue, 1},
      {"SetSelectionOwner",
       [](const RawX& x) { return x.Request(22, 0, Body(x, {{4, Id(x, kWin)}, {4, 1}, {4, 0}})); }, kNothing},
      {"GetSelectionOwner", [](const RawX& x) { return x.Request(23, 0, Body(x, {{4, 1}})); }, kReply},
      {"ConvertSelection",
       [](const RawX& x) { return x.Request(24, 0, Body(x, {{4, Id(x, kWin)}, {4, 1}, {4, 31}, {4, 39}, {4, 0}})); },
       kNothing, kAnyValue, 1},
      {"ConvertSelection BadAtom",
       [](const RawX& x) { return x.Request(24, 0, Body(x, {{4, Id(x, kWin)}, {4, 1}, {4, 0x5FFFFFF}, {4, 39}, {4, 0}})); },
       5, 0x5FFFFFF},

      // Events sent with SendEvent.
      {"SendEvent ClientMessage 8",
       [=](const RawX& x) { return SendEvent(x, Id(x, kWin), kStructure, ClientMessage(x, 8, Id(x, kWin))); },
       kNothing, kAnyValue, 1},
      {"SendEvent ClientMessage 16",
       [=](const RawX& x) { return SendEvent(x, Id(x, kWin), kStructure, ClientMessage(x, 16, Id(x, kWin))); },
       kNothing, kAnyValue, 1},
      {"SendEvent ClientMessage 32",
       [=](const RawX& x) { return SendEvent(x, Id(x, kWin), kStructure, ClientMessage(x, 32, Id(x, kWin))); },
       kNothing, kAnyValue, 1},
      {"SendEvent ConfigureNotify",
       [=](const RawX& x) {
         // ConfigureNotify mixes 32-bit IDs, 16-bit numbers and a single byte, so a server that
         // swaps it has to go field by field. These are 27 bytes; SendEvent fills the event up to
         // 32.
         std::vector<uint8_t> e = {22, 0};
         x.Put16(e, 0);
         for (uint32_t v : {Id(x, kWin), Id(x, kWin), 0u}) x.Put32(e, v);
         for (int v : {1, 2, 3, 4, 5}) x.Put16(e, static_cast<uint16_t>(v));
         e.push_back(1);
         return SendEvent(x, Id(x, kWin), kStructure, e);
       },
       kNothing, kAnyValue, 1},
      {"SendEvent of no event", [=](const RawX& x) { return SendEvent(x, Id(x, kWin), 0, {35, 0}); }, 2, 35},
      {"SendEvent to the creator only",
       [=](const RawX& x) { return SendEvent(x, Id(x, kWin), 0, ClientMessage(x, 8, 0)); }, kNothing, kAnyValue, 1},
      {"SendEvent ClientMessage of a bad format",
       [=](const RawX& x) { return SendEvent(x, Id(x, kWin), 0, {33, 7}); }, 2, 7},

      // Drawing.
      {"CreatePixmap",
       [](const RawX& x) { return x.Request(53, 24, Body(x, {{4, Id(x, kPixmap)}, {4, Id(x, kWin)}, {2, 16}, {2, 8}})); },
       kNothing},
      {"CreateGC",
       [](const RawX& x) {
         // A GC fits drawables of the depth and root it was made for. The steps that draw on the
         // pixmap therefore use kGC, made from it, and those that draw on the window use kGC2.
         return x.Request(55, 0, Body(x, {{4, Id(x, kGC)}, {4, Id(x, kPixmap)}, {4, 0x4 | 0x8}, {4, 0xAABBCC},
                                          {4, 0x112233}}));
       },
       kNothing},
      {"CreateGC for the window",
       [](const RawX& x) { return x.Request(55, 0, Body(x, {{4, Id(x, kGC2)}, {4, Id(x, kWin)}, {4, 0}})); },
       kNothing},
      {"ChangeGC", [](const RawX& x) { return x.Request(56, 0, Body(x, {{4, Id(x, kGC)}, {4, 0x10}, {4, 3}})); },
       kNothing},
      {"CopyGC", [](const RawX& x) { return x.Request(57, 0, Body(x, {{4, Id(x, kGC)}, {4, Id(x, kGC2)}, {4, 0x4}})); },
       kNothing},
      {"SetDashes",
       [](const RawX& x) { return x.Request(58, 0, Body(x, {{4, Id(x, kGC)}, {2, 1}, {2, 3}, {1, 2}, {1, 3}, {1, 4}})); },
       kNothing},
      {"SetClipRectangles",
       [](const RawX& x) { return Words16(x, 59, 0, {Id(x, kGC)}, {0, 0, 0, 0, 16, 8}); }, kNothing},
      {"SetClipRectangles none", [](const RawX& x) { return Words16(x, 59, 0, {Id(x, kGC)}, {0, 0}); }, kNothing},
      {"PolyFillRectangle",
       [](const RawX& x) { return Words16(x, 70, 0, {Id(x, kPixmap), Id(x, kGC)}, {0, 0, 16, 8}); }, kNothing},
      {"PolyPoint", [](const RawX& x) { return Words16(x, 64, 0, {Id(x, kPixmap), Id(x, kGC)}, {1, 1, 2, 2}); },
       kNothing},
      {"PolyLine", [](const RawX& x) { return Words16(x, 65, 0, {Id(x, kPixmap), Id(x, kGC)}, {0, 0, 15, 7, 0, 7}); },
       kNothing},
      {"PolyLine of no points", [](const RawX& x) { return Words16(x, 65, 0, {Id(x, kPixmap), Id(x, kGC)}, {}); },
       kNothing},
      {"PolySegment",
       [](const RawX& x) { return Words16(x, 66, 0, {Id(x, kPixmap), Id(x, kGC)}, {0, 7, 15, 0}); }, kNothing},
      {"PolyRectangle",
       [](const RawX& x) { return Words16(x, 67, 0, {Id(x, kPixmap), Id(x, kGC)}, {1, 1, 10, 5}); }, kNothing},
      {"PolyArc",
       [](const RawX& x) { return Words16(x, 68, 0, {Id(x, kPixmap), Id(x, kGC)}, {0, 0, 12, 6, 0, 23040}); },
       kNothing},
      {"PolyFillArc",
       [](const RawX& x) { return Words16(x, 71, 0, {Id(x, kPixmap), Id(x, kGC)}, {2, 1, 8, 6, 0, 11520}); },
       kNothing},
      {"FillPoly",
       [](const RawX& x) {
         // Built by hand because the shape and coordinate mode are single bytes in front of the
         // points, a layout that Words16 does not have.
         std::vector<uint8_t> b = Body(x, {{4, Id(x, kPixmap)}, {4, Id(x, kGC)}, {1, 0}, {1, 0}, {2, 0}});
         for (int v : {0, 0, 15, 0, 8, 7}) x.Put16(b, static_cast<uint16_t>(v));
         return x.Request(69, 0, b);
       },
       kNothing},
      {"PutImage",
       [](const RawX& x) {
         // The 16 bytes fit a 2 by 2 image at either usual pixel size: a row of two 4-byte pixels
         // takes 8 bytes, and a row of two 3-byte pixels takes 6, padded to 8 where scanlines end
         // on 32 bits. They are pushed one by one, so both clients send the same image bytes.
         std::vector<uint8_t> b = Body(x, {{4, Id(x, kPixmap)}, {4, Id(x, kGC)}, {2, 2}, {2, 2}, {2, 3}, {2, 4},
                                           {1, 0}, {1, 24}, {2, 0}});
         for (int i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(0x10 * i + 1));
         return x.Request(72, 2, b);
       },
       kNothing},
      {"GetImage",
       [](const RawX& x) {
         // The area must lie inside the 16 by 8 pixmap, or the answer would be BadMatch. It covers
         // 2 to 4 across and 3 to 4 down.
         return x.Request(73, 2, Body(x, {{4, Id(x, kPixmap)}, {2, 2}, {2, 3}, {2, 3}, {2, 2}, {4, 0xFFFFFFFF}}));
       },
       kReply},
      {"GetImage too long",
       [](const RawX& x) {
         // GetImage has a fixed length, so the single extra word behind the plane mask is enough
         // for a length error, although the fields before it are valid.
         return x.Request(73, 2, Body(x, {{4, Id(x, kPixmap)}, {2, 0}, {2, 0}, {2, 1}, {2, 1}, {4, 0xFFFFFFFF}, {4, 0}}));
       },
       16},
      {"CopyArea to the window",
       [](const RawX& x) {
         // kGC2 keeps the default of reporting graphics exposures, so this copy can bring events
         // the step does not list; the event count is a minimum and lets them through.
         return Words16(x, 62, 0, {Id(x, kPixmap), Id(x, kWin), Id(x, kGC2)}, {0, 0, 1, 1, 8, 4});
       },
       kNothing},
      {"CopyPlane from the window",
       [](const RawX& x) {
         // The plane is a 32-bit field behind the 16-bit coordinates, so Words16 cannot build it.
         // It must have exactly one bit set, here the lowest.
         std::vector<uint8_t> b = Body(x, {{4, Id(x, kWin)}, {4, Id(x, kPixmap)}, {4, Id(x, kGC)}});
         for (int v : {0, 0, 0, 0, 4, 4}) x.Put16(b, static_cast<uint16_t>(v));
         x.Put32(b, 1);
         return x.Request(63, 0, b);
       },
       kNothing},
      {"ClearArea with exposures",
       [](const RawX& x) { return Words16(x, 61, 1, {Id(x, kWin)}, {5, 5, 10, 10}); }, kNothing, kAnyValue, 1},
      {"PolyFillRectangle BadGC",
       [](const RawX& x) { return Words16(x, 70, 0, {Id(x, kPixmap), 0x66}, {0, 0, 1, 1}); }, 13, 0x66},
      {"FreeGC", [](const RawX& x) { return x.Request(60, 0, Body(x, {{4, Id(x, kGC)}})); }, kNothing},
      {"FreePixmap", [](const RawX& x) { return x.Request(54, 0, Body(x, {{4, Id(x, kPixmap)}})); }, kNothing},

      // Input: focus, the pointer, grabs, mappings and controls.
      {"SetInputFocus",
       [](const RawX& x) { return x.Request(42, 1, Body(x, {{4, Id(x, kWin)}, {4, 0}})); }, kNothing},
      {"GetInputFocus", [](const RawX& x) { return x.Request(43, 0, {}); }, kReply},
      {"SetInputFocus bad revert-to",
       [](const RawX& x) { return x.Request(42, 5, Body(x, {{4, Id(x, kWin)}, {4, 0}})); }, 2, 5},
      {"WarpPointer",
       [](const RawX& x) {
         // The source window is None, so the move does not depend on where the pointer is. The
         // root point (60, 60) falls inside kWin, at (29, 19) from its inner corner, which gives
         // the next step, QueryPointer, a known position.
         return Words16(x, 41, 0, {0, x.rootWindow()}, {0, 0, 0, 0, 60, 60});
       },
       kNothing},
      {"QueryPointer", [](const RawX& x) { return x.Request(38, 0, Body(x, {{4, Id(x, kWin)}})); }, kReply},
      {"GrabPointer",
       [](const RawX& x) {
         // Both modes are 1, asynchronous, so the grab freezes no input while the following steps
         // run. The grab's status sits in the reply's second byte; it is compared between the two
         // runs, not with a fixed number.
         return x.Request(26, 0, Body(x, {{4, Id(x, kWin)}, {2, 0x4}, {1, 1}, {1, 1}, {4, 0}, {4, 0}, {4, 0}}));
       },
       kReply},
      {"ChangeActivePointerGrab",
       [](const RawX& x) { return x.Request(30, 0, Body(x, {{4, 0}, {4, 0}, {2, 0xC}, {2, 0}})); }, kNothing},
      {"AllowEvents", [](const RawX& x) { return x.Request(35, 0, Body(x, {{4, 0}})); }, kNothing},
      {"AllowEvents bad mode", [](const RawX& x) { return x.Request(35, 8, Body(x, {{4, 0}})); }, 2, 8},
      {"UngrabPointer", [](const RawX& x) { return x.Request(27, 0, Body(x, {{4, 0}})); }, kNothing},
      {"GrabKeyboard",
       [](const RawX& x) { return x.Request(31, 0, Body(x, {{4, Id(x, kWin)}, {4, 0}, {1, 1}, {1, 1}, {2, 0}})); },
       kReply},
      {"UngrabKeyboard", [](const RawX& x) { return x.Request(32, 0, Body(x, {{4, 0}})); }, kNothing},
      {"GrabButton",
       [](const RawX& x) {
         // Button 1 is grabbed with 0x8000, any modifier. The UngrabButton behind it names just
         // modifier 0x1, so the server has to take a single combination out of a grab that covers
         // them all.
         return x.Request(28, 0, Body(x, {{4, Id(x, kWin)}, {2, 0x4}, {1, 1}, {1, 1}, {4, 0}, {4, 0}, {1, 1}, {1, 0},
                                          {2, 0x8000}}));
       },
       kNothing},
      {"UngrabButton", [](const RawX& x) { return x.Request(29, 1, Body(x, {{4, Id(x, kWin)}, {2, 0x1}, {2, 0}})); },
       kNothing},
      {"GrabKey bad key",
       [](const RawX& x) {
         // Keycodes start at 8 in the protocol, so key 3 is a bad value and is the number the
         // error must carry.
         return x.Request(33, 0, Body(x, {{4, Id(x, kWin)}, {2, 0}, {1, 3}, {1, 1}, {1, 1}, {1, 0}, {2, 0}}));
       },
       2, 3},
      {"GrabKey",
       [](const RawX& x) {
         // The UngrabKey after this one names key 0 and modifier 0x8000, which stand for any key
         // and any modifier, so it releases this grab without repeating 38 and 0x4.
         return x.Request(33, 0, Body(x, {{4, Id(x, kWin)}, {2, 0x4}, {1, 38}, {1, 1}, {1, 1}, {1, 0}, {2, 0}}));
       },
       kNothing},
      {"UngrabKey", [](const RawX& x) { return x.Request(34, 0, Body(x, {{4, Id(x, kWin)}, {2, 0x8000}, {2, 0}})); },
       kNothing},
      {"GetKeyboardMapping", [](const RawX& x) { return x.Request(101, 0, Body(x, {{1, 36}, {1, 4}, {2, 0}})); },
       kReply},
      {"GetKeyboardMapping past the end",
       [](const RawX& x) { return x.Request(101, 0, Body(x, {{1, 250}, {1, 7}, {2, 0}})); }, 2, 7},
      {"ChangeKeyboardMapping",
       [](const RawX& x) {
         // The header's data byte is the number of keycodes and the second body byte the keysyms
         // for each: 1 times 2 gives the two 32-bit keysyms that follow. The MappingNotify
         // expected here goes to clients without being selected.
         return x.Request(100, 1, Body(x, {{1, 200}, {1, 2}, {2, 0}, {4, 0xffca}, {4, 0xffcb}}));
       },
       kNothing, kAnyValue, 1},
      {"SetModifierMapping",
       [](const RawX& x) {
         // One keycode for each of the eight modifiers, hence exactly eight bytes, with 0 for a
         // modifier that has no key. The step brings both a reply and a MappingNotify; the test
         // counts them apart.
         return x.Request(118, 1, Body(x, {{1, 50}, {1, 66}, {1, 37}, {1, 64}, {1, 77}, {1, 0}, {1, 133}, {1, 0}}));
       },
       kReply, kAnyValue, 1},
      {"GetModifierMapping", [](const RawX& x) { return x.Request(119, 0, {}); }, kReply},
      {"GetPointerMapping", [](const RawX& x) { return x.Request(117, 0, {}); }, kReply},
      {"SetPointerMapping", [](const RawX& x) { return x.Request(116, 3, Body(x, {{1, 1}, {1, 2}, {1, 3}, {1, 0}})); },
       kReply, kAnyValue, 1},
      {"ChangeKeyboardControl",
       [](const RawX& x) { return x.Request(102, 0, Body(x, {{4, 0x4 | 0x8}, {4, 440}, {4, 120}})); }, kNothing},
      {"GetKeyboardControl", [](const RawX& x) { return x.Request(103, 0, {}); }, kReply},
      {"Bell", [](const RawX& x) { return x.Request(104, 20, {}); }, kNothing},
      {"ChangePointerControl",
       [](const RawX& x) { return Words16(x, 105, 0, {}, {3, 2, 6, 0x0101}); }, kNothing},
      {"GetPointerControl", [](const RawX& x) { return x.Request(106, 0, {}); }, kReply},
      {"QueryKeymap", [](const RawX& x) { return x.Request(44, 0, {}); }, kReply},
      {"GetMotionEvents",
       [](const RawX& x) { return x.Request(39, 0, Body(x, {{4, Id(x, kWin)}, {4, 0}, {4, 0}})); }, kReply},

      // Colours of the default colormap and a cursor: replies with lists of
      // structures, and the requests that read them.
      {"AllocColor",
       [](const RawX& x) {
         return x.Request(84, 0, Body(x, {{4, x.defaultColormap()}, {2, 0x1234}, {2, 0x5678}, {2, 0x9ABC}, {2, 0}}));
       },
       kReply},
      {"AllocColor BadColor",
       [](const RawX& x) { return x.Request(84, 0, Body(x, {{4, Id(x, 99)}, {2, 1}, {2, 2}, {2, 3}, {2, 0}})); }, 12},
      {"AllocNamedColor",
       [](const RawX& x) { return x.Request(85, 0, Body(x, {{4, x.defaultColormap()}, {2, 3}, {2, 0}}, "red")); },
       kReply},
      {"LookupColor",
       [](const RawX& x) { return x.Request(92, 0, Body(x, {{4, x.defaultColormap()}, {2, 4}, {2, 0}}, "blue")); },
       kReply},
      {"LookupColor BadName",
       [](const RawX& x) { return x.Request(92, 0, Body(x, {{4, x.defaultColormap()}, {2, 5}, {2, 0}}, "nohue")); },
       15},
      {"QueryColors",
       [](const RawX& x) {
         // The request has no count field: the server takes the number of pixels from the request
         // length, here three, and answers with a list of as many colours.
         return x.Request(91, 0, Body(x, {{4, x.defaultColormap()}, {4, 0}, {4, 0x00FF00}, {4, 0x123456}}));
       },
       kReply},
      {"CreatePixmap of one plane",
       [](const RawX& x) {
         // A cursor's source has to be a pixmap of depth 1, so the 24-bit kPixmap could not serve
         // the CreateCursor steps. Its 16 by 16 size sets the limit for the hot spot.
         return x.Request(53, 1, Body(x, {{4, Id(x, kBitmap)}, {4, x.rootWindow()}, {2, 16}, {2, 16}}));
       },
       kNothing},
      {"CreateCursor",
       [](const RawX& x) {
         return x.Request(93, 0,
                          Body(x, {{4, Id(x, kCursor)}, {4, Id(x, kBitmap)}, {4, 0}, {2, 0xFFFF}, {2, 0}, {2, 0},
                                   {2, 0}, {2, 0}, {2, 0xFFFF}, {2, 3}, {2, 4}}));
       },
       kNothing},
      {"CreateCursor hot spot outside",
       [](const RawX& x) {
         // An x of 17 lies outside the 16-wide source, so the answer is BadMatch. That code
         // carries no bad value worth checking, and the ID stays unused.
         return x.Request(93, 0,
                          Body(x, {{4, Id(x, 8)}, {4, Id(x, kBitmap)}, {4, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0},
                                   {2, 0}, {2, 17}, {2, 0}}));
       },
       8},
      {"RecolorCursor",
       [](const RawX& x) {
         // Six different numbers, so colour fields that were swapped twice, skipped or mixed up
         // would not look like the right ones.
         return x.Request(96, 0, Body(x, {{4, Id(x, kCursor)}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}}));
       },
       kNothing},
      {"FreeCursor", [](const RawX& x) { return x.Request(95, 0, Body(x, {{4, Id(x, kCursor)}})); }, kNothing},
      {"FreeCursor BadCursor", [](const RawX& x) { return x.Request(95, 0, Body(x, {{4, Id(x, kCursor)}})); }, 6},
      {"FreePixmap of one plane", [](const RawX& x) { return x.Request(54, 0, Body(x, {{4, Id(x, kBitmap)}})); },
       kNothing},

      // Fonts and text: the font information, its properties and the
      // character infos (the cursor font's differ from glyph to glyph).
      {"OpenFont", [](const RawX& x) { return OpenFont(x, Id(x, kFont), "fixed"); }, kNothing},
      {"OpenFont of the glyphs", [](const RawX& x) { return OpenFont(x, Id(x, kGlyphFont), "cursor"); }, kNothing},
      {"OpenFont BadName", [](const RawX& x) { return OpenFont(x, Id(x, 11), "xt-no-such-font"); }, 15},
      {"OpenFont too long",
       [](const RawX& x) { return x.Request(45, 0, Body(x, {{4, Id(x, 11)}, {2, 1}, {2, 0}}, "fixedfix")); }, 16},
      {"QueryFont", [](const RawX& x) { return x.Request(47, 0, Body(x, {{4, Id(x, kFont)}})); }, kReply},
      {"QueryFont of the glyphs", [](const RawX& x) { return x.Request(47, 0, Body(x, {{4, Id(x, kGlyphFont)}})); },
       kReply},
      {"QueryFont BadFont", [](const RawX& x) { return x.Request(47, 0, Body(x, {{4, Id(x, 11)}})); }, 7},
      {"QueryTextExtents",
       [](const RawX& x) { return Words16(x, 48, 1, {Id(x, kFont)}, {0x41, 0x4243, 0x7A}); }, kReply},
      {"QueryTextExtents through the GC",
       [](const RawX& x) { return Words16(x, 48, 0, {Id(x, kGC2)}, {0x61, 0x62}); }, kReply},
      {"ListFonts", [](const RawX& x) { return ListFonts(x, 49, 4, "fixed"); }, kReply},
      {"ListFonts none", [](const RawX& x) { return ListFonts(x, 49, 4, "xt-no-such-*"); }, kReply},
      {"ListFontsWithInfo", [](const RawX& x) { return ListFonts(x, 50, 1, "fixed"); }, kReply, kAnyValue, 0, 2},
      {"GetFontPath", [](const RawX& x) { return x.Request(52, 0, {}); }, kReply},
      {"SetFontPath of a name past the request",
       [](const RawX& x) { return x.Request(51, 0, Body(x, {{2, 1}, {2, 0}, {1, 9}}, "abc")); }, 16},
      {"PolyText8 with a font shift",
       [](const RawX& x) {
         // Each text item is a length, an offset and its characters, while 255 in the place of the
         // length announces a font ID instead.
         std::vector<uint8_t> items = {3, 0, 'a', 'b', 'c', 255};
         // The protocol sends this font ID most significant byte first whatever the client's
         // order, so it must not go through Put32. The loop takes the bits from 24 down to 0: an
         // ID of 0x00200009 gives 00 20 00 09 for both clients.
         for (int shift = 24; shift >= 0; shift -= 8) items.push_back(static_cast<uint8_t>(Id(x, kFont) >> shift));
         items.insert(items.end(), {1, 2, 'd', 0});
         std::vector<uint8_t> b = Body(x, {{4, Id(x, kWin)}, {4, Id(x, kGC2)}, {2, 5}, {2, 20}});
         b.insert(b.end(), items.begin(), items.end());
         return x.Request(74, 0, b);
       },
       kNothing},
      {"PolyText16 BadFont shift",
       [](const RawX& x) {
         // The four bytes of the font ID are alike, so the expected bad value 0x7F7F7F7F comes out
         // the same whichever way they are read.
         std::vector<uint8_t> b = Body(x, {{4, Id(x, kWin)}, {4, Id(x, kGC2)}, {2, 5}, {2, 20}});
         b.insert(b.end(), {255, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0, 0});
         return x.Request(75, 0, b);
       },
       7, 0x7F7F7F7F},
      {"ImageText8", [](const RawX& x) { return x.Request(76, 3, Body(x, {{4, Id(x, kWin)}, {4, Id(x, kGC2)}, {2, 5}, {2, 30}}, "xyz\0")); },
       kNothing},
      {"ImageText16 too short",
       [](const RawX& x) { return x.Request(77, 3, Body(x, {{4, Id(x, kWin)}, {4, Id(x, kGC2)}, {2, 5}, {2, 30}}, "ab")); },
       16},
      {"CloseFont", [](const RawX& x) { return x.Request(46, 0, Body(x, {{4, Id(x, kGlyphFont)}})); }, kNothing},
      {"CloseFont BadFont", [](const RawX& x) { return x.Request(46, 0, Body(x, {{4, Id(x, kGlyphFont)}})); }, 7},

      // Taking the windows down.
      {"UnmapWindow", [](const RawX& x) { return x.Request(10, 0, Body(x, {{4, Id(x, kWin)}})); }, kNothing,
       kAnyValue, 1},
      {"CirculateWindow", [](const RawX& x) { return x.Request(13, 0, Body(x, {{4, Id(x, kWin)}})); }, kNothing},
      {"DestroyWindow", [](const RawX& x) { return x.Request(4, 0, Body(x, {{4, Id(x, kWin)}})); }, kNothing,
       kAnyValue, 2},
      {"DestroyWindow BadWindow", [](const RawX& x) { return x.Request(4, 0, Body(x, {{4, Id(x, kWin)}})); }, 3},
  };
}

// Runs the scenario; every packet each step brings, in the least
// significant-first encoding, then the reply of a GetScreenSaver that
// marks the step's end.
std::vector<std::vector<std::vector<uint8_t>>> RunScenario(RawX& x) {
  // Indexed by step, then packet, then byte. The last packet of a finished step is the reply that
  // marks its end.
  std::vector<std::vector<std::vector<uint8_t>>> all;
  // Counts the requests as the server does, from 1 after the handshake. The client passed in must
  // therefore not have sent a request yet, or no reply would match and the loop would wait in
  // vain.
  uint16_t seq = 0;
  for (const Step& s : Scenario()) {
    std::vector<uint8_t> req = s.request(x);
    int opcode = req[0];
    // Most steps answer with nothing, so silence alone could not tell when a step is over.
    // Requests of one client are served in order, so once this reply is here, the step's own
    // replies and errors have come before it. It also shows that the server still finds the start
    // of the next request after a malformed one.
    std::vector<uint8_t> sync = x.Request(108, 0, {});
    req.insert(req.end(), sync.begin(), sync.end());
    EXPECT_TRUE(x.Send(req)) << s.name;
    // Two requests per step: for the third step the request has number 5 and its marker 6. The
    // cast makes the count wrap at 65536, like the 16-bit field in the packets.
    seq = static_cast<uint16_t>(seq + 2);
    std::vector<std::vector<uint8_t>> got;
    for (;;) {
      std::vector<uint8_t> p;
      // The steps after a missing answer would be out of step, so the run ends here with a short
      // result. The test notices that by comparing the sizes before it indexes.
      if (!x.Read(p)) {
        ADD_FAILURE() << s.name << ": no answer";
        return all;
      }
      // Has to be read before the conversion below, while the packet is still in the client's own
      // order. Comparing the number keeps the steps that are GetScreenSaver requests themselves
      // from ending early: their own reply carries seq - 1.
      bool end = p[0] == 1 && x.Get16(p.data() + 2) == seq;
      // The layout of a reply depends on the request it answers, so the marker is converted as a
      // reply to 108 and the rest as replies to the step's opcode. Packets of an 'l' client are
      // already in the order wanted.
      if (x.big()) PacketToLsbFirst(p, end ? 108 : opcode);
      ZeroTimes(p, end ? 108 : opcode);
      // The marker is kept too, so the later comparison also covers the screen saver settings
      // after each step.
      got.push_back(p);
      if (end) break;
    }
    all.push_back(got);
  }
  return all;
}

TEST(ByteOrder, TheScenarioGivesTheSameAnswersInEitherOrder) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  // Keeps the generation (and its atoms) between the two runs.
  RawX keeper(srv.display());
  ASSERT_EQ(keeper.Handshake(), 1);
  RawX lsb(srv.display(), 'l');
  ASSERT_EQ(lsb.Handshake(), 1);
  auto a = RunScenario(lsb);
  // The second client takes the first one's slot, so its IDs are the same.
  uint32_t base = lsb.idBase();
  lsb.Close();
  std::unique_ptr<RawX> msb;
  // The server may notice the closed connection a little later, and until then a new client gets
  // another slot and other IDs. Such a client is dropped and a new one tried, up to 100 times with
  // 20 ms between them, about two seconds in all.
  for (int tries = 0; tries < 100; ++tries) {
    msb = std::make_unique<RawX>(srv.display(), 'B');
    ASSERT_EQ(msb->Handshake(), 1);
    if (msb->idBase() == base) break;
    // Dropping the client also leaves msb null when the tries run out, which is what the check
    // after the loop looks at.
    msb.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(msb) << "the slot was not freed";
  auto b = RunScenario(*msb);
  std::vector<Step> steps = Scenario();
  // Guards the indexing below: a run that missed an answer returns fewer entries than there are
  // steps.
  ASSERT_EQ(a.size(), steps.size());
  ASSERT_EQ(b.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    std::vector<std::vector<uint8_t>> answers, events;
    // The first byte sorts the packets: 0 is an error, 1 a reply and larger numbers are events.
    // The last packet, the marker, is left out; writing the bound as k + 1 < size keeps it from
    // wrapping around if a step had no packets.
    for (size_t k = 0; k + 1 < a[i].size(); ++k) (a[i][k][0] <= 1 ? answers : events).push_back(a[i][k]);
    EXPECT_GE(events.size(), static_cast<size_t>(s.events)) << s.name;
    if (s.expect == kNothing) {
      EXPECT_EQ(answers.size(), 0u) << s.name << " error " << (answers.empty() ? 0 : int{answers[0][1]});
    } else {
      // Stops the test on a wrong count, since answers[0] is read next and must exist. A step that
      // expects an error has to bring exactly one.
      ASSERT_EQ(answers.size(), s.expect == kReply ? static_cast<size_t>(s.replies) : 1u) << s.name;
      const std::vector<uint8_t>& p = answers[0];
      if (s.expect == kReply) {
        for (const std::vector<uint8_t>& r : answers) EXPECT_EQ(r[0], 1) << s.name << " error " << int{r[1]};
      } else {
        EXPECT_EQ(p[0], 0) << s.name;
        EXPECT_EQ(p[1], s.expect) << s.name;
        if (s.errorValue != kAnyValue) {
          // The packets in a come from the 'l' client, so its Get32 reads them in the right order;
          // it still serves for decoding after the connection is closed.
          EXPECT_EQ(lsb.Get32(p.data() + 4), static_cast<uint32_t>(s.errorValue)) << s.name;
        }
      }
    }
    // The checks above look at the first run alone. This one carries them over to the second run
    // and also compares the contents of the replies, the events and their order, down to the
    // marker.
    EXPECT_EQ(a[i], b[i]) << s.name;
  }
  EXPECT_TRUE(srv.alive());
}

// Requests sent while another client holds the server are held back, then
// served in order, in either byte order. (Only a grab-exempt client can run
// a GrabServer that must wait; that path is in the unit tests.)
TEST(ByteOrder, RequestsHeldBackByAGrabAreServedInEitherOrder) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  // Both rounds share one server, so each has to end with the grab released, or the handshakes and
  // requests of the next round could be held back.
  for (char order : {'l', 'B'}) {
    RawX holder(srv.display());
    ASSERT_EQ(holder.Handshake(), 1);
    RawX waiter(srv.display(), order);
    ASSERT_EQ(waiter.Handshake(), 1);
    ASSERT_TRUE(holder.Send(holder.Request(36, 0, {})));
    // GrabServer has no reply. Waiting for this one proves that the grab is in force before the
    // waiter sends anything; PRIMARY is the predefined atom 1.
    ASSERT_EQ(holder.InternAtom("PRIMARY", true), 1u);
    // The waiter's GrabServer waits, and its InternAtom behind it.
    std::vector<uint8_t> reqs = waiter.Request(36, 0, {});
    // The helper in this file just builds the bytes, so they can be sent in one write with the
    // GrabServer. The member of the same name, used further down, waits for its answer.
    std::vector<uint8_t> intern = InternAtom(waiter, "SECONDARY", 1);
    reqs.insert(reqs.end(), intern.begin(), intern.end());
    ASSERT_TRUE(waiter.Send(reqs));
    std::vector<uint8_t> p;
    // A bounded wait that must end empty: a packet here would mean that a request was served in
    // spite of the holder's grab.
    EXPECT_FALSE(waiter.Read(p, 300)) << order;
    ASSERT_TRUE(holder.Send(holder.Request(37, 0, {})));
    ASSERT_TRUE(waiter.ReadReplyOrError(p)) << order;
    ASSERT_EQ(p[0], 1) << order << " error " << int{p[1]};
    // The waiter's GrabServer was its request 1 and the InternAtom its request 2. The number shows
    // that the held requests were counted once and in order, and SECONDARY is the predefined atom
    // 2.
    EXPECT_EQ(waiter.Get16(p.data() + 2), 2) << order;
    EXPECT_EQ(waiter.Get32(p.data() + 8), 2u) << order;
    // The waiter holds the grab now and is served as usual.
    EXPECT_EQ(waiter.InternAtom("ATOM", true), 4u) << order;
    // Without this release the holder's InternAtom below would be held back in its turn. The
    // waiter's own round trip in between makes sure that the release has been served by then.
    ASSERT_TRUE(waiter.Send(waiter.Request(37, 0, {})));
    EXPECT_EQ(waiter.InternAtom("ARC", true), 3u) << order;
    EXPECT_EQ(holder.InternAtom("BITMAP", true), 5u) << order;
  }
  EXPECT_TRUE(srv.alive());
}

// With the copy batch on, a copy joins the batch only when the request after
// it, read in the client's order, is a copy of the same drawables and GC: a
// fill sent right behind a run of copies lands over them in either order.
// The colours (each byte alike) read the same in either pixel byte order.
TEST(ByteOrder, ACopyRunAndTheFillBehindItDrawInOrderInEitherOrder) {
  ServerOptions o;
  o.profile["CopyBatch"] = "1";
  Server srv(o);
  ASSERT_TRUE(srv.ready());
  constexpr uint32_t kA = 0x111111, kB = 0x222222, kC = 0x333333;
  constexpr int W = 32, H = 8;
  for (char order : {'l', 'B'}) {
    RawX x(srv.display(), order);
    ASSERT_EQ(x.Handshake(), 1) << order;
    // The requests, then GetInputFocus: its reply, or the first error.
    auto roundTrip = [&](std::vector<uint8_t> reqs) {
      // The requests sent through here have no replies of their own, so the GetInputFocus behind
      // them gives a sure answer once they are done. If an error comes first, its packet is
      // returned and the focus reply stays unread, so the callers stop the test on an error.
      std::vector<uint8_t> p, focus = x.Request(43, 0, {});
      reqs.insert(reqs.end(), focus.begin(), focus.end());
      EXPECT_TRUE(x.Send(reqs) && x.ReadReplyOrError(p)) << order;
      return p;
    };
    auto fill = [&](uint32_t d, uint32_t gc, int rx, int ry, int rw, int rh) {
      return Words16(x, 70, 0, {d, gc}, {rx, ry, rw, rh});
    };
    const uint32_t win = Id(x, kWin), pix = Id(x, kPixmap), gc = Id(x, kGC), gc2 = Id(x, kGC2);
    // Mask bits 0x2 and 0x200 give a background pixel and override-redirect, which keeps a window
    // manager from moving or framing the window. No event mask is set, and with no border the
    // contents start at the window's corner.
    std::vector<uint8_t> p = roundTrip(x.Request(
        1, 0,
        Body(x, {{4, win}, {4, x.rootWindow()}, {2, 0}, {2, 0}, {2, W}, {2, H}, {2, 0}, {2, 1}, {4, 0}, {4, 0x2 | 0x200},
                 {4, 0}, {4, 1}})));
    ASSERT_EQ(p[0], 1) << order << " error " << int{p[1]};
    // The second byte of a GetGeometry reply is the depth. The pixmap is created with depth 24 and
    // CopyArea needs equal depths, so on another depth the setup would end in an error rather than
    // test the batch.
    ASSERT_TRUE(x.Send(x.Request(14, 0, Body(x, {{4, win}})))) << order;
    ASSERT_TRUE(x.ReadReplyOrError(p)) << order;
    ASSERT_EQ(p[0], 1) << order;
    if (p[1] != 24) GTEST_SKIP() << "the root is not of depth 24";
    std::vector<uint8_t> setup = x.Request(8, 0, Body(x, {{4, win}}));
    // Fills the 16-wide pixmap with kA and then its left 8 columns with kB, so a copy that lands
    // in the wrong place shows. Bit 0x10000 with value 0 turns graphics exposures off in both GCs,
    // so the copies bring no events.
    for (const std::vector<uint8_t>& r :
         {x.Request(53, 24, Body(x, {{4, pix}, {4, win}, {2, 16}, {2, H}})),
          x.Request(55, 0, Body(x, {{4, gc}, {4, pix}, {4, 0x4 | 0x10000}, {4, kA}, {4, 0}})), fill(pix, gc, 0, 0, 16, H),
          x.Request(56, 0, Body(x, {{4, gc}, {4, 0x4}, {4, kB}})), fill(pix, gc, 0, 0, 8, H),
          x.Request(55, 0, Body(x, {{4, gc2}, {4, win}, {4, 0x4 | 0x10000}, {4, kC}, {4, 0}}))})
      setup.insert(setup.end(), r.begin(), r.end());
    p = roundTrip(setup);
    ASSERT_EQ(p[0], 1) << order << " error " << int{p[1]};
    // Two copies of the pixmap side by side, the fill over both, and the
    // window read back: all in one write, so each is in the buffer behind
    // the one before it.
    std::vector<uint8_t> run;
    // The copies cover columns 0 to 15 and 16 to 31. The fill takes columns 4 to 23 and rows 2 to
    // 5, across the seam between them, so either copy drawn too late would wipe out part of it.
    for (const std::vector<uint8_t>& r :
         {Words16(x, 62, 0, {pix, win, gc}, {0, 0, 0, 0, 16, H}), Words16(x, 62, 0, {pix, win, gc}, {0, 0, 16, 0, 16, H}),
          fill(win, gc2, 4, 2, 20, 4), x.Request(73, 2, Body(x, {{4, win}, {2, 0}, {2, 0}, {2, W}, {2, H}, {4, ~0u}}))})
      run.insert(run.end(), r.begin(), r.end());
    // Sent without roundTrip, because GetImage already brings the reply that ends the run.
    ASSERT_TRUE(x.Send(run)) << order;
    ASSERT_TRUE(x.ReadReplyOrError(p)) << order;
    ASSERT_EQ(p[0], 1) << order << " error " << int{p[1]};
    // 24-bit pixels of 3 or 4 bytes; rows of either size need no padding.
    const size_t bytes = (p.size() - 32) / (W * H);
    ASSERT_TRUE(bytes == 3 || bytes == 4) << order << ": " << p.size() << " bytes";
    ASSERT_EQ(p.size(), 32 + W * H * bytes) << order;
    for (int y = 0; y < H; ++y)
      for (int i = 0; i < W; ++i) {
        // The fill wins where it lies, and elsewhere the pixmap repeats after 16 columns. In row
        // 0, column 18 is column 2 of the second copy and so kB, and column 10 is kA; in row 3,
        // column 10 is kC, but column 26 lies right of the fill and is kA.
        uint32_t want = i >= 4 && i < 24 && y >= 2 && y < 6 ? kC : i % 16 < 8 ? kB : kA;
        // Rows follow each other without a gap behind the 32-byte reply header: column 5 of row 1
        // is pixel 37, at byte 32 + 37 * 4 = 180 with 4-byte pixels.
        const uint8_t* px = p.data() + 32 + (y * W + i) * bytes;
        uint32_t got = bytes == 4 ? x.Get32(px) & 0xFFFFFF : px[0] | px[1] << 8 | px[2] << 16;
        ASSERT_EQ(got, want) << order << " at " << i << "," << y;
      }
  }
  EXPECT_TRUE(srv.alive());
}

}  // namespace
