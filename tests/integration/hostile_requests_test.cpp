// Hostile clients against the real server, in both byte orders: every core
// request and every extension request sent with wrong lengths, garbage
// fields, IDs of the wrong type, of another client and of freed resources,
// counts that overflow, offsets near 2^32 and big-request forms, mixed with
// well-formed requests. After each batch a second, healthy client must get
// a round trip answered, and the hostile client must have been answered
// with X errors, never cut off. The garbage is drawn from a fixed seed
// (XT_HOSTILE_SEED overrides it, XT_HOSTILE_ROUNDS lengthens the random
// part), so every failure replays. To chase one: XT_HOSTILE_BATCH=1 makes a
// round trip after every random request, XT_HOSTILE_SHOW=<name prefix>
// prints the bytes of the requests so named, XT_HOSTILE_STATS prints how
// often each major opcode got each answer. Then clients of the hostile byte
// order that put their input on hold (an Await, a FakeInput delay, a
// server grab) and close with requests unread, an alarm storm, and font
// directories laid as traps (FIFOs and devices named like font files, gzip
// bombs): an idle client's round trips must stay quick throughout.
//
// Also here: clients that misbehave at the connection level (stalls, floods
// of unread replies and events, absurd set-ups, requests past the limit,
// closes while held, alarm storms).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "hostile_fonts.h"
#include "rawx.h"
#include "round_trip_probe.h"

using namespace xt_harness;

namespace {

using Bytes = std::vector<uint8_t>;

enum Err : int {
  Ok = 0,
  BadRequest = 1,
  BadValue = 2,
  BadWindow = 3,
  BadPixmap = 4,
  BadAtom = 5,
  BadCursor = 6,
  BadFont = 7,
  BadMatch = 8,
  BadDrawable = 9,
  BadColor = 12,
  BadGC = 13,
  BadIDChoice = 14,
  BadName = 15,
  BadLength = 16,
};

// ---- the request table ----

// What a field holds; the kind decides the well-formed value and the
// hostile ones tried in its place.
enum Kind : uint8_t {
  kAny,        // any value; `valid` is the well-formed one
  kEnum,       // an enumeration 0..max; beyond it is BadValue
  kCoord,
  kDim,
  kNewId,
  kWindow,
  kWindowOrNone,
  kDestination,  // a window, or 0 and 1 (PointerWindow, InputFocus)
  kDrawable,
  kPixmap,
  kBitmap,
  kBitmapOrNone,
  kGC,
  kAtom,
  kAtomOrNone,
  kColormap,
  kFont,
  kFontOrNone,
  kFontable,
  kCursor,
  kCursorOrNone,
  kVisual,
  kTime,
  kCount,     // a count that does not decide the request's length
  kLenCount,  // a count (or size) that decides the request's length
  kMask,      // a value mask: `max` holds the defined bits
  kOffset,    // an offset or length in 4-byte units
  kVictim,    // KillClient's resource: never one of the test's live clients
  kPlane,
  kMinKeycode,
  kRootDepth,
  kDelay,  // a delay in ms the server holds the request for: kept short
  kDeviceEvent,  // XTEST's event type: KeyPress .. MotionNotify; `valid` is the one sent
};

struct Field {
  uint8_t off;
  uint8_t size;
  Kind kind;
  uint32_t valid = 0;
  uint32_t max = 0;  // kEnum: the largest legal value; kMask: the defined bits
};

enum class Rule : uint8_t {
  Exact,    // exactly `words`
  List,     // `words` and then items of `unit` bytes
  Counted,  // `words` and then a count (field at `ref`) of `unit`-byte units
  Masked,   // `words` and then one word per bit of the mask at `ref`
  Image,    // PutImage: `words` and then the image its header describes
  Loose,    // at least `words`, the rest parsed by the request itself
};

struct Entry {
  const char* name;
  const char* ext;  // null for core requests
  uint8_t op;       // major opcode, or minor for an extension
  uint8_t words;    // length of the fixed part
  Rule rule;
  uint8_t unit = 0;
  uint8_t ref = 0;
  std::vector<Field> fields = {};
  std::string tail = {};              // bytes of the well-formed variable part
  std::vector<uint32_t> tail32 = {};  // or words in the client's byte order
};

const Field Data(Kind k, uint32_t valid = 0, uint32_t max = 0) { return {1, 1, k, valid, max}; }

constexpr uint32_t kWmName = 39, kString = 31, kPrimary = 1;

// Every core request 1..127 and the extension requests the server has.
// Offsets and sizes as the protocol lays the requests out.
const std::vector<Entry>& Table() {
  static const std::vector<Entry> t = {
      {"CreateWindow", nullptr, 1, 8, Rule::Masked, 0, 28,
       {Data(kRootDepth), {4, 4, kNewId}, {8, 4, kWindow}, {12, 2, kCoord}, {14, 2, kCoord}, {16, 2, kDim, 10},
        {18, 2, kDim, 10}, {20, 2, kDim}, {22, 2, kEnum, 1, 2}, {24, 4, kVisual}, {28, 4, kMask, 0, 0x7FFF}}},
      {"ChangeWindowAttributes", nullptr, 2, 3, Rule::Masked, 0, 8, {{4, 4, kWindow}, {8, 4, kMask, 0, 0x7FFF}}},
      {"GetWindowAttributes", nullptr, 3, 2, Rule::Exact, 0, 0, {{4, 4, kWindow}}},
      {"DestroyWindow", nullptr, 4, 2, Rule::Exact, 0, 0, {{4, 4, kWindow}}},
      {"DestroySubwindows", nullptr, 5, 2, Rule::Exact, 0, 0, {{4, 4, kWindow}}},
      {"ChangeSaveSet", nullptr, 6, 2, Rule::Exact, 0, 0, {Data(kEnum, 0, 1), {4, 4, kWindow}}},
      {"ReparentWindow", nullptr, 7, 4, Rule::Exact, 0, 0,
       {{4, 4, kWindow}, {8, 4, kWindow, 1}, {12, 2, kCoord}, {14, 2, kCoord}}},
      {"MapWindow", nullptr, 8, 2, Rule::Exact, 0, 0, {{4, 4, kWindow}}},
      {"MapSubwindows", nullptr, 9, 2, Rule::Exact, 0, 0, {{4, 4, kWindow}}},
      {"UnmapWindow", nullptr, 10, 2, Rule::Exact, 0, 0, {{4, 4, kWindow}}},
      {"UnmapSubwindows", nullptr, 11, 2, Rule::Exact, 0, 0, {{4, 4, kWindow}}},
      {"ConfigureWindow", nullptr, 12, 3, Rule::Masked, 0, 8, {{4, 4, kWindow}, {8, 2, kMask, 0, 0x7F}}},
      {"CirculateWindow", nullptr, 13, 2, Rule::Exact, 0, 0, {Data(kEnum, 0, 1), {4, 4, kWindow}}},
      {"GetGeometry", nullptr, 14, 2, Rule::Exact, 0, 0, {{4, 4, kDrawable}}},
      {"QueryTree", nullptr, 15, 2, Rule::Exact, 0, 0, {{4, 4, kWindow}}},
      {"InternAtom", nullptr, 16, 2, Rule::Counted, 1, 4, {Data(kEnum, 0, 1), {4, 2, kLenCount}}, "XT_HOSTILE"},
      {"GetAtomName", nullptr, 17, 2, Rule::Exact, 0, 0, {{4, 4, kAtom, kWmName}}},
      {"ChangeProperty", nullptr, 18, 6, Rule::Counted, 1, 20,
       {Data(kEnum, 0, 2), {4, 4, kWindow}, {8, 4, kAtom, kWmName}, {12, 4, kAtom, kString}, {16, 1, kAny, 8},
        {20, 4, kLenCount}},
       "hostile"},
      {"DeleteProperty", nullptr, 19, 3, Rule::Exact, 0, 0, {{4, 4, kWindow}, {8, 4, kAtom, 1000}}},
      {"GetProperty", nullptr, 20, 6, Rule::Exact, 0, 0,
       {Data(kEnum, 0, 1), {4, 4, kWindow}, {8, 4, kAtom, kWmName}, {12, 4, kAtomOrNone}, {16, 4, kOffset},
        {20, 4, kOffset, 100}}},
      {"ListProperties", nullptr, 21, 2, Rule::Exact, 0, 0, {{4, 4, kWindow}}},
      {"SetSelectionOwner", nullptr, 22, 4, Rule::Exact, 0, 0,
       {{4, 4, kWindowOrNone}, {8, 4, kAtom, kPrimary}, {12, 4, kTime}}},
      {"GetSelectionOwner", nullptr, 23, 2, Rule::Exact, 0, 0, {{4, 4, kAtom, kPrimary}}},
      {"ConvertSelection", nullptr, 24, 6, Rule::Exact, 0, 0,
       {{4, 4, kWindow}, {8, 4, kAtom, kPrimary}, {12, 4, kAtom, kString}, {16, 4, kAtomOrNone, kWmName},
        {20, 4, kTime}}},
      {"SendEvent", nullptr, 25, 11, Rule::Exact, 0, 0,
       {Data(kEnum, 0, 1), {4, 4, kDestination}, {8, 4, kAny}, {12, 1, kAny, 33}, {13, 1, kAny, 32},
        {16, 4, kAny}, {20, 4, kAny, kWmName}}},
      {"GrabPointer", nullptr, 26, 6, Rule::Exact, 0, 0,
       {Data(kEnum, 0, 1), {4, 4, kWindow}, {8, 2, kAny}, {10, 1, kEnum, 1, 1}, {11, 1, kEnum, 1, 1},
        {12, 4, kWindowOrNone}, {16, 4, kCursorOrNone}, {20, 4, kTime}}},
      {"UngrabPointer", nullptr, 27, 2, Rule::Exact, 0, 0, {{4, 4, kTime}}},
      {"GrabButton", nullptr, 28, 6, Rule::Exact, 0, 0,
       {Data(kEnum, 0, 1), {4, 4, kWindow}, {8, 2, kAny}, {10, 1, kEnum, 1, 1}, {11, 1, kEnum, 1, 1},
        {12, 4, kWindowOrNone}, {16, 4, kCursorOrNone}, {20, 1, kAny, 1}, {22, 2, kAny}}},
      {"UngrabButton", nullptr, 29, 3, Rule::Exact, 0, 0, {Data(kAny, 1), {4, 4, kWindow}, {8, 2, kAny}}},
      {"ChangeActivePointerGrab", nullptr, 30, 4, Rule::Exact, 0, 0,
       {{4, 4, kCursorOrNone}, {8, 4, kTime}, {12, 2, kAny}}},
      {"GrabKeyboard", nullptr, 31, 4, Rule::Exact, 0, 0,
       {Data(kEnum, 0, 1), {4, 4, kWindow}, {8, 4, kTime}, {12, 1, kEnum, 1, 1}, {13, 1, kEnum, 1, 1}}},
      {"UngrabKeyboard", nullptr, 32, 2, Rule::Exact, 0, 0, {{4, 4, kTime}}},
      {"GrabKey", nullptr, 33, 4, Rule::Exact, 0, 0,
       {Data(kEnum, 0, 1), {4, 4, kWindow}, {8, 2, kAny}, {10, 1, kMinKeycode}, {11, 1, kEnum, 1, 1},
        {12, 1, kEnum, 1, 1}}},
      {"UngrabKey", nullptr, 34, 3, Rule::Exact, 0, 0, {Data(kMinKeycode), {4, 4, kWindow}, {8, 2, kAny}}},
      {"AllowEvents", nullptr, 35, 2, Rule::Exact, 0, 0, {Data(kEnum, 2, 7), {4, 4, kTime}}},
      {"GrabServer", nullptr, 36, 1, Rule::Exact},
      {"UngrabServer", nullptr, 37, 1, Rule::Exact},
      {"QueryPointer", nullptr, 38, 2, Rule::Exact, 0, 0, {{4, 4, kWindow}}},
      {"GetMotionEvents", nullptr, 39, 4, Rule::Exact, 0, 0, {{4, 4, kWindow}, {8, 4, kTime}, {12, 4, kTime}}},
      {"TranslateCoordinates", nullptr, 40, 4, Rule::Exact, 0, 0,
       {{4, 4, kWindow}, {8, 4, kWindow, 1}, {12, 2, kCoord}, {14, 2, kCoord}}},
      {"WarpPointer", nullptr, 41, 6, Rule::Exact, 0, 0,
       {{4, 4, kWindowOrNone, 0}, {8, 4, kWindowOrNone, 1}, {12, 2, kCoord}, {14, 2, kCoord}, {16, 2, kDim},
        {18, 2, kDim}, {20, 2, kCoord}, {22, 2, kCoord}}},
      {"SetInputFocus", nullptr, 42, 3, Rule::Exact, 0, 0, {Data(kEnum, 0, 2), {4, 4, kDestination}, {8, 4, kTime}}},
      {"GetInputFocus", nullptr, 43, 1, Rule::Exact},
      {"QueryKeymap", nullptr, 44, 1, Rule::Exact},
      {"OpenFont", nullptr, 45, 3, Rule::Counted, 1, 8, {{4, 4, kNewId}, {8, 2, kLenCount}}, "fixed"},
      {"CloseFont", nullptr, 46, 2, Rule::Exact, 0, 0, {{4, 4, kFont}}},
      {"QueryFont", nullptr, 47, 2, Rule::Exact, 0, 0, {{4, 4, kFontable}}},
      {"QueryTextExtents", nullptr, 48, 2, Rule::List, 2, 0, {Data(kAny), {4, 4, kFontable}},
       std::string("\0a\0b", 4)},
      {"ListFonts", nullptr, 49, 2, Rule::Counted, 1, 6, {{4, 2, kCount, 10}, {6, 2, kLenCount}}, "*"},
      {"ListFontsWithInfo", nullptr, 50, 2, Rule::Counted, 1, 6, {{4, 2, kCount, 1}, {6, 2, kLenCount}}, "fixed"},
      {"SetFontPath", nullptr, 51, 2, Rule::Loose, 0, 0, {{4, 2, kCount}}},
      {"GetFontPath", nullptr, 52, 1, Rule::Exact},
      {"CreatePixmap", nullptr, 53, 4, Rule::Exact, 0, 0,
       {Data(kRootDepth), {4, 4, kNewId}, {8, 4, kDrawable}, {12, 2, kDim, 8}, {14, 2, kDim, 8}}},
      {"FreePixmap", nullptr, 54, 2, Rule::Exact, 0, 0, {{4, 4, kPixmap}}},
      {"CreateGC", nullptr, 55, 4, Rule::Masked, 0, 12,
       {{4, 4, kNewId}, {8, 4, kDrawable}, {12, 4, kMask, 0, 0x7FFFFF}}},
      {"ChangeGC", nullptr, 56, 3, Rule::Masked, 0, 8, {{4, 4, kGC}, {8, 4, kMask, 0, 0x7FFFFF}}},
      {"CopyGC", nullptr, 57, 4, Rule::Exact, 0, 0, {{4, 4, kGC}, {8, 4, kGC}, {12, 4, kAny}}},
      {"SetDashes", nullptr, 58, 3, Rule::Counted, 1, 10, {{4, 4, kGC}, {8, 2, kAny}, {10, 2, kLenCount}},
       "\x04\x04"},
      {"SetClipRectangles", nullptr, 59, 3, Rule::List, 8, 0,
       {Data(kEnum, 0, 3), {4, 4, kGC}, {8, 2, kCoord}, {10, 2, kCoord}}},
      {"FreeGC", nullptr, 60, 2, Rule::Exact, 0, 0, {{4, 4, kGC}}},
      {"ClearArea", nullptr, 61, 4, Rule::Exact, 0, 0,
       {Data(kEnum, 0, 1), {4, 4, kWindow}, {8, 2, kCoord}, {10, 2, kCoord}, {12, 2, kDim}, {14, 2, kDim}}},
      {"CopyArea", nullptr, 62, 7, Rule::Exact, 0, 0,
       {{4, 4, kDrawable}, {8, 4, kDrawable}, {12, 4, kGC}, {16, 2, kCoord}, {18, 2, kCoord}, {20, 2, kCoord},
        {22, 2, kCoord}, {24, 2, kDim, 1}, {26, 2, kDim, 1}}},
      {"CopyPlane", nullptr, 63, 8, Rule::Exact, 0, 0,
       {{4, 4, kDrawable, 1}, {8, 4, kDrawable}, {12, 4, kGC}, {16, 2, kCoord}, {18, 2, kCoord}, {20, 2, kCoord},
        {22, 2, kCoord}, {24, 2, kDim, 1}, {26, 2, kDim, 1}, {28, 4, kPlane, 1}}},
      {"PolyPoint", nullptr, 64, 3, Rule::List, 4, 0, {Data(kEnum, 0, 1), {4, 4, kDrawable}, {8, 4, kGC}}},
      {"PolyLine", nullptr, 65, 3, Rule::List, 4, 0, {Data(kEnum, 0, 1), {4, 4, kDrawable}, {8, 4, kGC}}},
      {"PolySegment", nullptr, 66, 3, Rule::List, 8, 0, {{4, 4, kDrawable}, {8, 4, kGC}}},
      {"PolyRectangle", nullptr, 67, 3, Rule::List, 8, 0, {{4, 4, kDrawable}, {8, 4, kGC}}},
      {"PolyArc", nullptr, 68, 3, Rule::List, 12, 0, {{4, 4, kDrawable}, {8, 4, kGC}}},
      {"FillPoly", nullptr, 69, 4, Rule::List, 4, 0,
       {{4, 4, kDrawable}, {8, 4, kGC}, {12, 1, kEnum, 0, 2}, {13, 1, kEnum, 0, 1}}},
      {"PolyFillRectangle", nullptr, 70, 3, Rule::List, 8, 0, {{4, 4, kDrawable}, {8, 4, kGC}}},
      {"PolyFillArc", nullptr, 71, 3, Rule::List, 12, 0, {{4, 4, kDrawable}, {8, 4, kGC}}},
      {"PutImage", nullptr, 72, 6, Rule::Image, 0, 0,
       {Data(kEnum, 2, 2), {4, 4, kDrawable}, {8, 4, kGC}, {12, 2, kLenCount, 1}, {14, 2, kLenCount, 1},
        {16, 2, kCoord}, {18, 2, kCoord}, {20, 1, kAny}, {21, 1, kRootDepth}}},
      {"GetImage", nullptr, 73, 5, Rule::Exact, 0, 0,
       {Data(kEnum, 2, 2), {4, 4, kDrawable}, {8, 2, kCoord}, {10, 2, kCoord}, {12, 2, kDim, 1}, {14, 2, kDim, 1},
        {16, 4, kAny, 0xFFFFFFFF}}},
      {"PolyText8", nullptr, 74, 4, Rule::Loose, 0, 0,
       {{4, 4, kDrawable}, {8, 4, kGC}, {12, 2, kCoord}, {14, 2, kCoord}}},
      {"PolyText16", nullptr, 75, 4, Rule::Loose, 0, 0,
       {{4, 4, kDrawable}, {8, 4, kGC}, {12, 2, kCoord}, {14, 2, kCoord}}},
      {"ImageText8", nullptr, 76, 4, Rule::Counted, 1, 1,
       {Data(kLenCount), {4, 4, kDrawable}, {8, 4, kGC}, {12, 2, kCoord}, {14, 2, kCoord}}, "hi"},
      {"ImageText16", nullptr, 77, 4, Rule::Counted, 2, 1,
       {Data(kLenCount), {4, 4, kDrawable}, {8, 4, kGC}, {12, 2, kCoord}, {14, 2, kCoord}},
       std::string("\0h\0i", 4)},
      {"CreateColormap", nullptr, 78, 4, Rule::Exact, 0, 0,
       {Data(kEnum, 0, 1), {4, 4, kNewId}, {8, 4, kWindow}, {12, 4, kVisual}}},
      {"FreeColormap", nullptr, 79, 2, Rule::Exact, 0, 0, {{4, 4, kColormap}}},
      {"CopyColormapAndFree", nullptr, 80, 3, Rule::Exact, 0, 0, {{4, 4, kNewId}, {8, 4, kColormap}}},
      {"InstallColormap", nullptr, 81, 2, Rule::Exact, 0, 0, {{4, 4, kColormap}}},
      {"UninstallColormap", nullptr, 82, 2, Rule::Exact, 0, 0, {{4, 4, kColormap}}},
      {"ListInstalledColormaps", nullptr, 83, 2, Rule::Exact, 0, 0, {{4, 4, kWindow}}},
      {"AllocColor", nullptr, 84, 4, Rule::Exact, 0, 0,
       {{4, 4, kColormap}, {8, 2, kAny}, {10, 2, kAny}, {12, 2, kAny}}},
      {"AllocNamedColor", nullptr, 85, 3, Rule::Counted, 1, 8, {{4, 4, kColormap}, {8, 2, kLenCount}}, "red"},
      {"AllocColorCells", nullptr, 86, 3, Rule::Exact, 0, 0,
       {Data(kEnum, 0, 1), {4, 4, kColormap}, {8, 2, kCount, 1}, {10, 2, kCount}}},
      {"AllocColorPlanes", nullptr, 87, 4, Rule::Exact, 0, 0,
       {Data(kEnum, 0, 1), {4, 4, kColormap}, {8, 2, kCount, 1}, {10, 2, kCount}, {12, 2, kCount},
        {14, 2, kCount}}},
      {"FreeColors", nullptr, 88, 3, Rule::List, 4, 0, {{4, 4, kColormap}, {8, 4, kAny}}},
      {"StoreColors", nullptr, 89, 2, Rule::List, 12, 0, {{4, 4, kColormap}}},
      {"StoreNamedColor", nullptr, 90, 4, Rule::Counted, 1, 12,
       {Data(kAny, 7), {4, 4, kColormap}, {8, 4, kAny}, {12, 2, kLenCount}}, "red"},
      {"QueryColors", nullptr, 91, 2, Rule::List, 4, 0, {{4, 4, kColormap}}, {}, {0}},
      {"LookupColor", nullptr, 92, 3, Rule::Counted, 1, 8, {{4, 4, kColormap}, {8, 2, kLenCount}}, "red"},
      {"CreateCursor", nullptr, 93, 8, Rule::Exact, 0, 0,
       {{4, 4, kNewId}, {8, 4, kBitmap}, {12, 4, kBitmapOrNone}, {16, 2, kAny}, {18, 2, kAny}, {20, 2, kAny},
        {22, 2, kAny, 0xFFFF}, {24, 2, kAny, 0xFFFF}, {26, 2, kAny, 0xFFFF}, {28, 2, kCoord}, {30, 2, kCoord}}},
      {"CreateGlyphCursor", nullptr, 94, 8, Rule::Exact, 0, 0,
       {{4, 4, kNewId}, {8, 4, kFont}, {12, 4, kFontOrNone}, {16, 2, kAny}, {18, 2, kAny}, {20, 2, kAny},
        {22, 2, kAny}, {24, 2, kAny}, {26, 2, kAny, 0xFFFF}, {28, 2, kAny, 0xFFFF}, {30, 2, kAny, 0xFFFF}}},
      {"FreeCursor", nullptr, 95, 2, Rule::Exact, 0, 0, {{4, 4, kCursor}}},
      {"RecolorCursor", nullptr, 96, 5, Rule::Exact, 0, 0,
       {{4, 4, kCursor}, {8, 2, kAny}, {10, 2, kAny}, {12, 2, kAny}, {14, 2, kAny}, {16, 2, kAny}, {18, 2, kAny}}},
      {"QueryBestSize", nullptr, 97, 3, Rule::Exact, 0, 0,
       {Data(kEnum, 0, 2), {4, 4, kDrawable}, {8, 2, kDim, 8}, {10, 2, kDim, 8}}},
      {"QueryExtension", nullptr, 98, 2, Rule::Counted, 1, 4, {{4, 2, kLenCount}}, "SHAPE"},
      {"ListExtensions", nullptr, 99, 1, Rule::Exact},
      {"ChangeKeyboardMapping", nullptr, 100, 2, Rule::Counted, 4, 1,
       {Data(kLenCount), {4, 1, kMinKeycode}, {5, 1, kAny, 1}}, std::string(4, '\0')},
      {"GetKeyboardMapping", nullptr, 101, 2, Rule::Exact, 0, 0, {{4, 1, kMinKeycode}, {5, 1, kCount, 1}}},
      {"ChangeKeyboardControl", nullptr, 102, 2, Rule::Masked, 0, 4, {{4, 4, kMask, 0, 0xFF}}},
      {"GetKeyboardControl", nullptr, 103, 1, Rule::Exact},
      {"Bell", nullptr, 104, 1, Rule::Exact, 0, 0, {Data(kAny)}},
      {"ChangePointerControl", nullptr, 105, 3, Rule::Exact, 0, 0,
       {{4, 2, kAny, 1}, {6, 2, kAny, 1}, {8, 2, kAny}, {10, 1, kEnum, 0, 1}, {11, 1, kEnum, 0, 1}}},
      {"GetPointerControl", nullptr, 106, 1, Rule::Exact},
      {"SetScreenSaver", nullptr, 107, 3, Rule::Exact, 0, 0,
       {{4, 2, kAny, 600}, {6, 2, kAny, 600}, {8, 1, kEnum, 2, 2}, {9, 1, kEnum, 2, 2}}},
      {"GetScreenSaver", nullptr, 108, 1, Rule::Exact},
      // Removing a host that is not listed changes nothing.
      {"ChangeHosts", nullptr, 109, 2, Rule::Counted, 1, 6, {Data(kEnum, 1, 1), {4, 1, kAny}, {6, 2, kLenCount}},
       std::string("\x7f\x00\x00\x02", 4)},
      {"ListHosts", nullptr, 110, 1, Rule::Exact},
      {"SetAccessControl", nullptr, 111, 1, Rule::Exact, 0, 0, {Data(kEnum, 1, 1)}},
      {"SetCloseDownMode", nullptr, 112, 1, Rule::Exact, 0, 0, {Data(kEnum, 0, 2)}},
      {"KillClient", nullptr, 113, 2, Rule::Exact, 0, 0, {{4, 4, kVictim}}},
      {"RotateProperties", nullptr, 114, 3, Rule::Counted, 4, 8, {{4, 4, kWindow}, {8, 2, kLenCount}, {10, 2, kAny, 1}},
       {}, {kWmName}},
      {"ForceScreenSaver", nullptr, 115, 1, Rule::Exact, 0, 0, {Data(kEnum, 0, 1)}},
      {"SetPointerMapping", nullptr, 116, 1, Rule::Counted, 1, 1, {Data(kLenCount)}, "\x01\x02\x03"},
      {"GetPointerMapping", nullptr, 117, 1, Rule::Exact},
      {"SetModifierMapping", nullptr, 118, 1, Rule::Counted, 8, 1, {Data(kLenCount)}, std::string(8, '\0')},
      {"GetModifierMapping", nullptr, 119, 1, Rule::Exact},
      {"NoOperation", nullptr, 127, 1, Rule::Loose},

      {"ShapeQueryVersion", "SHAPE", 0, 1, Rule::Exact},
      {"ShapeRectangles", "SHAPE", 1, 4, Rule::List, 8, 0,
       {{4, 1, kEnum, 0, 4}, {5, 1, kEnum, 0, 1}, {6, 1, kEnum, 0, 3}, {8, 4, kWindow}, {12, 2, kCoord},
        {14, 2, kCoord}}},
      {"ShapeMask", "SHAPE", 2, 5, Rule::Exact, 0, 0,
       {{4, 1, kEnum, 0, 4}, {5, 1, kEnum, 0, 1}, {8, 4, kWindow}, {12, 2, kCoord}, {14, 2, kCoord},
        {16, 4, kBitmapOrNone}}},
      {"ShapeCombine", "SHAPE", 3, 5, Rule::Exact, 0, 0,
       {{4, 1, kEnum, 0, 4}, {5, 1, kEnum, 0, 1}, {6, 1, kEnum, 0, 1}, {8, 4, kWindow}, {12, 2, kCoord},
        {14, 2, kCoord}, {16, 4, kWindow}}},
      {"ShapeOffset", "SHAPE", 4, 4, Rule::Exact, 0, 0,
       {{4, 1, kEnum, 0, 1}, {8, 4, kWindow}, {12, 2, kCoord}, {14, 2, kCoord}}},
      {"ShapeQueryExtents", "SHAPE", 5, 2, Rule::Exact, 0, 0, {{4, 4, kWindow}}},
      {"ShapeSelectInput", "SHAPE", 6, 3, Rule::Exact, 0, 0, {{4, 4, kWindow}, {8, 1, kEnum, 1, 1}}},
      {"ShapeInputSelected", "SHAPE", 7, 2, Rule::Exact, 0, 0, {{4, 4, kWindow}}},
      {"ShapeGetRectangles", "SHAPE", 8, 3, Rule::Exact, 0, 0, {{4, 4, kWindow}, {8, 1, kEnum, 0, 1}}},
      {"BigReqEnable", "BIG-REQUESTS", 0, 1, Rule::Exact},
      {"XCMiscGetVersion", "XC-MISC", 0, 2, Rule::Exact, 0, 0, {{4, 2, kAny, 1}, {6, 2, kAny, 1}}},
      {"XCMiscGetXIDRange", "XC-MISC", 1, 1, Rule::Exact},
      {"XCMiscGetXIDList", "XC-MISC", 2, 2, Rule::Exact, 0, 0, {{4, 4, kCount, 4}}},
      {"SundrySetBugMode", "MIT-SUNDRY-NONSTANDARD", 0, 2, Rule::Exact, 0, 0, {{4, 1, kEnum, 0, 1}}},
      {"SundryGetBugMode", "MIT-SUNDRY-NONSTANDARD", 1, 1, Rule::Exact},
      {"XTestGetVersion", "XTEST", 0, 2, Rule::Exact, 0, 0, {{4, 1, kAny, 2}, {6, 2, kAny, 2}}},
      {"XTestCompareCursor", "XTEST", 1, 3, Rule::Exact, 0, 0, {{4, 4, kWindow}, {8, 4, kCursorOrNone}}},
      {"XTestFakeInput", "XTEST", 2, 9, Rule::Exact, 0, 0,
       {{4, 1, kDeviceEvent, 6}, {5, 1, kAny}, {8, 4, kDelay}, {12, 4, kWindowOrNone}, {24, 2, kCoord}, {26, 2, kCoord}}},
      {"XTestGrabControl", "XTEST", 3, 2, Rule::Exact, 0, 0, {{4, 1, kEnum, 0, 1}}},
      {"ResumeQueryVersion", "ORV(C)1996-TavrinResumeExtension", 0, 1, Rule::Exact},
      {"ResumeSetZone", "ORV(C)1996-TavrinResumeExtension", 1, 3, Rule::Loose, 0, 0, {{4, 4, kAny}, {8, 4, kAny}}},
      {"ResumeSetState", "ORV(C)1996-TavrinResumeExtension", 2, 4, Rule::Loose, 0, 0,
       {{4, 1, kAny}, {8, 4, kAny}, {12, 4, kAny}}},
  };
  return t;
}

// How many minor opcodes of a known extension there are.
int KnownMinors(const std::string& ext) {
  int n = 0;
  for (const Entry& e : Table())
    if (e.ext && ext == e.ext) n = std::max(n, e.op + 1);
  return n;
}

// ---- the connection set-up's facts ----

struct ScreenFacts {
  uint32_t root = 0, colormap = 0, visual = 0;
  uint8_t depth = 0, minKeycode = 8;
  uint16_t width = 0, height = 0;
  std::map<int, std::pair<int, int>> formats;  // depth -> bits per pixel, scanline pad
};

ScreenFacts FactsOf(const RawX& x) {
  ScreenFacts f;
  const Bytes& s = x.setup();
  if (s.size() < 32) return f;
  f.minKeycode = s[26];
  uint32_t vlen = x.Get16(s.data() + 16);
  size_t off = 32 + ((vlen + 3) & ~3u);
  for (int i = 0; i < s[21] && off + 8 <= s.size(); ++i, off += 8) f.formats[s[off]] = {s[off + 1], s[off + 2]};
  if (off + 40 > s.size()) return f;
  f.root = x.Get32(s.data() + off);
  f.colormap = x.Get32(s.data() + off + 4);
  f.width = x.Get16(s.data() + off + 20);
  f.height = x.Get16(s.data() + off + 22);
  f.visual = x.Get32(s.data() + off + 32);
  f.depth = s[off + 38];
  return f;
}

// ---- a client that keeps count of its requests and judges the answers ----

// What a request may get back: with `any`, every answer but a dropped
// connection; otherwise one of `accept` (0: a reply or nothing at all).
struct Expect {
  std::string what;
  bool any = true;
  std::vector<int> accept = {};
  int valueFor = -1;  // the error whose bad value must be `value`
  uint32_t value = 0;
};

struct Sent {
  uint16_t seq;
  int major, minor;  // minor -1: not checked
  Expect expect;
  int answer = 0;  // error code, or 0
  uint32_t badValue = 0;
  int errMajor = 0, errMinor = 0;
};

class Client {
 public:
  Client(int display, char order) : x(display, order) {}
  RawX x;
  uint64_t seq = 0;
  std::vector<Sent> sent;
  std::vector<std::string> faults;
  std::map<int, int> stats;

