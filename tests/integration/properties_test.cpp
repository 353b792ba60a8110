// Properties over a real socket: ChangeProperty in every mode and format,
// GetProperty with offsets, lengths, delete and a wrong type, ListProperties,
// RotateProperties, PropertyNotify, and the errors of malformed requests
// (sent as raw bytes where libxcb would not build them).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "rawx.h"
#include "xcb_client.h"

using namespace xt_harness;
using namespace xt_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Stores property values on one window, reads them back and compares bytes, counts and the
// PropertyNotify lines with tables of cases. The byte helpers build the data, Set() and Get()
// carry it over the xcb connection, and Events() takes the notifications received since it was
// last called. The cases of a table share the window, so the valid-request tables restore the
// starting state and drain the events before each case. Malformed requests go through a second,
// raw connection to the same server and window, while the xcb client checks that the stored value
// survived.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Low byte first, so W16({1, 2}) is 01 00 02 00. This is the layout of the items in memory on a
// little-endian host, which xcb sends as it stands.
Bytes W16(std::initializer_list<uint16_t> v) {
  Bytes b;
  for (uint16_t x : v) b.insert(b.end(), {uint8_t(x), uint8_t(x >> 8)});
  return b;
}
// The same order for four bytes: W32({5}) is 05 00 00 00.
Bytes W32(std::initializer_list<uint32_t> v) {
  Bytes b;
  for (uint32_t x : v) b.insert(b.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
  return b;
}

class Properties : public ::testing::Test {
 protected:
  void SetUp() override {
    keeper_ = std::make_unique<XcbClient>(srv_);
    a_ = std::make_unique<XcbClient>(srv_);
    ASSERT_TRUE(keeper_->ok() && a_->ok());
    // PropertyChange is the one event selected, so the lists compared later hold nothing but
    // PropertyNotify lines.
    w_ = a_->Window(a_->root(), 0, 0, 10, 10, XCB_EVENT_MASK_PROPERTY_CHANGE);
    names_.Name(w_, "W");
    prop_ = a_->Atom("XT_PROP");
    a_->Events();
  }
  // The request counts items, not bytes: 6 bytes at format 16 are 3 items. The format must be at
  // least 8, since a smaller one makes the divisor 0; bad formats are sent raw instead.
  void Set(uint8_t mode, xcb_atom_t prop, xcb_atom_t type, uint8_t format, const Bytes& data) {
    xcb_change_property(a_->c, mode, w_, prop, type, format, static_cast<uint32_t>(data.size() / (format / 8)),
                        data.data());
  }
  // Fields that the answer does not fill stay zero, so after an error just error and badValue
  // carry information.
  struct Got {
    int error = 0;
    uint32_t badValue = 0;
    xcb_atom_t type = 0;
    int format = 0;
    uint32_t after = 0, items = 0;
    Bytes data;
  };
  // Waits for the answer and copies it into g before freeing it, so the result owns its data.
  // Offset and length count 4-byte units, as in the protocol.
  Got Get(xcb_atom_t prop, xcb_atom_t type, uint32_t offset, uint32_t length, bool del = false) {
    Got g;
    xcb_generic_error_t* e = nullptr;
    auto* r = xcb_get_property_reply(a_->c, xcb_get_property(a_->c, del, w_, prop, type, offset, length), &e);
    if (e) {
      g.error = e->error_code;
      // resource_id is the generic name of the error's value field; for BadValue it holds the
      // offending number.
      g.badValue = e->resource_id;
      free(e);
    }
    if (r) {
      g.type = r->type;
      g.format = r->format;
      g.after = r->bytes_after;
      g.items = r->value_len;
      auto* p = static_cast<uint8_t*>(xcb_get_property_value(r));
      // This length is in bytes, whereas value_len counts items of the stored format.
      g.data.assign(p, p + xcb_get_property_value_length(r));
      free(r);
    }
    return g;
  }
  // Gives membership only: a set sorts the atoms, so the order of the answer has to be checked on
  // the reply itself. A failed request gives an empty set.
  std::set<xcb_atom_t> List() {
    std::set<xcb_atom_t> out;
    auto* l = xcb_list_properties_reply(a_->c, xcb_list_properties(a_->c, w_), nullptr);
    if (!l) return out;
    out.insert(xcb_list_properties_atoms(l), xcb_list_properties_atoms(l) + xcb_list_properties_atoms_length(l));
    free(l);
    return out;
  }
  // Builds the line expected for one PropertyNotify. The atom appears as a number, and "new"
  // stands for any change of value, even one that adds no bytes.
  std::string Note(xcb_atom_t a, bool deleted = false) {
    return "Property " + std::to_string(a) + (deleted ? " deleted" : " new") + " on W";
  }
  std::vector<std::string> Events() { return names_.Describe(a_->Events()); }

  Server srv_;
  std::unique_ptr<XcbClient> keeper_, a_;
  xcb_window_t w_ = 0;
  xcb_atom_t prop_ = 0;
  EventNames names_;
};

struct Change {
  uint8_t mode;
  Bytes data;
  uint8_t format = 0;  // 0: the case's
};
// The format applies to each change that does not bring its own and is also the one expected at
// the end; value is the whole content after the last change.
struct ChangeCase {
  const char* what;
  uint8_t format;
  std::vector<Change> changes;
  Bytes value;
};

constexpr uint8_t kReplace = XCB_PROP_MODE_REPLACE, kPrepend = XCB_PROP_MODE_PREPEND,
                  kAppend = XCB_PROP_MODE_APPEND;

TEST_F(Properties, ChangeInEveryModeAndFormat) {
  // In the first case "abc" grows to "abcde" and then to "Zabcde". Only a replace may change the
  // format, so the last case turns one 32-bit item into two 8-bit ones.
  const ChangeCase cases[] = {
      {"8-bit", 8, {{kReplace, Str("abc")}, {kAppend, Str("de")}, {kPrepend, Str("Z")}}, Str("Zabcde")},
      {"16-bit", 16, {{kReplace, W16({1, 2})}, {kAppend, W16({3})}, {kPrepend, W16({0xFFFF})}},
       W16({0xFFFF, 1, 2, 3})},
      {"32-bit", 32, {{kReplace, W32({10, 20})}, {kPrepend, W32({5})}, {kAppend, W32({0xDEADBEEF})}},
       W32({5, 10, 20, 0xDEADBEEF})},
      {"append creates", 8, {{kAppend, Str("xy")}}, Str("xy")},
      {"prepend creates", 16, {{kPrepend, W16({7})}}, W16({7})},
      {"replace with nothing", 32, {{kReplace, W32({1, 2, 3})}, {kReplace, {}}}, {}},
      {"append nothing", 8, {{kReplace, Str("q")}, {kAppend, {}}, {kPrepend, {}}}, Str("q")},
      {"replace changes the format", 8, {{kReplace, W32({1}), 32}, {kReplace, Str("ab")}}, Str("ab")},
  };
  for (const ChangeCase& k : cases) {
    SCOPED_TRACE(k.what);
    // Starts each case without the property, which the two "creates" cases depend on. The event
    // this may cause is dropped on the next line.
    xcb_delete_property(a_->c, w_, prop_);
    a_->Events();
    std::vector<std::string> notes;
    uint8_t format = k.format;
    for (const Change& c : k.changes) {
      Set(c.mode, prop_, XCB_ATOM_INTEGER, c.format ? c.format : format, c.data);
      // One notification is due per request, including those that append or prepend nothing.
      notes.push_back(Note(prop_));
    }
    // 1000 units are 4000 bytes, more than these values hold, so nothing may remain after the
    // read.
    Got g = Get(prop_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1000);
    EXPECT_EQ(g.error, 0);
    // After a replace with nothing the property still exists, with its type and format but no
    // items.
    EXPECT_EQ(g.type, XCB_ATOM_INTEGER);
    EXPECT_EQ(g.format, format);
    EXPECT_EQ(g.items, k.value.size() / (format / 8));
    EXPECT_EQ(g.after, 0u);
    EXPECT_EQ(g.data, k.value);
    EXPECT_EQ(Events(), notes);
  }
}

struct ReadCase {
  const char* stored;  // 8-bit STRING value
  // Both are in 4-byte units, whatever the format of the value.
  uint32_t offset, length;
  bool del;
  xcb_atom_t type;  // asked for
  // When this is not 0, data and after are not compared.
  int error;
  std::string data;
  uint32_t after;
  bool deleted;
};

TEST_F(Properties, GetPropertyOffsetsLengthsAndDelete) {
  constexpr xcb_atom_t S = XCB_ATOM_STRING, I = XCB_ATOM_INTEGER, Any = XCB_GET_PROPERTY_TYPE_ANY;
  const char* ten = "0123456789";
  // Offset 1 and length 1 skip 4 of the 10 bytes, return "4567" and leave 2. Offset 3 would start
  // at byte 12 and is an error, while offset 2 into an 8-byte value starts exactly at its end and
  // returns nothing without an error.
  const ReadCase cases[] = {
      {ten, 0, 1, false, S, 0, "0123", 6, false},
      {ten, 1, 1, false, S, 0, "4567", 2, false},
      {ten, 2, 1, false, Any, 0, "89", 0, false},
      {ten, 2, 0, false, S, 0, "", 2, false},
      {ten, 0, 0xFFFFFFFFu, false, S, 0, ten, 0, false},  // long-length x 4 passes 2^32
      {ten, 2, 0x40000000u, false, S, 0, "89", 0, false},
      {ten, 3, 1, false, S, XCB_VALUE, "", 0, false},  // 12 bytes in: past the end
      {ten, 0x40000000u, 1, false, S, XCB_VALUE, "", 0, false},  // 2^32 bytes in, not 0
      {ten, 0x40000001u, 0xFFFFFFFFu, false, S, XCB_VALUE, "", 0, false},
      {ten, 0xFFFFFFFFu, 1, true, S, XCB_VALUE, "", 0, false},
      // A wrong type: the stored type and format, all bytes after, no data,
      // no deletion.
      {ten, 0, 100, true, I, 0, "", 10, false},
      // Delete only when nothing is left after what was read.
      {ten, 0, 1, true, S, 0, "0123", 6, false},
      {ten, 0, 0, true, S, 0, "", 10, false},
      {ten, 0, 3, true, S, 0, ten, 0, true},
      {ten, 2, 1, true, Any, 0, "89", 0, true},
      {"01234567", 2, 0, true, S, 0, "", 0, true},  // an offset at the very end
      {"01234567", 2, 5, false, S, 0, "", 0, false},
  };
  for (const ReadCase& k : cases) {
    SCOPED_TRACE(std::string(k.stored) + " offset " + std::to_string(k.offset) + " length " +
                 std::to_string(k.length) + (k.del ? " delete" : ""));
    // Stored anew for each case, because an earlier one may have deleted it.
    Set(kReplace, prop_, S, 8, Str(k.stored));
    a_->Events();
    Got g = Get(prop_, k.type, k.offset, k.length, k.del);
    EXPECT_EQ(g.error, k.error);
    if (k.error) {
      EXPECT_EQ(g.badValue, k.offset);
    } else {
      // The stored type comes back even when another type was asked for; this is how a caller
      // learns of the mismatch.
      EXPECT_EQ(g.type, S);
      EXPECT_EQ(g.format, 8);
      EXPECT_EQ(std::string(g.data.begin(), g.data.end()), k.data);
      EXPECT_EQ(g.items, k.data.size());
      EXPECT_EQ(g.after, k.after);
    }
    // Deletion needs the flag, a matching type and nothing left after the read, and it is
    // announced once.
    EXPECT_EQ(Events(), k.deleted ? std::vector<std::string>{Note(prop_, true)} : std::vector<std::string>{});
    EXPECT_EQ(List().count(prop_), k.deleted ? 0u : 1u);
  }
  // Offsets count 4-byte units whatever the format; a wrong type reports
  // the length in bytes.
  Set(kReplace, prop_, XCB_ATOM_CARDINAL, 16, W16({1, 2, 3}));
  Got g = Get(prop_, XCB_ATOM_INTEGER, 0, 10);
  EXPECT_EQ(g.after, 6u);
  EXPECT_EQ(g.format, 16);
  EXPECT_EQ(g.type, XCB_ATOM_CARDINAL);
  // One unit is 4 bytes and so skips two 16-bit items, leaving the third.
  g = Get(prop_, XCB_ATOM_CARDINAL, 1, 10);
  EXPECT_EQ(g.data, W16({3}));
  EXPECT_EQ(g.items, 1u);
  Set(kReplace, prop_, XCB_ATOM_CARDINAL, 32, W32({1, 2, 3}));
  g = Get(prop_, Any, 1, 1);
  EXPECT_EQ(g.data, W32({2}));
  // Of 12 bytes, 4 are skipped and 4 read, so 4 remain.
  EXPECT_EQ(g.after, 4u);
  // A property the window does not have.
  g = Get(a_->Atom("XT_ABSENT"), Any, 0, 10);
  // A missing property is a normal reply with type, format and lengths all zero.
  EXPECT_EQ(g.error, 0);
  EXPECT_EQ(g.type, 0u);
  EXPECT_EQ(g.format, 0);
  EXPECT_EQ(g.after, 0u);
  EXPECT_TRUE(g.data.empty());
  // TEXT is answered, and kept, as COMPOUND_TEXT.
  xcb_atom_t text = a_->Atom("TEXT"), ct = a_->Atom("COMPOUND_TEXT");
  Set(kReplace, prop_, text, 8, Str("t"));
  EXPECT_EQ(Get(prop_, Any, 0, 1).type, ct);
  // Asking for TEXT is now a wrong type, so the one stored byte is reported as remaining.
  EXPECT_EQ(Get(prop_, text, 0, 1).after, 1u);
}

// Raw requests, so that lengths and counts can disagree.
struct RawCase {
  const char* what;
  // data is the second byte of the request header: the mode for ChangeProperty and the delete flag
  // for GetProperty.
  uint8_t opcode, data;
  // Called with the raw connection just before sending, so that its Put functions write the
  // fields.
  std::function<Bytes(RawX&)> body;
  int error;
  uint32_t badValue;  // checked when not ~0
};

TEST_F(Properties, MalformedRequestsAnswerErrors) {
  RawX x(srv_.display());
  ASSERT_EQ(x.Handshake(), 1);
  uint32_t w = w_, p = prop_, s = XCB_ATOM_STRING;
  // Returns a builder for a ChangeProperty body in which n, the claimed item count, is independent
  // of dataBytes, the bytes really attached. The inner lambda copies its values, since it is
  // called after this one has returned.
  auto change = [&](uint32_t win, uint32_t prop, uint32_t type, uint8_t format, uint32_t n, size_t dataBytes) {
    return [=](RawX& r) {
      Bytes b;
      r.Put32(b, win);
      r.Put32(b, prop);
      r.Put32(b, type);
      // The format byte is followed by three bytes of padding.
      b.insert(b.end(), {format, 0, 0, 0});
      r.Put32(b, n);
      b.resize(b.size() + dataBytes, 'x');
      return b;
    };
  };
  // Builds a GetProperty body; extra appends bytes beyond its fixed size to make the request too
  // long.
  auto get = [&](uint32_t prop, uint32_t type, uint32_t offset, uint32_t length, size_t extra = 0) {
    return [=](RawX& r) {
      Bytes b;
      for (uint32_t v : {w, prop, type, offset, length}) r.Put32(b, v);
      b.resize(b.size() + extra, 0);
      return b;
    };
  };
  // The later mode cases need a stored 8-bit STRING to clash with, and the end of the test checks
  // that it is untouched.
  Set(kReplace, prop_, s, 8, Str("keep"));
  a_->Events();
  const uint32_t kAny = ~0u;
  // Three counts are chosen to overflow: 2^30 items of 4 bytes are 2^32 bytes, which is 0 in 32
  // bits and would agree with the empty body. The 2^31 16-bit items do the same, and 2^32-1 bytes
  // do so once rounded up to a multiple of 4.
  const RawCase cases[] = {
      {"mode 3", 18, 3, change(w, p, s, 8, 4, 4), XCB_VALUE, 3},
      {"format 7", 18, 0, change(w, p, s, 7, 4, 4), XCB_VALUE, 7},
      {"format 0", 18, 0, change(w, p, s, 0, 0, 0), XCB_VALUE, 0},
      {"format 64", 18, 0, change(w, p, s, 64, 1, 8), XCB_VALUE, 64},
      {"more items than data", 18, 0, change(w, p, s, 8, 5, 4), XCB_LENGTH, kAny},
      {"more data than items", 18, 0, change(w, p, s, 8, 3, 8), XCB_LENGTH, kAny},
      {"2^30 items of 32 bits", 18, 0, change(w, p, s, 32, 0x40000000u, 0), XCB_LENGTH, kAny},
      {"2^32-1 items of 8 bits", 18, 0, change(w, p, s, 8, 0xFFFFFFFFu, 0), XCB_LENGTH, kAny},
      {"2^31 items of 16 bits", 18, 0, change(w, p, s, 16, 0x80000000u, 0), XCB_LENGTH, kAny},
      {"too short", 18, 0, [](RawX& r) { Bytes b; r.Put32(b, 0); r.Put32(b, 0); r.Put32(b, 0); r.Put32(b, 0); return b; },
       XCB_LENGTH, kAny},
      {"no such window", 18, 0, change(0x7FFFF0, p, s, 8, 4, 4), XCB_WINDOW, 0x7FFFF0},
      {"property None", 18, 0, change(w, 0, s, 8, 4, 4), XCB_ATOM, 0},
      {"type no atom", 18, 0, change(w, p, 0x7FFFFFF, 8, 4, 4), XCB_ATOM, 0x7FFFFFF},
      {"prepend another type", 18, 1, change(w, p, XCB_ATOM_INTEGER, 8, 4, 4), XCB_MATCH, kAny},
      {"append another format", 18, 2, change(w, p, s, 16, 2, 4), XCB_MATCH, kAny},
      {"get: delete 2", 20, 2, get(p, 0, 0, 1), XCB_VALUE, 2},
      {"get: type no atom", 20, 0, get(p, 0x7FFFFFF, 0, 1), XCB_ATOM, 0x7FFFFFF},
      {"get: property no atom", 20, 0, get(0x7FFFFFF, 0, 0, 1), XCB_ATOM, 0x7FFFFFF},
      {"get: too long", 20, 0, get(p, 0, 0, 1, 4), XCB_LENGTH, kAny},
      {"delete: no atom", 19, 0, [&](RawX& r) { Bytes b; r.Put32(b, w); r.Put32(b, 0x7FFFFFF); return b; },
       XCB_ATOM, 0x7FFFFFF},
      {"list: no window", 21, 0, [](RawX& r) { Bytes b; r.Put32(b, 0x7FFFF0); return b; }, XCB_WINDOW, 0x7FFFF0},
  };
  for (const RawCase& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case must draw exactly one answer. A ChangeProperty that succeeds sends none, so the
    // read below would have nothing of its own to receive.
    ASSERT_TRUE(x.Send(x.Request(k.opcode, k.data, k.body(x))));
    Bytes pkt;
    ASSERT_TRUE(x.ReadReplyOrError(pkt));
    // In an error packet byte 0 is 0, byte 1 is the error code and bytes 4 to 7 hold the bad
    // value.
    EXPECT_EQ(pkt[0], 0) << "not an error";
    EXPECT_EQ(pkt[1], k.error);
    if (k.badValue != kAny) {
      EXPECT_EQ(x.Get32(pkt.data() + 4), k.badValue);
    }
  }
  // Nothing changed and nothing was announced; the connection still works.
  Got g = Get(prop_, XCB_GET_PROPERTY_TYPE_ANY, 0, 10);
  EXPECT_EQ(std::string(g.data.begin(), g.data.end()), "keep");
  EXPECT_EQ(Events(), std::vector<std::string>{});
  // A usable answer here shows that requests and replies are still in step after the errors.
  EXPECT_NE(x.InternAtom("XT_PROP", true), 0u);
  // Deleting a property the window lacks is no error.
  EXPECT_EQ(a_->ErrorOf(xcb_delete_property_checked(a_->c, w_, a_->Atom("XT_ABSENT"))), 0);
  EXPECT_EQ(Events(), std::vector<std::string>{});
}

struct RotateCase {
  std::vector<int> names;  // indexes into P0, P1, P2 (3 = a name the window lacks, 4 = no atom)
  int16_t delta;
  int error;
  // For a case with an error these are the starting values, as a refused rotation must not move
  // some of them.
  std::vector<std::string> values;  // of P0, P1, P2 afterwards
  std::vector<int> notes;            // PropertyNotify NewValue for these names
};

TEST_F(Properties, ListAndRotate) {
  xcb_atom_t atoms[5] = {a_->Atom("XT_P0"), a_->Atom("XT_P1"), a_->Atom("XT_P2"), a_->Atom("XT_PX"), 0x7FFFFFF};
  // With delta 1 the value of each name moves to the next one in the list: "0" goes from P0 to P1
  // and "2" wraps round to P0, which reads 2, 0, 1.
  const std::vector<std::string> kSame = {"0", "1", "2"}, kBy1 = {"2", "0", "1"}, kBy2 = {"1", "2", "0"};
  // The delta counts modulo the number of names: -1 acts as 2, 32767 as 1 (3 x 10922 + 1) and
  // -32768 also as 1. The list order decides, not the atoms: over P2, P0 the two values swap and
  // P1 keeps its own.
  const RotateCase cases[] = {
      {{0, 1, 2}, 1, 0, kBy1, {0, 1, 2}},
      {{0, 1, 2}, 2, 0, kBy2, {0, 1, 2}},
      {{0, 1, 2}, 5, 0, kBy2, {0, 1, 2}},   // a delta larger than the count
      {{0, 1, 2}, -1, 0, kBy2, {0, 1, 2}},
      {{0, 1, 2}, 32767, 0, kBy1, {0, 1, 2}},
      {{0, 1, 2}, -32768, 0, kBy1, {0, 1, 2}},
      {{0, 1, 2}, 3, 0, kSame, {}},  // a multiple of the count: nothing
      {{0, 1, 2}, 0, 0, kSame, {}},
      {{2, 0}, 1, 0, {"2", "1", "0"}, {2, 0}},
      {{}, 1, 0, kSame, {}},
      {{0, 0, 1}, 1, XCB_MATCH, kSame, {}},  // a name twice
      {{0, 3}, 1, XCB_MATCH, kSame, {}},     // a name the window lacks
      {{0, 4}, 1, XCB_ATOM, kSame, {}},
  };
  for (const RotateCase& k : cases) {
    std::string trace = "delta " + std::to_string(k.delta) + " over";
    for (int n : k.names) trace += " " + std::to_string(n);
    SCOPED_TRACE(trace);
    for (xcb_atom_t a : atoms) xcb_delete_property(a_->c, w_, a);
    for (int i = 0; i < 3; ++i) Set(kReplace, atoms[i], XCB_ATOM_STRING, 8, Str(std::to_string(i)));
    a_->Events();
    std::vector<xcb_atom_t> names;
    for (int n : k.names) names.push_back(atoms[n]);
    // The checked form waits for the outcome, so the rotation is finished before events and values
    // are read.
    EXPECT_EQ(a_->ErrorOf(xcb_rotate_properties_checked(a_->c, w_, static_cast<uint16_t>(names.size()), k.delta,
                                                        names.data())),
              k.error);
    std::vector<std::string> notes;
    for (int n : k.notes) notes.push_back(Note(atoms[n]));
    // Notifications follow the order of the names in the request, and a rotation that moves
    // nothing sends none.
    EXPECT_EQ(Events(), notes);
    for (int i = 0; i < 3; ++i) {
      Got g = Get(atoms[i], XCB_ATOM_STRING, 0, 1);
      EXPECT_EQ(std::string(g.data.begin(), g.data.end()), k.values[i]) << "P" << i;
    }
    // Values move but the set of names does not, and XT_PX must not come into being through a
    // failed request.
    EXPECT_EQ(List(), (std::set<xcb_atom_t>{atoms[0], atoms[1], atoms[2]}));
  }
  // ListProperties answers the newest property first.
  for (xcb_atom_t a : atoms) xcb_delete_property(a_->c, w_, a);
  // Stored as P1, P0, P2, so the newest-first answer is P2, P0, P1, which differs from both
  // storing and atom index order.
  for (int i : {1, 0, 2}) Set(kReplace, atoms[i], XCB_ATOM_STRING, 8, Str("v"));
  auto* l = xcb_list_properties_reply(a_->c, xcb_list_properties(a_->c, w_), nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(std::vector<xcb_atom_t>(xcb_list_properties_atoms(l),
                                    xcb_list_properties_atoms(l) + xcb_list_properties_atoms_length(l)),
            (std::vector<xcb_atom_t>{atoms[2], atoms[0], atoms[1]}));
  free(l);
  // A RotateProperties whose length disagrees with its count.
  RawX x(srv_.display());
  ASSERT_EQ(x.Handshake(), 1);
  Bytes b;
  x.Put32(b, w_);
  // Claims three names with a delta of 1, but two atoms follow: the body has 16 bytes where three
  // names need 20.
  x.Put16(b, 3);
  x.Put16(b, 1);
  x.Put32(b, atoms[0]);
  x.Put32(b, atoms[1]);
  // 114 is the opcode of RotateProperties.
  ASSERT_TRUE(x.Send(x.Request(114, 0, b)));
  Bytes pkt;
  ASSERT_TRUE(x.ReadReplyOrError(pkt));
  EXPECT_EQ(pkt[0], 0);
  EXPECT_EQ(pkt[1], XCB_LENGTH);
}

}  // namespace