  void Send(const Bytes& req, int major, int minor, Expect e = {}) {
    ++seq;
    sent.push_back({static_cast<uint16_t>(seq), major, minor, std::move(e)});
    x.Send(req);
  }

  // Sends GetInputFocus and reads everything up to its answer; then every
  // request sent since the last sync is judged (and handed to `answers`).
  // False when the connection is gone or the server stopped answering.
  bool Sync(const std::string& where, std::vector<Sent>* answers = nullptr, int timeoutMs = 20000) {
    std::map<uint16_t, size_t> bySeq;
    for (size_t i = 0; i < sent.size(); ++i) bySeq[sent[i].seq] = i;
    uint16_t syncSeq = static_cast<uint16_t>(++seq);
    uint16_t lastAnswered = static_cast<uint16_t>(sent.empty() ? syncSeq : sent.front().seq - 1);
    bool ok = x.Send(x.Request(43, 0, {}));
    Bytes p;
    while (ok) {
      if (!x.Read(p, timeoutMs)) {
        ok = false;
        break;
      }
      if (p[0] > 1) continue;  // an event
      uint16_t s = x.Get16(p.data() + 2);
      lastAnswered = s;
      if (s == syncSeq) break;
      auto it = bySeq.find(s);
      if (it == bySeq.end() || p[0] != 0) continue;
      Sent& r = sent[it->second];
      r.answer = p[1];
      r.badValue = x.Get32(p.data() + 4);
      r.errMinor = x.Get16(p.data() + 8);
      r.errMajor = p[10];
    }
    if (!ok) {
      // Name the requests after the last one answered: one of them stopped
      // the server.
      std::string after;
      for (const Sent& r : sent)
        if (static_cast<int16_t>(r.seq - lastAnswered) > 0 && !r.expect.what.empty())
          after += (after.empty() ? "" : "; ") + r.expect.what;
      faults.push_back(where + ": no answer to the round trip: connection closed or server hung" +
                       (after.empty() ? std::string() : " (among: " + after + ")"));
      sent.clear();
      x.Close();
      return false;
    }
    for (const Sent& r : sent) Judge(r, where);
    if (getenv("XT_HOSTILE_STATS"))
      for (const Sent& r : sent) stats[r.major * 1000 + r.answer]++;
    if (answers) *answers = sent;
    sent.clear();
    x.events.clear();
    return true;
  }

 private:
  void Judge(const Sent& r, const std::string& where) {
    const Expect& e = r.expect;
    if (r.answer && (r.errMajor != r.major || (r.minor >= 0 && r.errMinor != r.minor))) {
      faults.push_back(where + " " + e.what + ": error " + std::to_string(r.answer) + " names request " +
                       std::to_string(r.errMajor) + "." + std::to_string(r.errMinor) + ", not " +
                       std::to_string(r.major) + "." + std::to_string(r.minor));
    }
    if (e.any) return;
    bool ok = false;
    for (int a : e.accept) ok = ok || a == r.answer;
    if (!ok) {
      std::string want;
      for (int a : e.accept) want += (want.empty() ? "" : " or ") + std::to_string(a);
      faults.push_back(where + " " + e.what + ": answered " + std::to_string(r.answer) + ", expected " + want);
      return;
    }
    if (e.valueFor > 0 && r.answer == e.valueFor && r.badValue != e.value) {
      char buf[80];
      std::snprintf(buf, sizeof buf, ": bad value 0x%x in the error, expected 0x%x", r.badValue, e.value);
      faults.push_back(where + " " + e.what + buf);
    }
  }
};

// ---- clients whose input the server holds, and alarm storms ----

Bytes Words(const RawX& x, std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words) x.Put32(b, w);
  return b;
}

Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes operator+(Bytes a, const Bytes& b) { return a += b; }

// ChangeProperty (Replace) of an 8-bit STRING.
Bytes SetStringProperty(const RawX& x, uint32_t window, uint32_t property, const std::string& value) {
  Bytes b = Words(x, {window, property, 31}) + Bytes{8, 0, 0, 0} + Words(x, {static_cast<uint32_t>(value.size())});
  b.insert(b.end(), value.begin(), value.end());
  return x.Request(18, 0, b);
}

// An extension's major opcode, 0 when the server does not have it.
uint8_t ExtensionMajor(RawX& x, const std::string& name) {
  Bytes b;
  x.Put16(b, static_cast<uint16_t>(name.size()));
  x.Put16(b, 0);
  b.insert(b.end(), name.begin(), name.end());
  Bytes p;
  if (!x.Send(x.Request(98, 0, b)) || !x.ReadReplyOrError(p) || p[0] != 1 || !p[8]) return 0;
  return p[9];
}

// The SERVERTIME counter, from ListSystemCounters; 0 when it is not listed.
uint32_t ServerTimeCounter(RawX& x, uint8_t sync) {
  Bytes p;
  if (!x.Send(x.Request(sync, 1, {})) || !x.ReadReplyOrError(p) || p[0] != 1) return 0;
  for (size_t off = 32, i = 0; i < x.Get32(p.data() + 8) && off + 14 <= p.size(); ++i) {
    size_t n = x.Get16(p.data() + off + 12);
    if (std::string(reinterpret_cast<const char*>(p.data() + off + 14), std::min(n, p.size() - off - 14)) ==
        "SERVERTIME")
      return x.Get32(p.data() + off);
    off += (14 + n + 3) & ~size_t{3};
  }
  return 0;
}

Bytes CreateWindowRequest(const RawX& x, uint32_t id, uint32_t parent) {
  Bytes b = Words(x, {id, parent});
  for (uint16_t v : {10, 10, 20, 20, 0, 1}) x.Put16(b, v);  // x, y, width, height, border, InputOutput
  b += Words(x, {0, 0});                                     // the parent's visual, no values
  return x.Request(1, 0, b);
}

// What holds a client's input: an Await on a counter of its own that
// nobody moves, a FakeInput delay, or another client's server grab, which
// shuts it out (its requests wait for the grab's end, and run then).
enum class Hold : uint8_t { Await, Delay, ShutOut };

Bytes HoldRequests(const RawX& x, Hold h, uint8_t sync, uint8_t xtest, uint32_t counter, uint32_t delayMs) {
  switch (h) {
    case Hold::Await: {
      Bytes b = x.Request(sync, 2, Words(x, {counter, 0, 0}));  // CreateCounter at 0
      // Await: the counter at or past 10, absolutely.
      return b += x.Request(sync, 7, Words(x, {counter, 0, 0, 10, 2, 0, 0}));
    }
    case Hold::Delay: {
      Bytes e = {6, 0, 0, 0};  // MotionNotify, absolute, to (5, 5) on the root
      e += Words(x, {delayMs, 0, 0, 0});
      x.Put16(e, 5);
      x.Put16(e, 5);
      e.resize(32, 0);
      return x.Request(xtest, 2, e);
    }
    case Hold::ShutOut: break;
  }
  return {};
}

// A client whose triggers fire every millisecond: `count` alarms on
// SERVERTIME, each due again `delta` ms after it fired.
Bytes AlarmStorm(const RawX& x, uint8_t sync, uint32_t serverTime, int count, uint32_t firstId, uint32_t delta = 1,
                 uint32_t testType = 2) {
  Bytes all;
  for (int i = 0; i < count; ++i) {
    // Counter, value type relative, value, test type, delta.
    Bytes b = Words(x, {firstId + static_cast<uint32_t>(i), 0x1F, serverTime, 1, 0, delta, testType, 0, delta});
    all += x.Request(sync, 8, b);
  }
  return all;
}

// Whether a window is gone (GetWindowAttributes answers BadWindow) within
// the time given.
bool WindowGoneWithin(RawX& watcher, uint32_t window, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    Bytes p;
    if (!watcher.Send(watcher.Request(3, 0, Words(watcher, {window}))) || !watcher.ReadReplyOrError(p, timeoutMs))
      return false;
    if (p[0] == 0 && p[1] == BadWindow) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Reads and drops whatever the server sends a connection until stopped.
class Drain {
 public:
  explicit Drain(int fd) : thread_([this, fd] {
    char buf[1 << 16];
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      bytes_ += static_cast<uint64_t>(n);
    }
  }) {}
  ~Drain() { Stop(); }
  uint64_t Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytes_{0};
  std::thread thread_;
};

// ---- the generator ----

// The resources a set of requests refers to: live ones of each type, and
// ones already freed.
struct Ids {
  uint32_t win = 0, inputOnly = 0, pix = 0, bitmap = 0, gc = 0, font = 0, cursor = 0;
  uint32_t freedWin = 0, freedPix = 0, freedGC = 0;
};

// A hostile value for a field: what the server must answer to it (empty:
// anything but a dropped connection), and whether the error's bad value
// must be the value itself.
struct Wrong {
  uint32_t value;
  std::vector<int> errors;
  bool checkValue;
  const char* what;
};

class Fuzzer {
 public:
  Fuzzer(Client& hostile, Client& healthy, uint32_t seed) : h_(hostile), ok_(healthy), rng_(seed) {
    facts_ = FactsOf(h_.x);
    nextId_ = h_.x.idBase() + 1;
    okNext_ = ok_.x.idBase() + 1;
  }

  std::vector<std::string> Faults() const {
    std::vector<std::string> all = h_.faults;
    all.insert(all.end(), ok_.faults.begin(), ok_.faults.end());
    return all;
  }
  bool Broken() const { return !h_.x.connected() || !ok_.x.connected() || Faults().size() > 200; }
  int requests() const { return requests_; }
  int heldCloses() const { return heldCloses_; }
  int stormAlarms() const { return stormAlarms_; }

  // ---- encoding ----

  // Fields are in the hostile client's byte order unless another client's
  // is named.
  void Place(Bytes& b, size_t off, int size, uint32_t v, const Client* c = nullptr) const {
    if (off + static_cast<size_t>(size) > b.size()) return;
    bool big = (c ? c : &h_)->x.big();
    for (int i = 0; i < size; ++i) {
      int shift = big ? 8 * (size - 1 - i) : 8 * i;
      b[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> shift);
    }
  }

  uint32_t Get(const Bytes& b, size_t off, int size) const {
    uint32_t v = 0;
    for (int i = 0; i < size && off + static_cast<size_t>(i) < b.size(); ++i) {
      int shift = h_.x.big() ? 8 * (size - 1 - i) : 8 * i;
      v |= uint32_t{b[off + static_cast<size_t>(i)]} << shift;
    }
    return v;
  }

  // The first `words` words of a request (zero-extended when it is
  // shorter) with its length field saying so; in the big-request form the
  // 16-bit length is 0 and a 32-bit `bigWords` follows the header.
  Bytes Frame(Bytes body, uint64_t words, bool bigForm = false, uint32_t bigWords = 0,
              const Client* c = nullptr) const {
    // Past what 16 bits can say a request must take the big form, or be
    // cut: the stream would otherwise carry bytes no request accounts for.
    if (!bigForm && words > 0xFFFF) {
      if (bigOn_) return Frame(std::move(body), words, true, static_cast<uint32_t>(words + 1), c);
      words = 0xFFFF;
    }
    body.resize(static_cast<size_t>(words * 4), 0);
    if (!bigForm) {
      if (body.size() >= 4) Place(body, 2, 2, static_cast<uint32_t>(words), c);
      return body;
    }
    Bytes out(body.begin(), body.begin() + 4);
    out[2] = out[3] = 0;
    out.resize(8, 0);
    Place(out, 4, 4, bigWords);
    out.insert(out.end(), body.begin() + 4, body.end());
    return out;
  }

  // A request whose 16-bit length is 0 and nothing else.
  static Bytes HeaderOnly(const Bytes& body) { return {body[0], body[1], 0, 0}; }

  // ---- resources ----

  uint32_t NewId() { return nextId_++; }

  // IDs the random requests asked to create: some exist, some were
  // refused, some were created and freed again; all are fair game.
  std::vector<uint32_t> pool_;
  uint32_t PoolId() { return pool_.empty() ? 0 : pool_[rng_() % pool_.size()]; }

  void Req(Client& c, uint8_t op, uint8_t data, std::initializer_list<std::pair<int, uint32_t>> words32,
           std::initializer_list<std::pair<int, uint32_t>> words16, size_t bytes, const char* text = nullptr,
           size_t textOff = 0) {
    Bytes b(bytes, 0);
    b[0] = op;
    b[1] = data;
    for (auto [off, v] : words32) Place(b, static_cast<size_t>(off), 4, v, &c);
    for (auto [off, v] : words16) Place(b, static_cast<size_t>(off), 2, v, &c);
    if (text) std::memcpy(b.data() + textOff, text, std::strlen(text));
    b.resize((b.size() + 3) & ~size_t{3}, 0);
    c.Send(Frame(b, b.size() / 4, false, 0, &c), op, -1);
  }

  void CreateWindow(Client& c, uint32_t id, uint32_t parent, int cls, int size) {
    Req(c, 1, 0, {{4, id}, {8, parent}}, {{16, size}, {18, size}, {22, cls}}, 32);
  }
  void CreatePixmap(Client& c, uint32_t id, uint32_t drawable, int depth) {
    Req(c, 53, static_cast<uint8_t>(depth), {{4, id}, {8, drawable}}, {{12, 8}, {14, 8}}, 16);
  }
  void CreateGC(Client& c, uint32_t id, uint32_t drawable) { Req(c, 55, 0, {{4, id}, {8, drawable}}, {}, 16); }
  void Free(Client& c, uint8_t op, uint32_t id) { Req(c, op, 0, {{4, id}}, {}, 8); }

  Ids MakeSet() {
    Ids s;
    s.win = NewId();
    CreateWindow(h_, s.win, facts_.root, 1, 10);
    Free(h_, 8, s.win);  // MapWindow: GetImage wants it viewable
    {
      Bytes b(32, 0);
      b[0] = 18;
      Place(b, 4, 4, s.win);
      Place(b, 8, 4, kWmName);
      Place(b, 12, 4, kString);
      b[16] = 8;
      Place(b, 20, 4, 7);
      std::memcpy(b.data() + 24, "hostile", 7);
      h_.Send(Frame(b, 8), 18, -1);
    }
    s.inputOnly = NewId();
    CreateWindow(h_, s.inputOnly, s.win, 2, 5);
    s.pix = NewId();
    CreatePixmap(h_, s.pix, s.win, facts_.depth);
    s.bitmap = NewId();
    CreatePixmap(h_, s.bitmap, s.win, 1);
    s.gc = NewId();
    CreateGC(h_, s.gc, s.win);
    s.font = NewId();
    Req(h_, 45, 0, {{4, s.font}}, {{8, 5}}, 17, "fixed", 12);
    s.cursor = NewId();
    Req(h_, 93, 0, {{4, s.cursor}, {8, s.bitmap}}, {}, 32);
    s.freedWin = NewId();
    CreateWindow(h_, s.freedWin, s.win, 1, 4);
    Free(h_, 4, s.freedWin);
    s.freedPix = NewId();
    CreatePixmap(h_, s.freedPix, s.win, facts_.depth);
    Free(h_, 54, s.freedPix);
    s.freedGC = NewId();
    CreateGC(h_, s.freedGC, s.win);
    Free(h_, 60, s.freedGC);
    return s;
  }

  void DropSet(const Ids& s) {
    Free(h_, 4, s.win);
    Free(h_, 54, s.pix);
    Free(h_, 54, s.bitmap);
    Free(h_, 60, s.gc);
    Free(h_, 46, s.font);
    Free(h_, 95, s.cursor);
  }

  // The healthy client's resources stand for "another client's ID".
  void MakeHealthySet() {
    other_.win = okNext_++;
    CreateWindow(ok_, other_.win, facts_.root, 1, 10);
    other_.pix = okNext_++;
    CreatePixmap(ok_, other_.pix, other_.win, facts_.depth);
    other_.gc = okNext_++;
    CreateGC(ok_, other_.gc, other_.win);
    ok_.Sync("the healthy client's set-up");
  }

  // ---- the well-formed request of an entry ----

  uint32_t ValidValue(const Field& f, const Ids& s) {
    switch (f.kind) {
      case kNewId: return NewId();
      case kWindow: return f.valid == 1 ? facts_.root : s.win;
      case kWindowOrNone: return f.valid == 1 ? s.win : 0;
      case kDestination: return s.win;
      case kDrawable: return f.valid == 1 ? s.bitmap : s.win;
      case kPixmap: return s.pix;
      case kBitmap:
      case kBitmapOrNone: return s.bitmap;
      case kGC: return s.gc;
      case kColormap: return facts_.colormap;
      case kFont:
      case kFontable: return s.font;
      case kCursor: return s.cursor;
      case kFontOrNone:
      case kCursorOrNone:
      case kVictim: return 0;
      case kVisual: return facts_.visual;
      case kMinKeycode: return facts_.minKeycode;
      case kRootDepth: return facts_.depth;
      default: return f.valid;
    }
  }

  uint64_t ImageBytes(const Bytes& b) const {
    uint64_t w = Get(b, 12, 2), h = Get(b, 14, 2);
    int format = b[1], left = b[20], depth = b[21];
    uint64_t bpl;
    if (format == 2) {
      auto it = facts_.formats.find(depth);
      uint64_t bpp = it == facts_.formats.end() ? 32 : static_cast<uint64_t>(it->second.first);
      uint64_t pad = it == facts_.formats.end() ? 32 : static_cast<uint64_t>(it->second.second);
      bpl = (w * bpp + pad - 1) / pad * pad / 8;
    } else {
      bpl = ((w + static_cast<uint64_t>(left) + 15) / 8) & ~uint64_t{1};
      if (format == 1) bpl *= static_cast<uint64_t>(depth);
    }
    return bpl * h;
  }

  // The request with every field well-formed; its length in words is the
  // body's size over four.
  Bytes Build(const Entry& e, const Ids& s, uint8_t major) {
    Bytes b(e.words * 4u, 0);
    b[0] = major;
    if (e.ext) b[1] = e.op;
    for (const Field& f : e.fields) Place(b, f.off, f.size, ValidValue(f, s));
    Bytes tail(e.tail.begin(), e.tail.end());
    for (uint32_t v : e.tail32) {
      Bytes w(4);
      Place(w, 0, 4, v);
      tail.insert(tail.end(), w.begin(), w.end());
    }
    if (e.rule == Rule::Counted)
      for (const Field& f : e.fields)
        if (f.off == e.ref) Place(b, f.off, f.size, static_cast<uint32_t>(tail.size() / e.unit));
    if (e.rule == Rule::Image) tail.assign(static_cast<size_t>(ImageBytes(b)), 0);
    b.insert(b.end(), tail.begin(), tail.end());
    b.resize((b.size() + 3) & ~size_t{3}, 0);
    return Frame(b, b.size() / 4);
  }

  // Whether a list request cut to `words` words still holds whole items.
  static bool ShortenedStillWellFormed(const Entry& e, uint64_t words) {
    return (e.rule == Rule::List || e.rule == Rule::Loose) && words >= e.words &&
           (e.rule == Rule::Loose || ((words - e.words) * 4) % e.unit == 0);
  }

  // Whether `extra` zero words after a well-formed request still make one.
  static bool Extendable(const Entry& e, uint64_t extra) {
    if (e.rule == Rule::Loose) return true;
    if (e.rule == Rule::List) return (extra * 4) % e.unit == 0;
    return false;
  }

  // ---- hostile values of a field ----

  static uint32_t UnusedClientId() { return (126u << 22) | 0x123; }

  std::vector<Wrong> WrongValues(const Field& f, const Ids& s) const {
    const uint32_t nobody = UnusedClientId();
    auto top = [&] { return f.size == 1 ? 0xFFu : f.size == 2 ? 0xFFFFu : 0xFFFFFFFFu; };
    std::vector<Wrong> w;
    switch (f.kind) {
      case kNewId:
        return {{s.win, {BadIDChoice}, true, "an ID in use"},
                {other_.win, {BadIDChoice}, true, "another client's ID"},
                {0, {BadIDChoice}, true, "ID 0"},
                {h_.x.idBase() | 0xE0000000u, {BadIDChoice}, true, "an ID with its top bits set"},
                {nobody, {BadIDChoice}, true, "an ID of no client"}};
      case kWindow:
      case kWindowOrNone:
      case kDestination:
        w = {{s.gc, {BadWindow}, true, "a GC as window"},
             {s.pix, {BadWindow}, true, "a pixmap as window"},
             {s.freedWin, {BadWindow}, true, "a freed window"},
             {nobody, {BadWindow}, true, "a window of no client"},
             {0xFFFFFFFF, {BadWindow}, true, "window ~0"},
             {other_.win, {}, false, "another client's window"},
             {s.inputOnly, {}, false, "an InputOnly window"}};
        if (f.kind == kWindow) w.push_back({0, {BadWindow}, true, "window None"});
        return w;
      case kDrawable:
        return {{s.gc, {BadDrawable}, true, "a GC as drawable"},
                {s.freedWin, {BadDrawable}, true, "a freed window as drawable"},
                {s.freedPix, {BadDrawable}, true, "a freed pixmap as drawable"},
                {0, {BadDrawable}, true, "drawable None"},
                {0xFFFFFFFF, {BadDrawable}, true, "drawable ~0"},
                {s.inputOnly, {}, false, "an InputOnly window as drawable"},
                {s.pix, {}, false, "a pixmap"},
                {s.bitmap, {}, false, "a bitmap"},
                {facts_.root, {}, false, "the root window"},
                {other_.pix, {}, false, "another client's pixmap"}};
      case kPixmap:
      case kBitmap:
      case kBitmapOrNone:
        w = {{s.win, {BadPixmap}, true, "a window as pixmap"},
             {s.gc, {BadPixmap}, true, "a GC as pixmap"},
             {s.freedPix, {BadPixmap}, true, "a freed pixmap"},
             {0xFFFFFFFF, {BadPixmap}, true, "pixmap ~0"}};
        if (f.kind != kPixmap) w.push_back({s.pix, {BadMatch}, false, "a pixmap of the wrong depth"});
        if (f.kind != kBitmapOrNone) w.push_back({0, {BadPixmap}, true, "pixmap None"});
        return w;
      case kGC:
        return {{s.win, {BadGC}, true, "a window as GC"},
                {s.freedGC, {BadGC}, true, "a freed GC"},
                {0, {BadGC}, true, "GC None"},
                {0xFFFFFFFF, {BadGC}, true, "GC ~0"},
                {other_.gc, {}, false, "another client's GC"}};
      case kAtom:
      case kAtomOrNone:
        w = {{0xFFFFFFFF, {BadAtom}, true, "atom ~0"}, {0x00FFFFFF, {BadAtom}, true, "an atom never interned"}};
        if (f.kind == kAtom) w.push_back({0, {BadAtom}, true, "atom None"});
        return w;
      case kColormap:
        return {{s.win, {BadColor}, true, "a window as colormap"},
                {0, {BadColor}, true, "colormap None"},
                {0xFFFFFFFF, {BadColor}, true, "colormap ~0"}};
      case kFont:
      case kFontOrNone:
      case kFontable:
        w = {{s.win, {BadFont}, true, "a window as font"}, {0xFFFFFFFF, {BadFont}, true, "font ~0"}};
        if (f.kind != kFontOrNone) w.push_back({0, {BadFont}, true, "font None"});
        return w;
      case kCursor:
      case kCursorOrNone:
        w = {{s.win, {BadCursor}, true, "a window as cursor"}, {0xFFFFFFFF, {BadCursor}, true, "cursor ~0"}};
        if (f.kind == kCursor) w.push_back({0, {BadCursor}, true, "cursor None"});
        return w;
      case kVisual: return {{0xFFFFFFFF, {BadMatch, BadValue}, false, "visual ~0"}};
      case kEnum:
        w = {{top(), {BadValue}, true, "an enumeration's largest value"}};
        if (f.max + 1 < top()) w.push_back({f.max + 1, {BadValue}, true, "an enumeration's next value"});
        return w;
      case kLenCount:
        w = {{top(), {BadLength}, false, "a count of ~0"}, {top() / 2 + 1, {BadLength}, false, "a count of half the range"}};
        if (f.size == 4) {
          w.push_back({0x40000000, {BadLength}, false, "a count whose bytes overflow 32 bits"});
          w.push_back({0x3FFFFFFF, {BadLength}, false, "a count just short of overflowing"});
          w.push_back({0x20000001, {BadLength}, false, "a count that overflows times eight"});
        }
        return w;
      case kCount: return {{top(), {}, false, "a count of ~0"}, {top() / 2 + 1, {}, false, "a count of half the range"}};
      case kOffset:
        return {{0xFFFFFFFF, {}, false, "offset ~0"},
                {0xFFFFFFFC, {}, false, "offset 2^32-4"},
                {0x40000000, {}, false, "offset 2^30"},
                {0x3FFFFFFF, {}, false, "offset 2^30-1"}};
      case kCoord:
      case kDim: return {{0x7FFF, {}, false, "32767"}, {0x8000, {}, false, "-32768"}, {0xFFFF, {}, false, "65535"}};
      case kMask: return {};  // MaskCases tries its bits
      case kVictim:
        return {{s.freedWin, {BadValue}, true, "a freed resource"},
                {facts_.root, {BadValue}, true, "the server's root window"},
                {nobody, {BadValue}, true, "a resource of no client"}};
      case kPlane:
        return {{0, {BadValue}, true, "plane 0"},
                {3, {BadValue}, true, "two planes"},
                {0x80000000, {BadValue}, true, "a plane beyond the depth"}};
      case kTime: return {{0xFFFFFFFF, {}, false, "a time in the future"}, {1, {}, false, "a time long past"}};
      case kMinKeycode: return {{0, {}, false, "keycode 0"}, {0xFF, {}, false, "keycode 255"}};
      case kRootDepth: return {{0, {}, false, "depth 0"}, {33, {}, false, "depth 33"}, {0xFF, {}, false, "depth 255"}};
      case kDelay: return {{2, {}, false, "a delay of 2 ms"}, {10001, {BadValue}, true, "a delay past ten seconds"}};
      case kDeviceEvent:
        // The send-event bit makes none of them a device event.
        w = {{1, {BadValue}, true, "event type 1"}, {7, {BadValue}, true, "event type 7"}};
        for (uint32_t t = 2; t <= 6; ++t) w.push_back({0x80 | t, {BadValue}, true, "a device event with the send-event bit"});
        return w;
      case kAny: return {{top(), {}, false, "all ones"}, {top() / 2 + 1, {}, false, "the top bit"}};
    }
    return w;
  }

  // A random value for a field: mostly well-formed or one of its hostile
  // values, sometimes plain noise.
  uint32_t RandomValue(const Field& f, const Ids& s) {
    int roll = static_cast<int>(rng_() % 100);
    if (roll < 55) {
      uint32_t v = ValidValue(f, s);
      if (f.kind == kNewId) pool_.push_back(v);
      if ((f.kind == kAtom || f.kind == kAtomOrNone) && rng_() % 2) v = 1 + static_cast<uint32_t>(rng_() % 68);
      return v;
    }
    if (roll < 65) {
      switch (f.kind) {
        case kWindow:
        case kWindowOrNone:
        case kDestination:
        case kDrawable:
        case kPixmap:
        case kBitmap:
        case kBitmapOrNone:
        case kGC:
        case kFont:
        case kFontable:
        case kCursor:
        case kCursorOrNone:
        case kColormap: return PoolId();
        default: break;
      }
    }
    if (roll < 85) {
      std::vector<Wrong> w = WrongValues(f, s);
      if (!w.empty()) return w[rng_() % w.size()].value;
    }
    uint32_t v = static_cast<uint32_t>(rng_());
    if (f.kind == kVictim) v = (v & 0x1FFFFF) | (120u << 22);  // never a live client's
    if (f.kind == kDelay) v %= 3;  // a client that asks to wait for days gets it
    return v;
  }

  // ---- the batches ----

  static std::vector<int> With(std::vector<int> accept, int base) {
    if (base && std::find(accept.begin(), accept.end(), base) == accept.end()) accept.push_back(base);
    return accept;
  }

  uint8_t MajorOf(const Entry& e) const {
    if (!e.ext) return e.op;
    auto it = majors_.find(e.ext);
    return it == majors_.end() ? 0 : static_cast<uint8_t>(it->second);
  }

  void LearnExtensions() {
    // ListExtensions, then QueryExtension for each name.
    h_.x.Send(h_.x.Request(99, 0, {}));
    h_.seq++;
    Bytes p;
    if (!h_.x.ReadReplyOrError(p) || p[0] != 1) return;
    std::vector<std::string> names;
    for (size_t off = 32, k = 0; k < p[1] && off < p.size(); ++k) {
      size_t n = p[off];
      names.emplace_back(reinterpret_cast<const char*>(p.data() + off + 1), std::min(n, p.size() - off - 1));
      off += 1 + n;
    }
    for (const std::string& n : names) {
      Bytes body;
      h_.x.Put16(body, static_cast<uint16_t>(n.size()));
      h_.x.Put16(body, 0);
      body.insert(body.end(), n.begin(), n.end());
      h_.x.Send(h_.x.Request(98, 0, body));
      h_.seq++;
      if (h_.x.ReadReplyOrError(p) && p[0] == 1 && p[8]) majors_[n] = p[9];
    }
  }
  const std::map<std::string, int>& majors() const { return majors_; }

  // Sends a request the batch judges.
  void Hostile(const Bytes& req, const Entry& e, uint8_t major, Expect x) {
    ++requests_;
    if (getenv("XT_HOSTILE_SHOW") && x.what.find(getenv("XT_HOSTILE_SHOW")) == 0) {
      std::string hex;
      char b[4];
      for (size_t i = 0; i < req.size() && i < 96; ++i) std::snprintf(b, sizeof b, "%02x ", req[i]), hex += b;
      std::fprintf(stderr, "%s (%zu bytes): %s\n", x.what.c_str(), req.size(), hex.c_str());
    }
    h_.Send(req, major, e.ext ? e.op : 0, std::move(x));
  }

  // The well-formed request's answer on a set of its own: the errors the
  // hostile forms may also get (a request with two faults may report
  // either), or BadRequest for a request the server does not serve.
  int Probe(const Entry& e, uint8_t major, const std::string& where) {
    Ids s = MakeSet();
    size_t at = h_.sent.size();
    h_.Send(Build(e, s, major), major, e.ext ? e.op : 0);
    DropSet(s);
    Finish(where + " (well-formed)", &at);
    return probeAnswer_;
  }

  // Lets go of any grab, syncs the hostile client and has the healthy one
  // make a round trip.
  void Finish(const std::string& where, size_t* probeAt = nullptr) {
    for (uint8_t op : {37, 27, 32}) Req(h_, op, 0, {}, {}, op == 37 ? 4 : 8);
    std::vector<Sent> answers;
    if (h_.Sync(where, &answers) && probeAt && *probeAt < answers.size()) probeAnswer_ = answers[*probeAt].answer;
    auto t0 = std::chrono::steady_clock::now();
    if (ok_.Sync(where + " [healthy client]", nullptr, 10000) &&
        std::chrono::steady_clock::now() - t0 > std::chrono::seconds(5))
      ok_.faults.push_back(where + ": the healthy client waited over 5 s");
  }

  // Every hostile form of one request: wrong lengths, then each field's
  // hostile values, then undefined mask bits, then noise.
  void RunEntry(const Entry& e) {
    uint8_t major = MajorOf(e);
    if (!major || Broken()) return;
    std::string where = std::string(e.name) + (h_.x.big() ? " [MSB first]" : " [LSB first]");
    int base = Probe(e, major, where);
    bool unserved = base == BadRequest;
    auto expect = [&](std::string what, std::vector<int> errors, int valueFor = -1, uint32_t value = 0) {
      Expect x{std::move(what), false, unserved ? std::vector<int>{BadRequest} : With(std::move(errors), base)};
      if (!unserved) {
        x.valueFor = valueFor;
        x.value = value;
      }
      return x;
    };
    Ids s = MakeSet();
    auto build = [&] { return Build(e, s, major); };
    uint64_t L = build().size() / 4;

    // Lengths.
    Hostile(HeaderOnly(build()), e, major, expect("length 0", {BadLength}));
    if (L > 1) Hostile(Frame(build(), 1), e, major, expect("length 1", {BadLength}));
    if (L > 2 && ShortenedStillWellFormed(e, L - 1))
      Hostile(Frame(build(), L - 1), e, major, {"one word short, one item fewer"});
    else if (L > 2)
      Hostile(Frame(build(), L - 1), e, major, expect("one word short", {BadLength}));
    if (Extendable(e, 1))
      Hostile(Frame(build(), L + 1), e, major, {"one word long"});
    else
      Hostile(Frame(build(), L + 1), e, major, expect("one word long", {BadLength}));
    if (!Extendable(e, 7)) Hostile(Frame(build(), L + 7), e, major, expect("seven words long", {BadLength}));

    // Fields.
    for (const Field& f : e.fields) {
      for (const Wrong& w : WrongValues(f, s)) {
        Bytes b = build();
        Place(b, f.off, f.size, w.value);
        std::string what = std::string(w.what) + " at byte " + std::to_string(f.off);
        if (w.errors.empty())
          Hostile(Frame(b, L), e, major, {what});
        else
          Hostile(Frame(b, L), e, major, expect(what, w.errors, w.checkValue ? w.errors[0] : -1, w.value));
      }
      if (e.rule == Rule::Counted && f.off == e.ref) {
        // The count one more or one less than the data holds: within the
        // padding that is still a request of this length.
        Bytes b = build();
        uint32_t n = Get(b, f.off, f.size);
        for (uint32_t m : {n + 1, n - 1}) {
          if (n == 0 && m != 1) continue;
          Place(b, f.off, f.size, m);
          bool samePadding = (uint64_t{m} * e.unit + 3) / 4 == (uint64_t{n} * e.unit + 3) / 4;
          if (samePadding)
            Hostile(Frame(b, L), e, major, {"a count off by one within the padding"});
          else
            Hostile(Frame(b, L), e, major, expect("a count off by one past the padding", {BadLength}));
        }
      }
      if (f.kind == kMask) MaskCases(e, major, f, build, L, expect);
    }

    // Noise: every field random, lengths now and then wrong.
    for (int i = 0; i < 6; ++i) {
      Bytes b = build();
      for (const Field& f : e.fields) Place(b, f.off, f.size, RandomValue(f, s));
      uint64_t words = L;
      if (rng_() % 3 == 0) words = 1 + rng_() % (L + 4);
      Hostile(Frame(b, words), e, major, {std::string("noise ") + std::to_string(i)});
    }
    DropSet(s);
    Finish(where);
  }

  template <typename BuildFn, typename ExpectFn>
  void MaskCases(const Entry& e, uint8_t major, const Field& f, BuildFn build, uint64_t L, ExpectFn expect) {
    uint32_t all = f.size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    uint32_t undefined = all & ~f.max;
    if (undefined) {
      uint32_t bit = undefined & (~undefined + 1);
      Bytes b = build();
      Place(b, f.off, f.size, bit);
      Hostile(Frame(b, L + 1), e, major, expect("an undefined mask bit", {BadValue}));
      b = build();
      Place(b, f.off, f.size, all);
      // Defined values of zero may well be faults of their own.
      Hostile(Frame(b, L + static_cast<uint64_t>(__builtin_popcount(all))), e, major, {"every mask bit"});
    }
    // Every defined value at once, each of them all ones.
    Bytes b = build();
    Place(b, f.off, f.size, f.max);
    int n = __builtin_popcount(f.max);
    b.resize(static_cast<size_t>(L * 4 + 4u * static_cast<uint64_t>(n)), 0xFF);
    Hostile(Frame(b, L + static_cast<uint64_t>(n)), e, major, {"every value all ones"});
    // The mask says more values than the request holds.
    b = build();
    Place(b, f.off, f.size, f.max);
    Hostile(Frame(b, L + 1), e, major, expect("fewer values than the mask", {BadLength}));
  }

  // The big-request forms of one request (BIG-REQUESTS enabled).
  void RunEntryBig(const Entry& e) {
    uint8_t major = MajorOf(e);
    if (!major || Broken()) return;
    std::string where = std::string(e.name) + " in big-request form" + (h_.x.big() ? " [MSB first]" : " [LSB first]");
    int base = Probe(e, major, where);
    bool unserved = base == BadRequest;
    auto expect = [&](std::string what, std::vector<int> errors) {
      return Expect{std::move(what), false, unserved ? std::vector<int>{BadRequest} : With(std::move(errors), base)};
    };
    Ids s = MakeSet();
    auto build = [&] { return Build(e, s, major); };
    uint64_t L = build().size() / 4;
    auto big = [&](uint64_t words) { return Frame(build(), words, true, static_cast<uint32_t>(words + 1)); };
    // The same request, framed the big way, answers as it does framed the
    // ordinary way; NoOperation is any length.
    Hostile(big(L), e, major, Expect{"well-formed", false, {base}});
    Hostile(Frame(build(), 1, true, 0), e, major, expect("big length 0", {BadLength}));
    Hostile(Frame(build(), 1, true, 1), e, major, expect("big length 1", {BadLength}));
    if (L > 1 && ShortenedStillWellFormed(e, L - 1))
      Hostile(big(L - 1), e, major, {"one word short, one item fewer"});
    else if (L > 1)
      Hostile(big(L - 1), e, major, expect("one word short", {BadLength}));
    if (Extendable(e, 1))
      Hostile(big(L + 1), e, major, {"one word long"});
    else
      Hostile(big(L + 1), e, major, expect("one word long", {BadLength}));
    // Huge: past the input buffer, so that the request ends where the
    // buffer does and a read past it is a read past the allocation.
    constexpr uint64_t kHuge = 20001;
    if (Extendable(e, kHuge))
      Hostile(big(L + kHuge), e, major, {"20001 words long"});
    else
      Hostile(big(L + kHuge), e, major, expect("20001 words long", {BadLength}));
    DropSet(s);
    Finish(where);
  }

  // Opcodes no request has: core 120-126 and the majors no extension has,
  // and the minors a known extension does not have.
  void RunUnassigned() {
    std::string order = h_.x.big() ? " [MSB first]" : " [LSB first]";
    Entry none{"unassigned", nullptr, 0, 1, Rule::Loose};
    for (int major = 120; major < 256; ++major) {
      bool taken = false;
      for (auto& [n, m] : majors_) taken = taken || m == major;
      if (taken || (major > 126 && major < 128)) continue;
      none.op = static_cast<uint8_t>(major);
      for (uint64_t words : {1, 2, 5}) {
        Bytes b(words * 4, 0xA5);
        b[0] = static_cast<uint8_t>(major);
        Hostile(Frame(b, words), none, static_cast<uint8_t>(major),
                Expect{"opcode " + std::to_string(major), false, {BadRequest}});
      }
    }
    for (auto& [name, major] : majors_) {
      int known = KnownMinors(name);
      if (name == "BIG-REQUESTS") continue;
      Entry ext{"extension minor", name.c_str(), 0, 1, Rule::Loose};
      int from = known ? known : 0, to = known ? known + 4 : 32;
      for (int minor = from; minor < to; ++minor) {
        // LBX StartProxy makes the connection a proxy, whose replies come
        // framed for it from then on (the LBX tests drive that side).
        if (name == "LBX" && minor == 1) continue;
        ext.op = static_cast<uint8_t>(minor);
        for (uint64_t words : {1, 2, 3, 6}) {
          Bytes b(words * 4);
          for (auto& c : b) c = static_cast<uint8_t>(rng_());
          b[0] = static_cast<uint8_t>(major);
          b[1] = static_cast<uint8_t>(minor);
          std::string what = name + " minor " + std::to_string(minor);
          Hostile(Frame(b, words), ext, static_cast<uint8_t>(major),
                  known ? Expect{what, false, {BadRequest}} : Expect{what});
        }
      }
    }
    Finish("unassigned opcodes" + order);
  }

  // A value for a list of values or items: small numbers, the set's IDs,
  // extremes and noise.
  uint32_t RandomWord(const Ids& s) {
    switch (rng_() % 8) {
      case 0:
      case 1: return static_cast<uint32_t>(rng_() % 16);
      case 2: {
        if (rng_() % 2) return PoolId();
        const uint32_t ids[] = {s.win,       s.pix,        s.bitmap,      s.gc,          s.font,
                                s.cursor,    s.freedWin,   s.freedPix,    facts_.root,   facts_.colormap,
                                other_.win,  other_.pix,   s.inputOnly,   facts_.visual, 0};
        return ids[rng_() % std::size(ids)];
      }
      case 3: return 0xFFFFFFFF;
      case 4: return 0x7FFF + static_cast<uint32_t>(rng_() % 3);
      case 5: return static_cast<uint32_t>(rng_() % 0x10000);
      default: return static_cast<uint32_t>(rng_());
    }
  }

  Bytes RandomBytes(size_t n, const Ids& s, int unit) {
    Bytes out(n);
    for (size_t i = 0; i + 4 <= n; i += 4) Place(out, i, 4, RandomWord(s));
    if (unit == 2)
      for (size_t i = 0; i + 2 <= n; i += 2)
        if (rng_() % 2) Place(out, i, 2, static_cast<uint32_t>(static_cast<int16_t>(rng_() % 200 - 100)));
    if (unit == 1)
      for (auto& c : out)
        if (rng_() % 2) c = static_cast<uint8_t>(rng_());
    return out;
  }

  // A request whose variable part agrees with its header: value lists as
  // long as their masks, data as long as their counts say, images as large
  // as their sizes, lists of random items. Its fixed fields are left
  // well-formed for the caller to spoil.
  Bytes RandomConsistent(const Entry& e, const Ids& s, uint8_t major) {
    Bytes b = Build(e, s, major);
    b.resize(e.words * 4u);
    size_t tailBytes = 0;
    int unit = 4;
    auto sizes = [&](uint32_t small, uint32_t large) {
      return static_cast<uint32_t>(rng_() % 8 ? rng_() % small : rng_() % large);
    };
    switch (e.rule) {
      case Rule::Masked: {
        const Field* m = nullptr;
        for (const Field& f : e.fields)
          if (f.off == e.ref) m = &f;
        if (!m) break;
        uint32_t mask = static_cast<uint32_t>(rng_());
        if (rng_() % 5) mask &= m->max;
        if (m->size == 2) mask &= 0xFFFF;
        Place(b, m->off, m->size, mask);
        tailBytes = 4u * static_cast<size_t>(__builtin_popcount(mask));
        break;
      }
      case Rule::Counted: {
        const Field* c = nullptr;
        for (const Field& f : e.fields)
          if (f.off == e.ref) c = &f;
        if (!c) break;
        uint32_t limit = c->size == 1 ? 256 : 4096;
        uint32_t n = sizes(std::min(limit, 40u), limit);
        uint64_t per = e.unit;
        if (e.op == 18 && !e.ext) {  // ChangeProperty: units of the format
          static const uint8_t kFormats[] = {8, 16, 32};
          b[16] = kFormats[rng_() % 3];
          per = b[16] / 8;
          b[1] = static_cast<uint8_t>(rng_() % 3);
        }
        if (e.op == 100 && !e.ext) {  // ChangeKeyboardMapping: keysyms per keycode
          b[5] = static_cast<uint8_t>(1 + rng_() % 8);
          per = 4u * b[5];
          b[4] = static_cast<uint8_t>(rng_() % 2 ? facts_.minKeycode + rng_() % 8 : rng_());
        }
        Place(b, c->off, c->size, n);
        tailBytes = static_cast<size_t>(n * per);
        unit = static_cast<int>(per < 4 ? per : 4);
        break;
      }
      case Rule::List:
        tailBytes = static_cast<size_t>(sizes(12, 600)) * e.unit;
        unit = e.unit == 4 || e.unit == 8 || e.unit == 12 ? 2 : 1;
        break;
      case Rule::Image: {
        static const uint8_t kDepths[] = {1, 24, 8, 32, 0};
        b[1] = static_cast<uint8_t>(rng_() % 3);
        b[21] = rng_() % 2 ? facts_.depth : kDepths[rng_() % std::size(kDepths)];
        b[20] = static_cast<uint8_t>(b[1] == 2 ? (rng_() % 4 ? 0 : rng_() % 40) : rng_() % 20);
        Place(b, 12, 2, sizes(40, 300));
        Place(b, 14, 2, sizes(40, 300));
        if (rng_() % 10 == 0) Place(b, 16, 2, static_cast<uint32_t>(rng_()));
        if (rng_() % 10 == 0) Place(b, 18, 2, static_cast<uint32_t>(rng_()));
        tailBytes = static_cast<size_t>(std::min<uint64_t>(ImageBytes(b), 1u << 20));
        unit = 1;
        break;
      }
      case Rule::Loose: tailBytes = sizes(64, 512); unit = 1; break;
      case Rule::Exact: break;
    }
    Bytes tail = RandomBytes(tailBytes, s, unit);
    b.insert(b.end(), tail.begin(), tail.end());
    b.resize((b.size() + 3) & ~size_t{3}, 0);
    return Frame(b, b.size() / 4);
  }

  // Requests drawn at random from the table with random fields and
  // lengths, now and then in big-request form, in batches.
  void RunRandom(int count, bool bigOn) {
    std::string order = h_.x.big() ? " [MSB first]" : " [LSB first]";
    const auto& table = Table();
    Ids s = MakeSet();
    for (int i = 0; i < count && !Broken(); ++i) {
      const Entry& e = table[rng_() % table.size()];
      uint8_t major = MajorOf(e);
      if (!major || (!bigOn && e.ext && std::string(e.ext) == "BIG-REQUESTS")) continue;
      Bytes b = rng_() % 4 ? RandomConsistent(e, s, major) : Build(e, s, major);
      if (b.size() < e.words * 4u) continue;
      // The count or mask that keeps the request consistent is spoilt
      // only now and then; the other fields half the time.
      for (const Field& f : e.fields)
        if (rng_() % ((f.off == e.ref && e.rule != Rule::Exact) || f.kind == kLenCount ? 10 : 2) == 0)
          Place(b, f.off, f.size, RandomValue(f, s));
      uint64_t L = b.size() / 4;
      int roll = static_cast<int>(rng_() % 100);
      std::string what = std::string("random ") + std::to_string(i) + " " + e.name;
      if (roll < 70) {
        Hostile(Frame(b, L), e, major, {what});
      } else if (roll < 80) {
        Hostile(Frame(b, L + 1 + rng_() % 8), e, major, {what + " long"});
      } else if (roll < 90) {
        Hostile(Frame(b, 1 + rng_() % L), e, major, {what + " short"});
      } else if (bigOn && roll < 96) {
        uint64_t words = roll < 93 ? L : L + rng_() % 5000;
        Hostile(Frame(b, words, true, static_cast<uint32_t>(words + 1)), e, major, {what + " big"});
      } else if (bigOn) {
        Hostile(Frame(b, 1, true, rng_() % 2), e, major, {what + " big length 0 or 1"});
      } else {
        Hostile(HeaderOnly(b), e, major, {what + " length 0"});
      }
      if (i % batch_ == batch_ - 1) {
        DropSet(s);
        Finish("random batch ending at " + std::to_string(i) + order);
        s = MakeSet();
      }
    }
    DropSet(s);
    Finish("random requests" + order);
  }

  // ---- clients held and closed, alarm storms ----

  // Why the healthy side waited, recorded as a fault of the healthy client.
  void ExpectNoStall(const std::string& where, RoundTripProbe& probe) {
    std::string fault = StallFault(probe.Stop());
    if (!fault.empty()) ok_.faults.push_back(where + ": the idle client waited: " + fault);
  }

  // Clients of the hostile byte order that put their input on hold (an
  // Await or a FakeInput delay, after a server grab or not, or shut out by
  // the healthy client's grab), send random requests behind it and close:
  // each goes at once (shut out, once the grab ends), and an idle client's
  // round trips never wait long.
  void RunHeldCloses(int display, pid_t server, int rounds) {
    uint8_t sync = static_cast<uint8_t>(majors_.count("SYNC") ? majors_["SYNC"] : 0);
    uint8_t xtest = static_cast<uint8_t>(majors_.count("XTEST") ? majors_["XTEST"] : 0);
    if (!sync || !xtest) return;
    RawX watcher(display);
    if (watcher.Handshake() != 1) return;
    Ids s = MakeSet();
    for (int i = 0; i < rounds && !Broken(); ++i) {
      Hold hold = static_cast<Hold>(rng_() % 3);
      bool grab = hold != Hold::ShutOut && rng_() % 2;
      std::string where = "a client closed while held (" + std::to_string(static_cast<int>(hold)) +
                          (grab ? ", after a server grab" : "") + ") " + std::to_string(i);
      RoundTripProbe probe(display, server);
      RawX c(display, h_.x.big() ? 'B' : 'l');
      if (!probe.connected() || c.Handshake() != 1) {
        ok_.faults.push_back(where + ": no connection");
        continue;
      }
      uint32_t window = c.idBase() | 1;
      Bytes p;
      if (!c.Send(CreateWindowRequest(c, window, c.rootWindow()) + c.Request(43, 0, {})) || !c.ReadReplyOrError(p))
        continue;
      if (hold == Hold::ShutOut) {
        Req(ok_, 36, 0, {}, {}, 4);
        ok_.Sync(where + ": the healthy client's grab");
      }
      Bytes held = grab ? c.Request(36, 0, {}) : Bytes{};
      c.Send(held + HoldRequests(c, hold, sync, xtest, c.idBase() | 2, 1 + static_cast<uint32_t>(rng_() % 9000)));
      std::this_thread::sleep_for(std::chrono::milliseconds(rng_() % 200));
      // What it sends before its end: up to 64 KB of requests of random
      // lengths and bytes that cost the server next to nothing when they
      // run (a woken or shut-out client runs them), so that any wait the
      // idle client sees is the close's.
      Bytes tail;
      for (int k = static_cast<int>(rng_() % 40); k > 0; --k) {
        uint64_t words = 1 + rng_() % (rng_() % 4 ? 16 : 400);
        Bytes b = RandomBytes(static_cast<size_t>(words * 4), s, 1);
        b[0] = rng_() % 2 ? 127 : 43;  // NoOperation of any length, GetInputFocus of the wrong one
        tail += Frame(b, words);
      }
      c.Send(tail);
      c.Close();
      if (hold == Hold::ShutOut) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Req(ok_, 37, 0, {}, {}, 4);
        ok_.Sync(where + ": the healthy client's ungrab");
      }
      probe.Start();
      if (!WindowGoneWithin(watcher, window, 5000)) ok_.faults.push_back(where + ": its window outlived it");
      RawX fresh(display);
      if (fresh.Handshake() != 1) ok_.faults.push_back(where + ": a new client was not answered");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ExpectNoStall(where, probe);
      ++heldCloses_;
    }
    DropSet(s);
    Finish("clients closed while held");
  }

  // A client of the hostile byte order whose alarms on SERVERTIME fire
  // every millisecond or so, that reads its events or not, changes and
  // destroys some of its alarms, awaits SERVERTIME itself and closes in the
  // middle of it: an idle client's round trips never wait long.
  void RunAlarmStorm(int display, pid_t server) {
    uint8_t sync = static_cast<uint8_t>(majors_.count("SYNC") ? majors_["SYNC"] : 0);
    if (!sync) return;
    std::string where = "an alarm storm";
    RoundTripProbe probe(display, server);
    auto storm = std::make_unique<RawX>(display, h_.x.big() ? 'B' : 'l');
    if (!probe.connected() || storm->Handshake() != 1) return;
    uint32_t serverTime = ServerTimeCounter(*storm, sync);
    if (!serverTime) return;
    int count = 500 + static_cast<int>(rng_() % 3500);
    uint32_t first = storm->idBase() | 1;
    std::unique_ptr<Drain> drain;
    if (rng_() % 2) drain = std::make_unique<Drain>(storm->fd());
    probe.Start();
    storm->Send(AlarmStorm(*storm, sync, serverTime, count, first, 1 + static_cast<uint32_t>(rng_() % 3),
                           rng_() % 2 ? 0 : 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Bytes more;
    for (int k = 0; k < 200; ++k) {
      uint32_t id = first + static_cast<uint32_t>(rng_() % static_cast<uint32_t>(count));
      if (rng_() % 2)
        more += storm->Request(sync, 11, Words(*storm, {id}));  // DestroyAlarm
      else  // ChangeAlarm: another delta
        more += storm->Request(sync, 9, Words(*storm, {id, 0x10, 0, 1 + static_cast<uint32_t>(rng_() % 5)}));
    }
    // Await SERVERTIME 100 ms on, relatively, and close while asleep in it.
    more += storm->Request(sync, 7, Words(*storm, {serverTime, 1, 0, 100, 2, 0, 0}));
    storm->Send(more);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng_() % 150));
    if (drain) drain->Stop();
    storm.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ExpectNoStall(where + " of " + std::to_string(count) + " alarms", probe);
    stormAlarms_ += count;
    Finish(where);
  }

  // Font directories laid as traps (FIFOs, devices and directories named
  // like font files and indexes, gzip bombs): the hostile client points
  // the path at them and at other traps, opens their fonts, lists them
  // with and without information, and clients of its byte order close in
  // the middle of a listing. Every trap font is refused with BadName, the
  // real one beside them opens, and an idle client's round trips never
  // wait long. The default path is put back at the end.
  void RunHostileFonts(int display, pid_t server, int rounds) {
    std::string misc = InstallDir() + "/fonts/misc";
    TrapFonts traps(misc + "/6x13-iso8859-1.pcf");
    RoundTripProbe probe(display, server);
    if (!probe.connected()) return;
    probe.Start();
    auto counted = [&](uint8_t op, const std::vector<std::string>& strings, uint16_t first, uint16_t second) {
      Bytes b;
      h_.x.Put16(b, first);
      h_.x.Put16(b, second);
      for (const std::string& e : strings) {
        if (op == 51) b.push_back(static_cast<uint8_t>(e.size()));
        b.insert(b.end(), e.begin(), e.end());
      }
      b.resize((b.size() + 3) & ~size_t{3}, 0);
      return h_.x.Request(op, 0, b);
    };
    static const char* const kPatterns[] = {"*", "xt-*", "xt-trap-bomb-*", "*fifo*", "xt-real-font", "fixed"};
    for (int i = 0; i < rounds && !Broken(); ++i) {
      std::string where = "hostile fonts " + std::to_string(i);
      std::vector<std::string> path;
      bool trapsOn = rng_() % 4 != 0;
      if (trapsOn) path.push_back(traps.fonts.path);
      bool refused = rng_() % 3 == 0;
      if (refused) {
        const std::string& bad = traps.badElements[rng_() % traps.badElements.size()];
        path.insert(path.begin() + static_cast<std::ptrdiff_t>(rng_() % (path.size() + 1)), bad);
      }
      path.push_back(misc);
      h_.Send(counted(51, path, static_cast<uint16_t>(path.size()), 0), 51, 0,
              {where + " SetFontPath", false, {refused ? BadValue : Ok}});
      bool installed = !refused;
      for (int k = 0; k < 6; ++k) {
        bool good = rng_() % 5 == 0;
        const auto& trap = traps.traps[rng_() % traps.traps.size()];
        const std::string& name = good ? traps.goodName : trap.first;
        uint32_t fid = NewId();
        Bytes b = Words(h_.x, {fid});
        h_.x.Put16(b, static_cast<uint16_t>(name.size()));
        h_.x.Put16(b, 0);
        b.insert(b.end(), name.begin(), name.end());
        b.resize((b.size() + 3) & ~size_t{3}, 0);
        // A refused path leaves the one before it, which may hold the traps.
        int found = good ? Ok : trap.second;
        Expect x{where + " OpenFont " + name, false, {trapsOn ? found : BadName}};
        if (!installed) x.accept = {found, BadName};
        h_.Send(h_.x.Request(45, 0, b), 45, 0, x);
        h_.Send(h_.x.Request(46, 0, Words(h_.x, {fid})), 46, 0, {where + " CloseFont"});
      }
      std::string pattern = kPatterns[rng_() % std::size(kPatterns)];
      uint16_t max = static_cast<uint16_t>(rng_() % 2 ? 65535 : rng_() % 8);
      h_.Send(counted(50, {pattern}, max, static_cast<uint16_t>(pattern.size())), 50, 0,
              {where + " ListFontsWithInfo " + pattern, false, {Ok}});
      h_.Send(counted(49, {pattern}, max, static_cast<uint16_t>(pattern.size())), 49, 0,
              {where + " ListFonts " + pattern, false, {Ok}});
      if (rng_() % 3 == 0) {
        RawX quitter(display, h_.x.big() ? 'B' : 'l');
        if (quitter.Handshake() == 1) {
          Bytes p;
          quitter.Send(ListFontsWithInfoRequest(quitter, "*", 65535));
          for (int k = static_cast<int>(rng_() % 40); k > 0 && quitter.Read(p, 5000);) --k;
        }
      }
      Finish(where);
    }
    h_.Send(counted(51, {}, 0, 0), 51, 0, {"the default font path again", false, {Ok}});
    Finish("hostile fonts");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ExpectNoStall("font directories laid as traps", probe);
  }

  // BIG-REQUESTS on; false when the server does not have it.
  bool EnableBigRequests() {
    auto it = majors_.find("BIG-REQUESTS");
    if (it == majors_.end()) return false;
    Bytes b = {static_cast<uint8_t>(it->second), 0, 0, 0};
    h_.Send(Frame(b, 1), it->second, 0, Expect{"BigReqEnable", false, {0}});
    bigOn_ = h_.Sync("enabling BIG-REQUESTS");
    return bigOn_;
  }

 private:
  Client& h_;
  Client& ok_;
  std::mt19937 rng_;
  ScreenFacts facts_;
  uint32_t nextId_ = 0, okNext_ = 0;
  Ids other_;
  std::map<std::string, int> majors_;
  int probeAnswer_ = 0;
  bool bigOn_ = false;
  // Random requests between two round trips (XT_HOSTILE_BATCH: 1 finds the
  // one request that stopped the server).
  int batch_ = getenv("XT_HOSTILE_BATCH") ? std::max(1, atoi(getenv("XT_HOSTILE_BATCH"))) : 40;
  int requests_ = 0;
  int heldCloses_ = 0, stormAlarms_ = 0;
};

// ---- the server's own output ----

// Sanitizer reports the server wrote to its standard error.
std::string SanitizerReports(const Server& srv) {
  std::string out = ReadFile(srv.tmpDir() + "/stdout.txt");
  for (const char* mark : {"AddressSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
    size_t at = out.find(mark);
    if (at != std::string::npos) return out.substr(at > 200 ? at - 200 : 0, 4000);
  }
  return {};
}

uint32_t Seed() {
  const char* s = getenv("XT_HOSTILE_SEED");
  return s && *s ? static_cast<uint32_t>(strtoul(s, nullptr, 0)) : 20240611u;
}

int RandomRounds() {
  const char* s = getenv("XT_HOSTILE_ROUNDS");
  return s && *s ? atoi(s) : 1200;
}

ServerOptions EveryExtension() {
  ServerOptions o;
  // Every optional extension the server builds, except the separately
  // shipped XIE library.
  o.profile["Extensions"] = std::to_string(0x7FF & ~0x4u);
  return o;
}

void ExpectNoFaults(const std::vector<std::string>& faults, uint32_t seed) {
  std::string text;
  for (size_t i = 0; i < faults.size() && i < 60; ++i) text += "  " + faults[i] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults (seed " << seed << "):\n" << text;
}

class HostileRequests : public ::testing::TestWithParam<char> {};

TEST_P(HostileRequests, EveryRequestMalformedNeverHurtsTheServerOrAnotherClient) {
  const char order = GetParam();
  const uint32_t seed = Seed() + static_cast<uint32_t>(order);
  Server srv(EveryExtension());
  ASSERT_TRUE(srv.ready());
  Client healthy(srv.display(), 'l');
  ASSERT_EQ(healthy.x.Handshake(), 1);
  Client hostile(srv.display(), order);
  ASSERT_EQ(hostile.x.Handshake(), 1);
  Fuzzer fz(hostile, healthy, seed);
  fz.LearnExtensions();
  fz.MakeHealthySet();

  for (const Entry& e : Table())
    if (!e.ext || std::string(e.ext) != "BIG-REQUESTS") fz.RunEntry(e);
  fz.RunUnassigned();
  bool bigOn = fz.EnableBigRequests();
  if (bigOn)
    for (const Entry& e : Table()) fz.RunEntryBig(e);
  fz.RunRandom(RandomRounds(), bigOn);
  fz.RunHeldCloses(srv.display(), srv.pid(), 6);
  fz.RunAlarmStorm(srv.display(), srv.pid());
  fz.RunHostileFonts(srv.display(), srv.pid(), 12);

  // Everything the hostile client made goes when it does, and the server
  // then resets cleanly when the healthy client leaves too.
  hostile.x.Close();
  EXPECT_TRUE(healthy.Sync("after the hostile client left"));
  healthy.x.Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    RawX next(srv.display(), order);
    ASSERT_EQ(next.Handshake(), 1) << "no new client after the reset";
    EXPECT_EQ(next.InternAtom("WM_NAME", true), kWmName);
  }
  EXPECT_TRUE(bigOn) << "BIG-REQUESTS is missing: the big-request forms went untried";
  for (const char* ext : {"SHAPE", "XC-MISC", "MIT-SUNDRY-NONSTANDARD"})
    EXPECT_TRUE(fz.majors().count(ext)) << ext << " is missing: its requests went untried";
  if (getenv("XT_HOSTILE_STATS"))
    for (auto [k, n] : hostile.stats) std::fprintf(stderr, "major %d answered %d: %d times\n", k / 1000, k % 1000, n);
  ExpectNoFaults(fz.Faults(), seed);
  EXPECT_TRUE(srv.alive());
  srv.stop();
  std::string reports = SanitizerReports(srv);
  EXPECT_TRUE(reports.empty()) << reports;
  std::printf("[ hostile ] %d hostile requests, %d clients closed while held, a storm of %d alarms, seed %u\n",
              fz.requests(), fz.heldCloses(), fz.stormAlarms(), seed);
}

// The faults this test found, each as the request that showed it.
TEST_P(HostileRequests, FaultsFoundBeforeStayMended) {
  const char order = GetParam();
  Server srv(EveryExtension());
  ASSERT_TRUE(srv.ready());
  Client healthy(srv.display(), 'l');
  ASSERT_EQ(healthy.x.Handshake(), 1);
  Client c(srv.display(), order);
  ASSERT_EQ(c.x.Handshake(), 1);
  Fuzzer fz(c, healthy, 1);
  fz.LearnExtensions();
  ASSERT_TRUE(fz.EnableBigRequests());
  fz.MakeHealthySet();
  Ids s = fz.MakeSet();
  ASSERT_TRUE(c.Sync("set-up"));
  auto entry = [](const char* name) -> const Entry& {
    for (const Entry& e : Table())
      if (std::string(e.name) == name) return e;
    static const Entry none{"none", nullptr, 0, 1, Rule::Exact};
    return none;
  };
  // bigWords: -1 for the ordinary form, -2 for the big form's own length,
  // else the big form with that 32-bit length and the header alone.
  auto send = [&](const char* name, std::function<void(Bytes&)> spoil, int64_t bigWords, Expect x) {
    const Entry& e = entry(name);
    uint8_t major = fz.MajorOf(e);
    ASSERT_NE(major, 0) << name;
    Bytes b = fz.Build(e, s, major);
    if (spoil) spoil(b);
    uint64_t words = b.size() / 4;
    Bytes req = bigWords == -1   ? b
                : bigWords == -2 ? fz.Frame(b, words, true, static_cast<uint32_t>(words + 1))
                                 : fz.Frame(b, 1, true, static_cast<uint32_t>(bigWords));
    c.Send(req, major, e.ext ? e.op : 0, std::move(x));
  };
  // The stand-in screen's GetImage wrote a bitmap's Z image four bytes a
  // pixel, past the reply buffer.
  send("GetImage", [&](Bytes& b) { fz.Place(b, 4, 4, s.bitmap); }, -1, {"GetImage of a bitmap", false, {0}});
  // The stand-in screen had no region operations: a SHAPE mask from a
  // bitmap called through a null slot.
  send("ShapeMask", nullptr, -1, {"ShapeMask from a bitmap", false, {0}});
  // A big request whose 32-bit length was 0 or 1 ran as a one-word request.
  for (uint32_t w : {0u, 1u})
    for (const char* name : {"NoOperation", "GetInputFocus", "ListExtensions"})
      send(name, nullptr, w, {std::string(name) + " with big length " + std::to_string(w), false, {BadLength}});
  // BigReqEnable from a client of the other byte order took its length from
  // the 16-bit field, which the big-request form leaves 0.
  send("BigReqEnable", nullptr, -2, {"BigReqEnable in big-request form", false, {0}});
  // A delayed FakeInput from a client of the other byte order was put back
  // with its length field swapped, and the client hung on its next request.
  send("XTestFakeInput", [&](Bytes& b) { fz.Place(b, 8, 4, 2); }, -1, {"FakeInput held 2 ms", false, {0}});
  // An event type no swapper knows, with the send-event bit, is named
  // whole in the error in either byte order.
  send("XTestFakeInput", [&](Bytes& b) { b[4] = 0xFF; }, -1,
       {"FakeInput of event type 0xff", false, {BadValue}, BadValue, 0xFF});
  send("GetAtomName", nullptr, -1, {"a request after it", false, {0}});
  EXPECT_TRUE(c.Sync("regressions"));
  ExpectNoFaults(fz.Faults(), 1);
  srv.stop();
  std::string reports = SanitizerReports(srv);
  EXPECT_TRUE(reports.empty()) << reports;
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, HostileRequests, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& i) {
                           return std::string(i.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });


// ---- clients that misbehave at the connection level ----

// A figure of /proc/<pid>/status in kB ("VmHWM:", "VmRSS:"), -1 without it.
long StatusKb(pid_t pid, const std::string& key) {
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find(key);
  return at == std::string::npos ? -1 : atol(status.c_str() + at + key.size());
}

// The most memory the server has had resident, in kB.
long PeakResidentKb(pid_t pid) { return StatusKb(pid, "VmHWM:"); }

bool ClosedWithin(int fd, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return false;
    char buf[4096];
    if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
}

// Round trips of a healthy client while others misbehave: all answered,
// none slow.
void ExpectServed(RawX& healthy, int trips, const char* while_) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < trips; ++i) ASSERT_EQ(healthy.InternAtom("STRING", true), 31u) << while_ << ", trip " << i;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << while_;
}

void ExpectNoSanitizerReports(Server& srv) {
  srv.stop();
  std::string reports = SanitizerReports(srv);
  EXPECT_TRUE(reports.empty()) << reports;
}

TEST(HostileClients, HalfARequestThenSilenceHoldsUpNobodyAndLosesNothing) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  RawX healthy(srv.display());
  ASSERT_EQ(healthy.Handshake(), 1);
  for (char order : {'l', 'B'}) {
    RawX staller(srv.display(), order);
    ASSERT_EQ(staller.Handshake(), 1);
    // InternAtom("XT_STALLED"): six bytes now, the rest much later.
    std::string name = "XT_STALLED";
    Bytes body;
    staller.Put16(body, static_cast<uint16_t>(name.size()));
    staller.Put16(body, 0);
    body.insert(body.end(), name.begin(), name.end());
    Bytes req = staller.Request(16, 0, body);
    ASSERT_TRUE(staller.SendRaw(req.data(), 6));
    ExpectServed(healthy, 20, "a client stalls mid-request");
    // Part of the connection set-up of yet another client, and silence.
    RawX mute(srv.display(), order);
    uint8_t prefix[5] = {static_cast<uint8_t>(order), 0, 0, 11, 0};
    ASSERT_TRUE(mute.SendRaw(prefix, sizeof prefix));
    ExpectServed(healthy, 20, "a client stalls mid-set-up");
    // The stalled request completes and is answered as if nothing happened.
    ASSERT_TRUE(staller.SendRaw(req.data() + 6, req.size() - 6));
    Bytes reply;
    ASSERT_TRUE(staller.ReadReplyOrError(reply)) << order;
    EXPECT_EQ(reply[0], 1) << order;
    EXPECT_EQ(staller.Get32(reply.data() + 8), healthy.InternAtom(name, true)) << order;
  }
  ExpectNoSanitizerReports(srv);
}

TEST(HostileClients, SetUpsWithAbsurdAuthorizationLengthsAreRefusedOrTimedOut) {
  ServerOptions o;
  o.args = {"-to", "2"};
  Server srv(o);
  ASSERT_TRUE(srv.ready());
  RawX healthy(srv.display());
  ASSERT_EQ(healthy.Handshake(), 1);
  for (char order : {'l', 'B'}) {
    RawX probe(srv.display(), order);  // for its byte-order helpers
    auto prefix = [&](uint16_t major, uint16_t nameLen, uint16_t dataLen) {
      Bytes p = {static_cast<uint8_t>(order), 0};
      probe.Put16(p, major);
      probe.Put16(p, 0);
      probe.Put16(p, nameLen);
      probe.Put16(p, dataLen);
      probe.Put16(p, 0);
      return p;
    };
    // Both lengths 65535, and all of it sent: an answer (host access may
    // admit a local client whatever protocol it names), and a refusal
    // closes the connection.
    {
      int fd = ConnectLocal(srv.display());
      ASSERT_GE(fd, 0);
      Bytes p = prefix(11, 0xFFFF, 0xFFFF);
      p.resize(p.size() + 65536 + 65536, 'A');
      ASSERT_TRUE(WriteAll(fd, p.data(), p.size()));
      uint8_t head[8];
      ASSERT_TRUE(ReadAll(fd, head, sizeof head)) << order;
      EXPECT_LE(head[0], 1) << order;
      if (head[0] == 0) {
        EXPECT_TRUE(ClosedWithin(fd, 5000)) << order;
      }
      close(fd);
    }
    // The same lengths, a few bytes of them, then silence: others are
    // served meanwhile, and the set-up time-out closes it by itself.
    std::vector<int> stalled;
    for (int i = 0; i < 8; ++i) {
      int fd = ConnectLocal(srv.display());
      ASSERT_GE(fd, 0);
      Bytes p = prefix(11, 0xFFFF, static_cast<uint16_t>(i ? 0xFFFF : 0));
      p.resize(p.size() + 1000 * static_cast<size_t>(i), 0);
      ASSERT_TRUE(WriteAll(fd, p.data(), p.size()));
      stalled.push_back(fd);
    }
    ExpectServed(healthy, 20, "set-ups stall with absurd lengths");
    for (int fd : stalled) {
      EXPECT_TRUE(ClosedWithin(fd, 8000)) << order << ": a stalled set-up was never timed out";
      close(fd);
    }
    // A version nobody speaks, and a byte-order byte that is neither.
    {
      RawX v(srv.display(), order);
      EXPECT_EQ(v.Handshake(0xFFFF, 0xFFFF, std::string(300, 'x'), std::string(17, 'y')), 0) << order;
      EXPECT_EQ(v.refusal(), "Protocol version mismatch");
    }
  }
  {
    int fd = ConnectLocal(srv.display());
    ASSERT_GE(fd, 0);
    Bytes p = {'x', 0, 11, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    ASSERT_TRUE(WriteAll(fd, p.data(), p.size()));
    EXPECT_TRUE(ClosedWithin(fd, 5000));
    close(fd);
  }
  // Random set-ups, whole or cut short: each is answered or closed, and
  // none holds up the healthy client.
  std::mt19937 rng(Seed());
  for (int i = 0; i < 60; ++i) {
    int fd = ConnectLocal(srv.display());
    ASSERT_GE(fd, 0);
    char order = rng() % 8 == 0 ? static_cast<char>(rng()) : rng() % 2 ? 'l' : 'B';
    RawX enc(srv.display(), order == 'B' ? 'B' : 'l');
    Bytes p = {static_cast<uint8_t>(order), static_cast<uint8_t>(rng())};
    enc.Put16(p, rng() % 4 ? 11 : static_cast<uint16_t>(rng()));
    enc.Put16(p, rng() % 4 ? 0 : static_cast<uint16_t>(rng()));
    uint16_t n = static_cast<uint16_t>(rng() % 3 ? rng() % 64 : rng()), d = static_cast<uint16_t>(rng() % 3 ? rng() % 64 : rng());
    enc.Put16(p, n);
    enc.Put16(p, d);
    enc.Put16(p, static_cast<uint16_t>(rng()));
    size_t whole = ((n + 3u) & ~3u) + ((d + 3u) & ~3u);
    size_t send = rng() % 2 ? whole : rng() % (whole + 1);
    for (size_t k = 0; k < send; ++k) p.push_back(static_cast<uint8_t>(rng()));
    ASSERT_TRUE(WriteAll(fd, p.data(), p.size()));
    shutdown(fd, SHUT_WR);
    // Answered or not, a set-up whose client has finished sending ends.
    EXPECT_TRUE(ClosedWithin(fd, 5000)) << "random set-up " << i;
    close(fd);
    if (i % 10 == 9) ExpectServed(healthy, 2, "random set-ups");
  }
  ExpectServed(healthy, 5, "after the bad set-ups");
  ExpectNoSanitizerReports(srv);
}

TEST(HostileClients, AClientThatNeverReadsItsRepliesCannotGrowTheServerWithoutBound) {
  ServerOptions o;
  // The sanitizer's quarantine would hold on to every freed reply buffer.
  if (const char* a = getenv("ASAN_OPTIONS")) o.env["ASAN_OPTIONS"] = std::string(a) + ":quarantine_size_mb=8";
  else o.env["ASAN_OPTIONS"] = "quarantine_size_mb=8";
  Server srv(o);
  ASSERT_TRUE(srv.ready());
  RawX healthy(srv.display());
  ASSERT_EQ(healthy.Handshake(), 1);
  long before = PeakResidentKb(srv.pid());
  ASSERT_GT(before, 0);
  for (char order : {'l', 'B'}) {
    RawX flooder(srv.display(), order);
    ASSERT_EQ(flooder.Handshake(), 1);
    int small = 4096;
    setsockopt(flooder.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // GetImage of 256x256 pixels of the root: a reply of 256 KB each, of
    // which the flooder reads none. Without the suspension of its input
    // the server would buffer every one of them.
    Bytes body;
    flooder.Put32(body, flooder.rootWindow());
    flooder.Put16(body, 0);
    flooder.Put16(body, 0);
    flooder.Put16(body, 256);
    flooder.Put16(body, 256);
    flooder.Put32(body, 0xFFFFFFFF);
    Bytes one = flooder.Request(73, 2, body);
    Bytes batch;
    for (int i = 0; i < 512; ++i) batch.insert(batch.end(), one.begin(), one.end());
    size_t sentRequests = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{flooder.fd(), POLLOUT, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      ssize_t n = send(flooder.fd(), batch.data(), batch.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sentRequests += static_cast<size_t>(n) / one.size();
    }
    ExpectServed(healthy, 10, "a client floods requests and reads nothing");
    long during = PeakResidentKb(srv.pid());
    // The requests sent would make far more than this in replies.
    EXPECT_GT(sentRequests * 256, 100000u) << order << ": the flood never got going";
    EXPECT_LT(during - before, 96 * 1024) << order << ": " << sentRequests << " requests sent, peak resident memory from "
                                          << before << " kB to " << during << " kB";
    // It was held back, not cut off: once it reads, its replies come.
    Bytes reply;
    ASSERT_TRUE(flooder.Read(reply, 10000)) << order << ": the flooder lost its connection";
    EXPECT_EQ(reply[0], 1) << order;
    EXPECT_GT(reply.size(), 32u + 256 * 256) << order;
    flooder.Close();
    ExpectServed(healthy, 5, "after the flooder left");
  }
  ExpectNoSanitizerReports(srv);
}

// CPU time the server has used, in clock ticks.
long CpuTicks(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the command: state is field 3; utime and stime are 14, 15.
  std::vector<long> f;
  size_t at = close + 2;
  for (int i = 3; i <= 15 && at < stat.size(); ++i) {
    size_t sp = stat.find(' ', at);
    f.push_back(atol(stat.c_str() + at));
    at = sp == std::string::npos ? stat.size() : sp + 1;
  }
  return f.size() >= 13 ? f[11] + f[12] : -1;
}

TEST(HostileClients, AClientThatStopsReadingDoesNotMakeTheServerSpin) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  RawX healthy(srv.display());
  ASSERT_EQ(healthy.Handshake(), 1);
  RawX idle(srv.display());
  ASSERT_EQ(idle.Handshake(), 1);
  int small = 4096;
  setsockopt(idle.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  Bytes body;
  idle.Put32(body, idle.rootWindow());
  idle.Put16(body, 0);
  idle.Put16(body, 0);
  idle.Put16(body, 256);
  idle.Put16(body, 256);
  idle.Put32(body, 0xFFFFFFFF);
  Bytes one = idle.Request(73, 2, body);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(idle.Send(one));
  ExpectServed(healthy, 3, "replies wait for a client that does not read");
  // Three replies of 256 KB wait in the server: that is no reason to run.
  long t0 = CpuTicks(srv.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long used = CpuTicks(srv.pid()) - t0;
  EXPECT_LT(used, 50) << "the server used " << used << " ticks of CPU in 2 s waiting on a client that does not read";
  // Once it reads, every reply arrives without anything else waking the
  // server.
  for (int i = 0; i < 3; ++i) {
    Bytes reply;
    ASSERT_TRUE(idle.Read(reply, 5000)) << "reply " << i;
    EXPECT_GT(reply.size(), 32u + 256 * 256);
  }
  ExpectNoSanitizerReports(srv);
}

TEST(HostileClients, EventsForAClientThatReadsNothingCannotFillTheServer) {
  ServerOptions o;
  if (const char* a = getenv("ASAN_OPTIONS")) o.env["ASAN_OPTIONS"] = std::string(a) + ":quarantine_size_mb=8";
  else o.env["ASAN_OPTIONS"] = "quarantine_size_mb=8";
  Server srv(o);
  ASSERT_TRUE(srv.ready());
  Client busy(srv.display(), 'l');
  ASSERT_EQ(busy.x.Handshake(), 1);
  Fuzzer fz(busy, busy, 1);
  // A window of the busy client with 1000 properties: each rotation of
  // them is 1000 PropertyNotify events for whoever selects them.
  uint32_t w = fz.NewId();
  fz.CreateWindow(busy, w, busy.x.rootWindow(), 1, 10);
  ASSERT_TRUE(busy.Sync("the window"));
  std::vector<uint32_t> atoms;
  for (int i = 0; i < 1000; ++i) {
    atoms.push_back(busy.x.InternAtom("XT_ROTATED_" + std::to_string(i)));
    busy.seq++;  // a round trip of the raw client's own
    ASSERT_NE(atoms.back(), 0u);
  }
  for (uint32_t a : atoms) {
    Bytes body;
    busy.x.Put32(body, w);
    busy.x.Put32(body, a);
    busy.x.Put32(body, kString);
    body.push_back(8);
    body.resize(16, 0);
    busy.x.Put32(body, 1);
    body.push_back('x');
    busy.Send(busy.x.Request(18, 0, body), 18, 0);
  }
  ASSERT_TRUE(busy.Sync("properties"));
  // The client that reads nothing selects PropertyChange on that window.
  RawX deaf(srv.display());
  ASSERT_EQ(deaf.Handshake(), 1);
  int small = 4096;
  setsockopt(deaf.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  {
    Bytes body;
    deaf.Put32(body, w);
    deaf.Put32(body, 0x800);  // CWEventMask
    deaf.Put32(body, 0x400000);
    ASSERT_TRUE(deaf.Send(deaf.Request(2, 0, body)));
  }
  ExpectServed(busy.x, 1, "the deaf client selected its events");
  busy.seq++;
  long before = PeakResidentKb(srv.pid());
  Bytes rotate;
  {
    Bytes body;
    busy.x.Put32(body, w);
    busy.x.Put16(body, 1000);
    busy.x.Put16(body, 1);
    for (uint32_t a : atoms) busy.x.Put32(body, a);
    rotate = busy.x.Request(114, 0, body);
  }
  // 32 KB of events a rotation; 12,000 of them would be 384 MB.
  bool deafClosed = false;
  for (int i = 0; i < 120 && !deafClosed; ++i) {
    for (int k = 0; k < 100; ++k) busy.Send(rotate, 114, 0);
    ASSERT_TRUE(busy.Sync("rotating")) << "the busy client was held up at round " << i;
    pollfd p{deaf.fd(), POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) deafClosed = true;
  }
  long peak = PeakResidentKb(srv.pid());
  EXPECT_LT(peak - before, 160 * 1024) << "peak resident memory from " << before << " kB to " << peak << " kB";
  EXPECT_TRUE(deaf.WaitClosed(10000)) << "the client that read nothing was kept";
  ExpectServed(busy.x, 3, "after the deaf client was let go");
  ExpectNoSanitizerReports(srv);
}

TEST(HostileClients, ConnectionsPastAFullTableDoNotHoldUpTheServer) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  RawX healthy(srv.display());
  ASSERT_EQ(healthy.Handshake(), 1);
  std::vector<std::unique_ptr<RawX>> filler;
  for (int i = 0; i < 126; ++i) {
    filler.push_back(std::make_unique<RawX>(srv.display()));
    ASSERT_EQ(filler.back()->Handshake(), 1) << i;
  }
  // Connections the table cannot take, that never say their byte order:
  // each used to stop the server for 200 ms while it waited for the byte.
  std::vector<int> silent;
  std::thread knocker([&] {
    for (int i = 0; i < 40; ++i) silent.push_back(ConnectLocal(srv.display()));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(healthy.InternAtom("STRING", true), 31u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2))
      << "the server stopped for the connections it refused";
  knocker.join();
  for (int fd : silent) {
    EXPECT_TRUE(fd < 0 || ClosedWithin(fd, 5000));
    if (fd >= 0) close(fd);
  }
  // One that does say it still gets its refusal.
  RawX late(srv.display(), 'B');
  uint8_t b = 'B';
  ASSERT_TRUE(late.SendRaw(&b, 1));
  uint8_t refusal[8];
  ASSERT_TRUE(ReadAll(late.fd(), refusal, sizeof refusal));
  EXPECT_EQ(refusal[0], 0);
  EXPECT_EQ(refusal[1], 33);
  ExpectNoSanitizerReports(srv);
}

TEST(HostileClients, ABigRequestPastTheLimitClosesOnlyItsClient) {
  Server srv(EveryExtension());
  ASSERT_TRUE(srv.ready());
  RawX healthy(srv.display());
  ASSERT_EQ(healthy.Handshake(), 1);
  for (char order : {'l', 'B'}) {
    for (uint32_t words : {0x100001u, 0x40000001u, 0xFFFFFFFFu}) {
      Client big(srv.display(), order);
      ASSERT_EQ(big.x.Handshake(), 1);
      Fuzzer fz(big, big, 1);
      fz.LearnExtensions();
      ASSERT_TRUE(fz.EnableBigRequests());
      Bytes head = {127, 0, 0, 0};
      Bytes ext;
      big.x.Put32(ext, words);
      head.insert(head.end(), ext.begin(), ext.end());
      head.resize(head.size() + 4096, 0);
      ASSERT_TRUE(big.x.Send(head));
      EXPECT_TRUE(big.x.WaitClosed(5000)) << order << " " << words;
      ExpectServed(healthy, 3, "a request past the limit");
    }
  }
  ExpectNoSanitizerReports(srv);
}

TEST(HostileClients, LoneClientsPastTheRequestLimitLeaveNoMemoryBehind) {
  // Each client is the only one: its end ends the server generation, and
  // the next one is set up anew (GLX and its renderer included).
  Server srv(EveryExtension());
  ASSERT_TRUE(srv.ready());
  // The resident size is read with the server idle past its arena's trim
  // (which gives back the free pages a generation's end leaves), the median
  // of five generations apart. The arena's free blocks settle within some
  // 400 generations (15 at the 100th, 25 or 26 from the 400th to the
  // 3,000th), and with them its pages: the window starts after that.
#ifdef __SANITIZE_ADDRESS__
  const int lone = 150;  // slow there, and its allocator keeps what is freed
  const std::vector<int> early = {50}, late = {149};
#else
  const int lone = 1500;
  const std::vector<int> early = {500, 520, 540, 560, 580}, late = {1400, 1420, 1440, 1460, 1480};
#endif
  std::vector<long> before, after;
  auto settled = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    return StatusKb(srv.pid(), "VmRSS:");
  };
  auto median = [](std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  };
  for (int i = 0; i < lone; ++i) {
    if (std::find(early.begin(), early.end(), i) != early.end()) before.push_back(settled());
    if (std::find(late.begin(), late.end(), i) != late.end()) after.push_back(settled());
    Client c(srv.display(), i % 2 ? 'B' : 'l');
    ASSERT_EQ(c.x.Handshake(), 1) << "connection " << i;
    Fuzzer fz(c, c, 1);
    fz.LearnExtensions();
    ASSERT_TRUE(fz.EnableBigRequests());
    Bytes head = {127, 0, 0, 0};
    c.x.Put32(head, 0x100001);
    ASSERT_TRUE(c.x.Send(head));
    ASSERT_TRUE(c.x.WaitClosed(5000)) << "connection " << i;
  }
  long from = median(before), to = median(after);
#ifndef __SANITIZE_ADDRESS__
  // Each generation's renderer context left some 250 bytes for good; the
  // warning each client brings kept its text in a history of 256.
  EXPECT_LT(to - from, 96) << late.back() - early.front() << " generations: resident " << from << " kB, then " << to
                           << " kB";
#endif
  std::printf("[ generations ] %d to %d: resident %ld kB, then %ld kB\n", early.front(), late.back(), from, to);
  ExpectNoSanitizerReports(srv);
}

TEST(HostileClients, AClientClosedWhileItsInputIsHeldGoesAtOnce) {
  Server srv(EveryExtension());
  ASSERT_TRUE(srv.ready());
  RawX watcher(srv.display());
  ASSERT_EQ(watcher.Handshake(), 1);
  uint8_t sync = ExtensionMajor(watcher, "SYNC"), xtest = ExtensionMajor(watcher, "XTEST");
  ASSERT_TRUE(sync && xtest);
  const uint32_t mark = watcher.InternAtom("XT_SENT_BEFORE_ITS_END");
  // Each client sends what holds its input, then 0.3 s later more
  // requests, and closes: the close is noticed at once, whatever it left
  // unread, and the client goes with its server grab and its windows. One
  // shut out by another's grab is not held by anything of its own: what it
  // sent runs when that grab ends, and then it goes.
  struct Case {
    const char* name;
    Hold hold;
    bool grab;
    size_t tailRequests;  // GetInputFocus requests sent before the close
    char order;
  } cases[] = {
      {"a server grab, then an Await", Hold::Await, true, 3, 'l'},
      {"a server grab, then a FakeInput delayed 9 s", Hold::Delay, true, 3, 'B'},
      {"an Await, then 64 KB of requests", Hold::Await, false, 16384, 'l'},
      {"shut out by another client's server grab", Hold::ShutOut, false, 3, 'B'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoundTripProbe probe(srv.display(), srv.pid());
    ASSERT_TRUE(probe.connected());
    RawX held(srv.display(), c.order);
    ASSERT_EQ(held.Handshake(), 1);
    uint32_t window = held.idBase() | 1;
    Bytes p;
    ASSERT_TRUE(held.Send(CreateWindowRequest(held, window, held.rootWindow()) + held.Request(43, 0, {})));
    ASSERT_TRUE(held.ReadReplyOrError(p) && p[0] == 1);
    if (c.hold == Hold::ShutOut) {
      ASSERT_TRUE(watcher.Send(watcher.Request(36, 0, {})));
      ASSERT_EQ(watcher.InternAtom("STRING", true), 31u);
    }
    Bytes hold = c.grab ? held.Request(36, 0, {}) : Bytes{};
    hold += HoldRequests(held, c.hold, sync, xtest, held.idBase() | 2, 9000);
    ASSERT_TRUE(held.Send(hold));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A property on the root says whether what it sent last ran.
    ASSERT_TRUE(watcher.Send(watcher.Request(19, 0, Words(watcher, {watcher.rootWindow(), mark}))));
    Bytes tail = SetStringProperty(held, held.rootWindow(), mark, "x");
    for (size_t i = 0; i < c.tailRequests; ++i) tail += held.Request(43, 0, {});
    ASSERT_TRUE(held.Send(tail));
    held.Close();
    Bytes getMark = watcher.Request(20, 0, Words(watcher, {watcher.rootWindow(), mark, 0, 0, 1}));
    if (c.hold == Hold::ShutOut) {
      // It stays while the grab does.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_TRUE(watcher.Send(watcher.Request(3, 0, Words(watcher, {window}))) && watcher.ReadReplyOrError(p));
      EXPECT_EQ(p[0], 1) << "the shut-out client went before the grab ended";
      ASSERT_TRUE(watcher.Send(watcher.Request(37, 0, {})));
    }
    // Nobody waits for it: the idle client's round trips go on, a new
    // client is answered.
    probe.Start();
    EXPECT_TRUE(WindowGoneWithin(watcher, window, 3000)) << "the client's window outlived its connection";
    if (c.hold == Hold::ShutOut) {
      ASSERT_TRUE(watcher.Send(getMark) && watcher.ReadReplyOrError(p));
      EXPECT_TRUE(p[0] == 1 && watcher.Get32(p.data() + 16) == 1) << "what it sent before its end was dropped";
    }
    {
      RawX fresh(srv.display());
      EXPECT_EQ(fresh.Handshake(), 1) << "a new client was not answered";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RoundTripStats stats = probe.Stop();
    std::printf("[ idle client ] %s: %s\n", c.name, stats.Describe().c_str());
    EXPECT_EQ(StallFault(stats), "");
  }
  ExpectNoSanitizerReports(srv);
}

TEST(HostileClients, AnAlarmStormTakesOnlyItsOwnersShareOfTheServer) {
  Server srv(EveryExtension());
  ASSERT_TRUE(srv.ready());
  struct Case {
    const char* name;
    int alarms;
    bool readsItsEvents;
    char order;
  } cases[] = {
      {"2,000 alarms each due every millisecond, their events read", 2000, true, 'l'},
      {"2,000 alarms each due every millisecond, their events never read", 2000, false, 'B'},
      {"12,000 alarms, more than one turn's share", 12000, true, 'l'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoundTripProbe probe(srv.display(), srv.pid());
    ASSERT_TRUE(probe.connected());
    auto storm = std::make_unique<RawX>(srv.display(), c.order);
    ASSERT_EQ(storm->Handshake(), 1);
    uint8_t sync = ExtensionMajor(*storm, "SYNC");
    uint32_t serverTime = ServerTimeCounter(*storm, sync);
    ASSERT_NE(serverTime, 0u);
    std::unique_ptr<Drain> drain;
    if (c.readsItsEvents) drain = std::make_unique<Drain>(storm->fd());
    probe.Start();
    ASSERT_TRUE(storm->Send(AlarmStorm(*storm, sync, serverTime, c.alarms, storm->idBase() | 1)));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (drain) {
      EXPECT_GT(drain->Stop(), 32u * 100000) << "the storm never got going";
    }
    // Its end (every alarm freed) holds up nobody either.
    storm.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RoundTripStats stats = probe.Stop();
    std::printf("[ idle client ] %s: %s\n", c.name, stats.Describe().c_str());
    EXPECT_EQ(StallFault(stats), "");
  }
  ExpectNoSanitizerReports(srv);
}

// ---- properties that grow without end ----

// BIG-REQUESTS on for a raw client; false when the server does not have it.
bool EnableBigRequests(RawX& x) {
  uint8_t major = ExtensionMajor(x, "BIG-REQUESTS");
  Bytes p;
  return major && x.Send(x.Request(major, 0, {})) && x.ReadReplyOrError(p) && p[0] == 1;
}

// ChangeProperty of `bytes` 8-bit STRING items, as a big request.
Bytes BigChangeProperty(const RawX& x, uint8_t mode, uint32_t window, uint32_t property, uint32_t bytes) {
  uint32_t words = 7 + (bytes + 3) / 4;
  Bytes b = {18, mode, 0, 0};
  x.Put32(b, words);
  b += Words(x, {window, property, 31}) + Bytes{8, 0, 0, 0} + Words(x, {bytes});
  b.resize(size_t{words} * 4, 'p');
  return b;
}

// A property of `megabytes` MB, replaced then appended to 1 MB at a time
// (no request carries more than 4 MB).
Bytes PropertyOfMegabytes(const RawX& x, uint32_t window, uint32_t property, int megabytes) {
  Bytes all = BigChangeProperty(x, 0, window, property, 1u << 20);
  Bytes append = BigChangeProperty(x, 2, window, property, 1u << 20);
  for (int i = 1; i < megabytes; ++i) all += append;
  return all;
}

// The errors (their sequence numbers) of the requests before a round trip.
std::vector<uint16_t> ErrorsUntilRoundTrip(RawX& x, int code, int major, std::string* other) {
  std::vector<uint16_t> seqs;
  Bytes p;
  if (!x.Send(x.Request(43, 0, {}))) return seqs;
  while (x.ReadReplyOrError(p, 60000) && p[0] == 0) {
    if (p[1] == code && p[10] == major)
      seqs.push_back(x.Get16(p.data() + 2));
    else
      *other += "error " + std::to_string(p[1]) + " of request " + std::to_string(p[10]) + "; ";
  }
  if (p.empty() || p[0] != 1) *other += "no round trip";
  return seqs;
}

// A property's length in bytes (GetProperty with no data asked), -1 when
// the window does not have it.
int64_t PropertyBytes(RawX& x, uint32_t window, uint32_t property) {
  Bytes p;
  if (!x.Send(x.Request(20, 0, Words(x, {window, property, 0, 0, 0}))) || !x.ReadReplyOrError(p) || p[0] != 1)
    return -2;
  return x.Get32(p.data() + 8) ? int64_t{x.Get32(p.data() + 12)} : -1;
}

// ---- image floods ----

// The first screen's root depth and the bits per pixel and scanline pad of
// its ZPixmap format, from the set-up; zeros when they are not there.
struct ImageFormat {
  int depth = 0, bpp = 0, pad = 0;
};
ImageFormat RootImageFormat(const RawX& x) {
  const Bytes& s = x.setup();
  ImageFormat f;
  if (s.size() < 32) return f;
  size_t formats = 32 + ((x.Get16(s.data() + 16) + 3u) & ~3u);
  size_t screen = formats + 8 * size_t{s[21]};
  if (screen + 40 > s.size()) return f;
  f.depth = s[screen + 38];
  for (size_t k = 0; k < s[21]; ++k)
    if (s[formats + 8 * k] == f.depth) {
      f.bpp = s[formats + 8 * k + 1];
      f.pad = s[formats + 8 * k + 2];
    }
  return f;
}

// PutImage (ZPixmap) of a w by h image whose every byte is `tag`, at (0, 0),
// as a big request when it does not fit an ordinary length.
Bytes FilledPutImage(const RawX& x, const ImageFormat& f, uint32_t drawable, uint32_t gc, int w, int h, uint8_t tag) {
  size_t row = ((size_t(w) * f.bpp + f.pad - 1) / f.pad) * f.pad / 8;
  size_t words = 6 + (row * h + 3) / 4;
  Bytes b = {72, 2};  // ZPixmap
  if (words > 0xFFFF) {
    x.Put16(b, 0);
    x.Put32(b, static_cast<uint32_t>(words + 1));
  } else {
    x.Put16(b, static_cast<uint16_t>(words));
  }
  b += Words(x, {drawable, gc});
  for (uint16_t v : {uint16_t(w), uint16_t(h), uint16_t(0), uint16_t(0)}) x.Put16(b, v);
  b += Bytes{0, static_cast<uint8_t>(f.depth), 0, 0};
  b.resize(b.size() + row * h, tag);
  b.resize(((b.size() + 3) & ~size_t{3}), 0);
  return b;
}

// A client that sends images as fast as its socket takes them (100 x 100
// ones in both byte orders, and 500 x 500 ones of 1 MB as big requests,
// each split over many of the socket's reads) gets only its share of the
// server: an idle client's round trips stay short meanwhile, a timer (an
// alarm on SERVERTIME) fires when it is due, and every image is read
// whole (no error, the last one's pixels are in the pixmap).
TEST(HostileClients, AnImageFloodTakesOnlyItsShareAndTimersStillFire) {
  Server srv(EveryExtension());
  ASSERT_TRUE(srv.ready());
  struct Case {
    const char* name;
    int size;
    char order;
  } cases[] = {
      {"100 x 100 images", 100, 'l'},
      {"100 x 100 images, most significant byte first", 100, 'B'},
      {"500 x 500 images as big requests", 500, 'l'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoundTripProbe probe(srv.display(), srv.pid());
    ASSERT_TRUE(probe.connected());
    RawX flood(srv.display(), c.order);
    ASSERT_EQ(flood.Handshake(), 1);
    ImageFormat f = RootImageFormat(flood);
    ASSERT_GT(f.bpp, 0);
    ASSERT_TRUE(c.size < 500 || EnableBigRequests(flood));
    uint32_t pix = flood.idBase() | 1, gc = flood.idBase() | 2;
    Bytes pixmap = Words(flood, {pix, flood.rootWindow()});
    flood.Put16(pixmap, static_cast<uint16_t>(c.size));
    flood.Put16(pixmap, static_cast<uint16_t>(c.size));
    Bytes setup = flood.Request(53, static_cast<uint8_t>(f.depth), pixmap) + flood.Request(55, 0, Words(flood, {gc, pix, 0}));
    ASSERT_TRUE(flood.Send(setup));
    const uint8_t tags[] = {0x11, 0x22, 0x33};
    std::vector<Bytes> images;
    for (uint8_t tag : tags) images.push_back(FilledPutImage(flood, f, pix, gc, c.size, c.size, tag));

    // The timer's client: an alarm due 300 ms from now, fired once.
    RawX timer(srv.display());
    ASSERT_EQ(timer.Handshake(), 1);
    Bytes q;
    timer.Put16(q, 4);
    timer.Put16(q, 0);
    q += Bytes{'S', 'Y', 'N', 'C'};
    Bytes p;
    ASSERT_TRUE(timer.Send(timer.Request(98, 0, q)) && timer.ReadReplyOrError(p) && p[0] == 1 && p[8]);
    uint8_t sync = p[9], alarmNotify = static_cast<uint8_t>(p[10] + 1);
    ASSERT_TRUE(timer.Send(timer.Request(sync, 0, {3, 1, 0, 0})) && timer.ReadReplyOrError(p) && p[0] == 1);
    uint32_t serverTime = ServerTimeCounter(timer, sync);
    ASSERT_NE(serverTime, 0u);

    std::atomic<bool> stop{false};
    std::atomic<size_t> sent{0};
    std::thread sender([&] {
      while (!stop && flood.Send(images[sent % images.size()])) ++sent;
    });
    probe.Start();
    auto armed = std::chrono::steady_clock::now();
    // Counter, value type relative, value 300, PositiveComparison, delta 0.
    // (No ASSERT until the sender is joined.)
    Bytes alarm = Words(timer, {timer.idBase() | 1, 0x1F, serverTime, 1, 0, 300, 2, 0, 0});
    EXPECT_TRUE(timer.Send(timer.Request(sync, 8, alarm)));
    bool fired = false;
    while (!fired && timer.Read(p, 10000)) fired = (p[0] & 0x7F) == alarmNotify;
    auto firedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - armed);
    size_t sentWhileArmed = sent;
    probe.WaitForTrips(20);
    stop = true;
    sender.join();
    RoundTripStats stats = probe.Stop();
    std::printf("[ idle client ] %s: %s; %zu images sent, the alarm came after %lld ms\n", c.name,
                stats.Describe().c_str(), sent.load(), static_cast<long long>(firedAfter.count()));
    EXPECT_TRUE(fired);
    EXPECT_GE(firedAfter.count(), 250);
    EXPECT_LT(firedAfter.count(), 2000);
    EXPECT_GT(sentWhileArmed, 2u) << "the flood never got going";
    EXPECT_EQ(StallFault(stats), "");
    // Nothing went wrong with any image, and the last one is what the
    // pixmap holds.
    ASSERT_TRUE(flood.Send(flood.Request(43, 0, {})));
    ASSERT_TRUE(flood.ReadReplyOrError(p, 60000));
    EXPECT_EQ(p[0], 1) << "error " << int(p[1]) << " for request " << int(p[10]) << " of sequence "
                       << flood.Get16(p.data() + 2);
    Bytes get = Words(flood, {pix});
    for (uint16_t v : {uint16_t(c.size / 2), uint16_t(c.size / 2), uint16_t(1), uint16_t(1)}) flood.Put16(get, v);
    get += Words(flood, {0xFFFFFFFF});
    ASSERT_TRUE(flood.Send(flood.Request(73, 2, get)));
    ASSERT_TRUE(flood.ReadReplyOrError(p, 60000));
    ASSERT_EQ(p[0], 1);
    ASSERT_GE(p.size(), 34u);
    ASSERT_GT(sent.load(), 0u);
    EXPECT_EQ(p[33], tags[(sent - 1) % images.size()]);
  }
  ExpectNoSanitizerReports(srv);
}

// A client may pile only so much in properties of windows that are not its
// own (the root's included): past 64 MB its changes give BadAlloc and
// leave the value as it was. Its own windows have no such bound. However
// big a property grows, change by change (appended or prepended), nobody
// waits for it: an idle client's round trips stay short.
TEST(HostileClients, PropertiesGrownWithoutEndHoldUpNobodyAndOnOthersWindowsAreBounded) {
  Server srv(EveryExtension());
  ASSERT_TRUE(srv.ready());
  RawX owner(srv.display());
  ASSERT_EQ(owner.Handshake(), 1);
  uint32_t othersWindow = owner.idBase() | 1;
  ASSERT_TRUE(owner.Send(CreateWindowRequest(owner, othersWindow, owner.rootWindow())));
  const uint32_t chunk = 1u << 20;
  // On its own window a value grows by half again at a time: each growth
  // that cannot be made in place copies it once, which takes a moment in
  // proportion to its size (some 180 ms at 256 MB here).
  const int ownChunks = 96;
  enum class Target { Root, OthersWindow, OwnWindow };
  struct Case {
    const char* name;
    Target target;
    uint8_t mode;  // 1 prepend, 2 append
    int chunks;
    int accepted;  // the rest get BadAlloc
    char order;
  } cases[] = {
      {"appends of 1 MB to a property of the root", Target::Root, 2, 80, 64, 'l'},
      {"prepends of 1 MB to a property of another client's window", Target::OthersWindow, 1, 72, 64, 'B'},
      {"appends of 1 MB to a property of its own window", Target::OwnWindow, 2, ownChunks, ownChunks, 'l'},
      {"prepends of 1 MB to a property of its own window", Target::OwnWindow, 1, ownChunks / 2, ownChunks / 2, 'B'},
  };
  const uint32_t prop = owner.InternAtom("XT_GROWN_WITHOUT_END");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoundTripProbe probe(srv.display(), srv.pid());
    ASSERT_TRUE(probe.connected());
    auto hostile = std::make_unique<RawX>(srv.display(), c.order);
    ASSERT_EQ(hostile->Handshake(), 1);
    ASSERT_TRUE(EnableBigRequests(*hostile));
    uint32_t window = c.target == Target::Root ? hostile->rootWindow() : othersWindow;
    if (c.target == Target::OwnWindow) {
      window = hostile->idBase() | 1;
      ASSERT_TRUE(hostile->Send(CreateWindowRequest(*hostile, window, hostile->rootWindow())));
    }
    Bytes change = BigChangeProperty(*hostile, c.mode, window, prop, chunk);
    // The first request of the run: its sequence number.
    uint16_t first = c.target == Target::OwnWindow ? 4 : 3;
    probe.Start();
    for (int i = 0; i < c.chunks; ++i) ASSERT_TRUE(hostile->Send(change)) << i;
    std::string other;
    std::vector<uint16_t> refused = ErrorsUntilRoundTrip(*hostile, 11, 18, &other);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RoundTripStats stats = probe.Stop();
    std::printf("[ idle client ] %s: %s\n", c.name, stats.Describe().c_str());
#ifndef __SANITIZE_ADDRESS__
    // Under the sanitizer a megabyte's copy alone takes tens of ms.
    EXPECT_EQ(StallFault(stats), "");
#endif
    EXPECT_EQ(other, "");
    std::vector<uint16_t> want;
    for (int i = c.accepted; i < c.chunks; ++i) want.push_back(static_cast<uint16_t>(first + i));
    EXPECT_EQ(refused, want) << "the changes refused (BadAlloc)";
    EXPECT_EQ(PropertyBytes(*hostile, window, prop), int64_t{c.accepted} * chunk);
    if (c.target == Target::OwnWindow) continue;
    // A deleted value gives its room back; another client has a bound of
    // its own.
    ASSERT_TRUE(hostile->Send(hostile->Request(19, 0, Words(*hostile, {window, prop}))));
    ASSERT_TRUE(hostile->Send(PropertyOfMegabytes(*hostile, window, prop, 48)));
    EXPECT_EQ(ErrorsUntilRoundTrip(*hostile, 11, 18, &other), std::vector<uint16_t>{});
    RawX second(srv.display());
    ASSERT_EQ(second.Handshake(), 1);
    ASSERT_TRUE(EnableBigRequests(second));
    uint32_t cut = second.InternAtom("XT_SECOND_CLIENTS_VALUE");
    ASSERT_TRUE(second.Send(PropertyOfMegabytes(second, window, cut, 64) +
                            BigChangeProperty(second, 2, window, cut, 4)));
    // Its sequence numbers: 1 to 3 before, 4 to 67 the 64 MB.
    EXPECT_EQ(ErrorsUntilRoundTrip(second, 11, 18, &other), std::vector<uint16_t>{68});
    EXPECT_EQ(other, "");
    // What a client gave another's window stays when it goes, as cut
    // buffers do, and no longer counts against anyone.
    hostile.reset();
    second.Close();
    EXPECT_EQ(PropertyBytes(owner, window, prop), int64_t{48} << 20);
    EXPECT_EQ(PropertyBytes(owner, window, cut), int64_t{64} << 20);
    ASSERT_TRUE(owner.Send(owner.Request(19, 0, Words(owner, {window, prop})) +
                           owner.Request(19, 0, Words(owner, {window, cut}))));
  }
  ExpectNoSanitizerReports(srv);
}

}  // namespace
