// The font requests over a real connection: QueryFont answers exactly what
// the PCF files hold (the test reads them itself), QueryTextExtents sums
// their metrics, and the request checks of OpenFont, CloseFont, ListFonts,
// ListFontsWithInfo, SetFontPath and GetFontPath.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "fonts_fixture.h"
#include "harness.h"
#include "rawx.h"

using namespace fonttest;
using xt_harness::RawX;

namespace {

// Talks to a running server in raw X requests and compares the replies with metrics and properties
// that the test reads from the PCF files itself. FileForName leads from a font name to its file,
// ReadReferencePcf supplies the expected values, and MetricAt decodes the reply's side. RoundTrip
// is for requests that must be answered, Check for those that are silent on success. All tests
// share one server but each has its own connection, so a changed font path would outlast the test
// that set it.
std::string FontDir() { return xt_harness::InstallDir() + "/fonts/misc"; }

class FontRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new xt_harness::Server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ready()) << server_->logText();
    x_ = std::make_unique<RawX>(server_->display());
    ASSERT_EQ(x_->Handshake(), 1);
    // IDs are handed out upwards from the base the server assigned to this connection.
    next_ = x_->idBase() + 1;
  }
  uint32_t NewId() { return next_++; }

  std::vector<uint8_t> Body32(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> b;
    for (uint32_t w : words) x_->Put32(b, w);
    return b;
  }
  // Sends a request and reads its reply or error.
  std::vector<uint8_t> RoundTrip(uint8_t op, uint8_t data, const std::vector<uint8_t>& body) {
    // Suits only requests that bring a reply or an error; after a request that succeeds silently
    // the read would find nothing to take.
    EXPECT_TRUE(x_->Send(x_->Request(op, data, body)));
    std::vector<uint8_t> p;
    EXPECT_TRUE(x_->ReadReplyOrError(p));
    return p;
  }
  // An error code, or 0 when the request was answered or needed no answer.
  int Check(uint8_t op, uint8_t data, const std::vector<uint8_t>& body) {
    EXPECT_TRUE(x_->Send(x_->Request(op, data, body)));
    // Requests are answered in order, so an error of the request under test arrives before the
    // answer to this one. If this one's own answer comes first, the tested request succeeded.
    std::vector<uint8_t> p = RoundTrip(43, 0, {});  // GetInputFocus may be missing: any answer syncs
    // Byte 0 is zero for an error and byte 10 holds the opcode that failed. An error for 43 itself
    // only shows that GetInputFocus was refused, not the request under test.
    if (!p.empty() && p[0] == 0 && p[10] != 43) {
      std::vector<uint8_t> again;
      // The first read took the error, so the answer to request 43 is still waiting. Left there,
      // it would be mistaken for the answer to the next request.
      x_->ReadReplyOrError(again);
      return p[1];
    }
    return 0;
  }
  std::vector<uint8_t> OpenFontBody(uint32_t id, const std::string& name) {
    std::vector<uint8_t> b;
    x_->Put32(b, id);
    x_->Put16(b, static_cast<uint16_t>(name.size()));
    x_->Put16(b, 0);
    b.insert(b.end(), name.begin(), name.end());
    return b;
  }
  int OpenFont(uint32_t id, const std::string& name) { return Check(45, 0, OpenFontBody(id, name)); }

  static xt_harness::Server* server_;
  std::unique_ptr<RawX> x_;
  uint32_t next_ = 0;
};
xt_harness::Server* FontRequests::server_ = nullptr;

// The file of a name in the built directory, aliases followed.
std::string FileForName(std::string name) {
  // An alias may lead to another alias. The limit of five steps ends the search even when aliases
  // form a circle.
  for (int step = 0; step < 5; ++step) {
    // Opened anew at each step, because the line for the new name may stand before the one just
    // matched.
    std::ifstream ali(FontDir() + "/fonts.ali");
    std::string line;
    bool aliased = false;
    while (std::getline(ali, line)) {
      std::istringstream in(line);
      std::string a, target;
      // Words are split at blanks and compared exactly, so quoted aliases with blanks in them and
      // names in other case are not found.
      if (in >> a >> target && a == name) {
        name = target;
        aliased = true;
        break;
      }
    }
    if (!aliased) break;
  }
  std::ifstream dir(FontDir() + "/fonts.dir");
  std::string line;
  // The first line holds the number of entries and is dropped.
  std::getline(dir, line);
  while (std::getline(dir, line)) {
    // The file name ends at the first blank; the rest of the line is the font name, which may
    // contain blanks itself.
    size_t sp = line.find(' ');
    if (line.substr(sp + 1) == name) return FontDir() + "/" + line.substr(0, sp);
  }
  return "";
}

RefMetric MetricAt(RawX& x, const uint8_t* p) {
  // Get16 gives an unsigned value, so a bearing of -2 arrives as 65534 and needs the cast to
  // int16_t. The last field, the attributes, stays unsigned.
  auto s = [&](int off) { return static_cast<int>(static_cast<int16_t>(x.Get16(p + off))); };
  return RefMetric{s(0), s(2), s(4), s(6), s(8), static_cast<int>(x.Get16(p + 10))};
}

TEST_F(FontRequests, QueryFontMatchesThePcfFiles) {
  // The list mixes short names that go through aliases with full names, and includes a font with
  // two-byte characters, where the rows count as well as the columns.
  for (const std::string name : {"fixed", "9x15", "cursor", "-misc-fixed-medium-r-normal--14-130-75-75-c-140-jisx0208.1983-0",
                                 "-misc-fixed-medium-r-normal--20-200-75-75-c-100-iso8859-1"}) {
    SCOPED_TRACE(name);
    std::string file = FileForName(name);
    ASSERT_FALSE(file.empty());
    RefPcf ref = ReadReferencePcf(ReadFile(file));
    ASSERT_TRUE(ref.ok);
    uint32_t id = NewId();
    ASSERT_EQ(OpenFont(id, name), 0);
    std::vector<uint8_t> r = RoundTrip(47, 0, Body32({id}));
    ASSERT_EQ(r[0], 1);
    EXPECT_EQ(MetricAt(*x_, &r[8]), ref.minb);
    EXPECT_EQ(MetricAt(*x_, &r[24]), ref.maxb);
    EXPECT_EQ(x_->Get16(&r[40]), ref.firstCol);
    EXPECT_EQ(x_->Get16(&r[42]), ref.lastCol);
    EXPECT_EQ(x_->Get16(&r[44]), ref.defaultCh);
    EXPECT_EQ(r[49], ref.firstRow);
    EXPECT_EQ(r[50], ref.lastRow);
    EXPECT_EQ(static_cast<int16_t>(x_->Get16(&r[52])), ref.ascent);
    EXPECT_EQ(static_cast<int16_t>(x_->Get16(&r[54])), ref.descent);
    uint32_t nprops = x_->Get16(&r[46]);
    uint32_t ninfos = x_->Get32(&r[56]);
    ASSERT_EQ(nprops, ref.props.size());
    // Once the size is known to match the two counts, the property and metric offsets below stay
    // inside the reply.
    ASSERT_EQ(r.size(), 60 + 8 * nprops + 12 * ninfos);
    // The length field counts 4-byte words beyond the first 32 bytes.
    EXPECT_EQ(x_->Get32(&r[4]), (r.size() - 32) / 4);
    std::map<uint32_t, std::pair<uint32_t, bool>> got;
    // Keyed by atom, so the order in which the server sends the properties does not matter.
    for (uint32_t i = 0; i < nprops; ++i) got[x_->Get32(&r[60 + 8 * i])] = {x_->Get32(&r[64 + 8 * i]), false};
    for (const RefProp& p : ref.props) {
      // Asks only for an existing atom. A result of 0 shows that the server never made the name,
      // which creating it here would hide.
      uint32_t atom = x_->InternAtom(p.name, true);
      ASSERT_NE(atom, 0u) << p.name;
      ASSERT_TRUE(got.count(atom)) << p.name;
      if (p.isString)
        EXPECT_EQ(got[atom].first, x_->InternAtom(p.text, true)) << p.name;
      else
        EXPECT_EQ(static_cast<int32_t>(got[atom].first), p.value) << p.name;
    }
    // Every cell in row-major order, missing cells zero.
    uint32_t cols = ref.lastCol - ref.firstCol + 1, rows = ref.lastRow - ref.firstRow + 1;
    // The attributes are left out; only the five dimensions decide whether the bounds agree.
    auto same = [](const RefMetric& a, const RefMetric& b) {
      return a.left == b.left && a.right == b.right && a.width == b.width && a.ascent == b.ascent &&
             a.descent == b.descent;
    };
    // A font whose bounds agree sends no per-character metrics.
    ASSERT_EQ(ninfos, same(ref.minb, ref.maxb) ? 0 : cols * rows);
    const uint8_t* infos = &r[60 + 8 * nprops];
    for (uint32_t cell = 0; cell < ninfos; ++cell) {
      // A negative index marks a cell without a glyph, for which the reply must carry zeros.
      int g = ref.indices[cell];
      RefMetric want = g < 0 ? RefMetric{} : ref.GlyphMetric(g);
      ASSERT_EQ(MetricAt(*x_, infos + 12 * cell), want) << "cell " << cell;
    }
    EXPECT_EQ(Check(46, 0, Body32({id})), 0);
  }
}

TEST_F(FontRequests, QueryTextExtentsSumsTheMetrics) {
  std::string file = FileForName("-misc-fixed-medium-r-normal--20-200-75-75-c-100-iso8859-1");
  RefPcf ref = ReadReferencePcf(ReadFile(file));
  uint32_t id = NewId();
  ASSERT_EQ(OpenFont(id, "-misc-fixed-medium-r-normal--20-200-75-75-c-100-iso8859-1"), 0);
  const std::string text = "Wj_q";
  // Three characters in two words: the odd-length flag drops the last.
  for (size_t n : {text.size(), text.size() - 1}) {
    std::vector<uint8_t> b = Body32({id});
    // All four characters are sent in both rounds; for n = 3 only the flag tells the server to
    // ignore the last.
    for (char ch : text) {
      // Each character is two bytes with the high one first, whatever the byte order of the
      // connection.
      b.push_back(0);
      b.push_back(static_cast<uint8_t>(ch));
    }
    std::vector<uint8_t> r = RoundTrip(48, n != text.size() ? 1 : 0, b);
    ASSERT_EQ(r[0], 1);
    // The ascent and descent start at the lowest 16-bit value, so that the first glyph sets them
    // even when its own are negative.
    int width = 0, left = 0, right = 0, asc = -32768, desc = -32768;
    for (size_t i = 0; i < n; ++i) {
      // The glyph metrics the font hands out: its ink metrics where it has them.
      const RefMetric& m = ref.GlyphMetric(ref.indices[static_cast<uint8_t>(text[i]) - ref.firstCol]);
      // Starting from the first glyph instead of zero matters for a positive left bearing, which
      // min would otherwise lose against 0.
      if (i == 0) left = m.left, right = m.right;
      // Here width is still the pen position before this glyph. It grows only at the end of the
      // step; added earlier, it would shift every bearing by one advance.
      left = std::min(left, width + m.left);
      right = std::max(right, width + m.right);
      asc = std::max(asc, m.ascent);
      desc = std::max(desc, m.descent);
      width += m.width;
    }
    EXPECT_EQ(static_cast<int16_t>(x_->Get16(&r[12])), asc);
    EXPECT_EQ(static_cast<int16_t>(x_->Get16(&r[14])), desc);
    EXPECT_EQ(static_cast<int32_t>(x_->Get32(&r[16])), width);
    EXPECT_EQ(static_cast<int32_t>(x_->Get32(&r[20])), left);
    EXPECT_EQ(static_cast<int32_t>(x_->Get32(&r[24])), right);
  }
  // The flag with no characters.
  std::vector<uint8_t> bad = RoundTrip(48, 1, Body32({id}));
  // An odd length cannot come from an empty string: 0 words times 2 minus 1 would be -1
  // characters.
  EXPECT_EQ(bad[0], 0);
  EXPECT_EQ(bad[1], 16);  // BadLength
}

TEST_F(FontRequests, OpenCloseAndErrors) {
  uint32_t a = NewId(), b = NewId();
  EXPECT_EQ(OpenFont(a, "\x01\x02\x7f"), 15);  // BadName: nothing printable
  EXPECT_EQ(OpenFont(a, "no-such-font-at-all"), 15);       // BadName
  // The same ID is used again on purpose: the two failed attempts must not have claimed it.
  ASSERT_EQ(OpenFont(a, "FiXeD"), 0);                      // case does not matter
  ASSERT_EQ(OpenFont(b, "fixed"), 0);
  EXPECT_EQ(OpenFont(b, "fixed"), 14);                     // BadIDChoice
  // Both IDs name the same font. Closing one must leave the other usable, while the closed ID
  // itself becomes invalid.
  EXPECT_EQ(Check(46, 0, Body32({a})), 0);
  std::vector<uint8_t> r = RoundTrip(47, 0, Body32({b}));  // the other ID still works
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(Check(46, 0, Body32({a})), 7);                 // BadFont
  // A GC answers for its font.
  uint32_t gc = NewId();
  std::vector<uint8_t> body = Body32({gc, x_->rootWindow(), 0x4000, b});
  ASSERT_EQ(Check(55, 0, body), 0);
  std::vector<uint8_t> viaGc = RoundTrip(47, 0, Body32({gc}));
  ASSERT_EQ(viaGc[0], 1);
  // Compared from byte 8 on, since the sequence number in the first bytes differs from one reply
  // to the next.
  EXPECT_EQ(std::vector<uint8_t>(viaGc.begin() + 8, viaGc.end()), std::vector<uint8_t>(r.begin() + 8, r.end()));
  // Length checks.
  std::vector<uint8_t> open = OpenFontBody(NewId(), "fixed");
  open.resize(open.size() + 4);
  EXPECT_EQ(Check(45, 0, open), 16);
  EXPECT_EQ(Check(47, 0, Body32({b, 0})), 16);
}

std::vector<std::string> Names(RawX& x, const std::vector<uint8_t>& r) {
  std::vector<std::string> v;
  size_t p = 32;
  // Each name is a length byte followed by its characters, packed without padding, so the position
  // moves by 1 + n.
  for (uint32_t i = 0; i < x.Get16(&r[8]); ++i) {
    uint8_t n = r[p];
    v.emplace_back(reinterpret_cast<const char*>(&r[p + 1]), n);
    p += 1 + n;
  }
  return v;
}

TEST_F(FontRequests, ListFontsAndItsInfo) {
  // Only builds the request. ListFonts (49) and ListFontsWithInfo (50) share this layout, so the
  // opcode alone selects between them.
  auto list = [&](const std::string& pattern, uint16_t max, uint8_t op = 49) {
    std::vector<uint8_t> b;
    x_->Put16(b, max);
    x_->Put16(b, static_cast<uint16_t>(pattern.size()));
    b.insert(b.end(), pattern.begin(), pattern.end());
    return x_->Request(op, 0, b);
  };
  std::vector<uint8_t> r;
  ASSERT_TRUE(x_->Send(list("", 100)));
  ASSERT_TRUE(x_->ReadReplyOrError(r));
  EXPECT_EQ(x_->Get16(&r[8]), 0);
  ASSERT_TRUE(x_->Send(list("*", 65535)));
  ASSERT_TRUE(x_->ReadReplyOrError(r));
  std::vector<std::string> all = Names(*x_, r);
  EXPECT_GT(all.size(), 400u);  // larger than one 8 KB piece
  EXPECT_NE(std::find(all.begin(), all.end(), "fixed"), all.end());
  ASSERT_TRUE(x_->Send(list("*", 3)));
  ASSERT_TRUE(x_->ReadReplyOrError(r));
  EXPECT_EQ(x_->Get16(&r[8]), 3);
  // An alias lists under its own name when its target exists.
  ASSERT_TRUE(x_->Send(list("fixed", 10)));
  ASSERT_TRUE(x_->ReadReplyOrError(r));
  EXPECT_EQ(Names(*x_, r), std::vector<std::string>{"fixed"});

  // With info: one reply per font, then the empty one of length 7.
  ASSERT_TRUE(x_->Send(list("*-fixed-*-13-*-iso8859-1", 1000, 50)));
  int fonts = 0;
  for (;;) {
    ASSERT_TRUE(x_->ReadReplyOrError(r));
    ASSERT_EQ(r[0], 1);
    if (r[1] == 0) {
      // The closing reply has the fixed 60 bytes and nothing more: (60 - 32) / 4 = 7 words.
      EXPECT_EQ(x_->Get32(&r[4]), 7u);
      break;
    }
    uint32_t nprops = x_->Get16(&r[46]);
    // The name follows the properties, 8 bytes each after the fixed 60, and byte 1 of the reply is
    // its length.
    std::string name(reinterpret_cast<const char*>(&r[60 + 8 * nprops]), r[1]);
    EXPECT_NE(name.find("-13-"), std::string::npos) << name;
    ++fonts;
  }
  EXPECT_GE(fonts, 4);
  ASSERT_TRUE(x_->Send(list("fixed", 1, 50)));
  ASSERT_TRUE(x_->ReadReplyOrError(r));
  ASSERT_EQ(r[0], 1);
  ASSERT_EQ(r[1], 5);
  uint32_t nprops = x_->Get16(&r[46]);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[60 + 8 * nprops]), 5), "fixed");
  EXPECT_EQ(static_cast<int16_t>(x_->Get16(&r[52])), 11);
  // The closing reply comes even when the maximum of one font is reached, and has to be read so
  // that the next request finds its own answer.
  ASSERT_TRUE(x_->ReadReplyOrError(r));
  EXPECT_EQ(r[1], 0);
  // A pattern longer than the request.
  std::vector<uint8_t> bad = list("*", 10);
  // Bytes 6 and 7 hold the pattern length. It now claims 40 characters where the request carries
  // one.
  bad[6] = 40;
  ASSERT_TRUE(x_->Send(bad));
  ASSERT_TRUE(x_->ReadReplyOrError(r));
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 16);
}

TEST_F(FontRequests, FontPathRequests) {
  std::vector<uint8_t> r = RoundTrip(52, 0, {});
  ASSERT_EQ(r[0], 1);
  ASSERT_EQ(x_->Get16(&r[8]), 1);
  // The path list starts at byte 32 with a length byte, so the first directory's text begins at
  // 33.
  std::string dir(reinterpret_cast<const char*>(&r[33]), r[32]);
  EXPECT_EQ(dir, FontDir());
  auto setPath = [&](const std::vector<std::string>& names, int extra = 0) {
    std::vector<uint8_t> b;
    x_->Put16(b, static_cast<uint16_t>(names.size()));
    x_->Put16(b, 0);
    for (const std::string& n : names) {
      b.push_back(static_cast<uint8_t>(n.size()));
      b.insert(b.end(), n.begin(), n.end());
    }
    std::vector<uint8_t> req = x_->Request(51, 0, b);
    req.resize(req.size() + extra, 0);
    // The request was built before the spare bytes were added, so its length field is written
    // again from the new size, counted in words. For this reason extra must be a multiple of 4.
    uint16_t words = static_cast<uint16_t>(req.size() / 4);
    req[2] = static_cast<uint8_t>(x_->big() ? words >> 8 : words);
    req[3] = static_cast<uint8_t>(x_->big() ? words : words >> 8);
    return req;
  };
  auto check = [&](const std::vector<uint8_t>& req) {
    EXPECT_TRUE(x_->Send(req));
    // SetFontPath is silent on success, so GetFontPath follows it. If an error comes first, its
    // reply is still to be read, as in Check.
    std::vector<uint8_t> p = RoundTrip(52, 0, {});
    if (p[0] == 0) {
      std::vector<uint8_t> again;
      x_->ReadReplyOrError(again);
      return static_cast<int>(p[1]);
    }
    return 0;
  };
  EXPECT_EQ(check(setPath({"/no/such/directory"})), 2);  // BadValue
  EXPECT_EQ(check(setPath({dir}, 4)), 16);                // 4 spare bytes
  std::vector<uint8_t> past = setPath({dir});
  // Byte 8 is the length of the first name, after the 4-byte header, the 2-byte count and 2 unused
  // bytes.
  past[8] = 200;  // the name runs past the request
  EXPECT_EQ(check(past), 16);
  // An empty list brings back the default path, which also leaves the shared server fit for the
  // tests that follow.
  EXPECT_EQ(check(setPath({})), 0);  // the default path again
  r = RoundTrip(52, 0, {});
  EXPECT_EQ(x_->Get16(&r[8]), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[33]), r[32]), dir);
  uint32_t id = NewId();
  EXPECT_EQ(OpenFont(id, "fixed"), 0);
}

}  // namespace

namespace {

TEST_F(FontRequests, ScaledSizeOpensAScaledInstance) {
  // No bitmap of 6x13's family has 26 pixels: the scaler doubles it.
  uint32_t id = NewId();
  ASSERT_EQ(OpenFont(id, "-misc-fixed-medium-r-semicondensed--26-*-*-*-*-*-iso8859-1"), 0);
  std::vector<uint8_t> r = RoundTrip(47, 0, Body32({id}));
  ASSERT_EQ(r[0], 1);
  int ascent = static_cast<int16_t>(x_->Get16(&r[52])), descent = static_cast<int16_t>(x_->Get16(&r[54]));
  EXPECT_EQ(ascent + descent, 26);
  EXPECT_NEAR(ascent, 22, 1);
  // The maximum bounds start at byte 24 and the width is their third 16-bit field. Doubling makes
  // 6 pixels into 12.
  EXPECT_EQ(static_cast<int16_t>(x_->Get16(&r[24 + 4])), 12);  // maximum width
  uint32_t nprops = x_->Get16(&r[46]);
  uint32_t pixelSize = x_->InternAtom("PIXEL_SIZE", true);
  bool found = false;
  for (uint32_t i = 0; i < nprops; ++i)
    if (x_->Get32(&r[60 + 8 * i]) == pixelSize) {
      found = true;
      EXPECT_EQ(x_->Get32(&r[64 + 8 * i]), 26u);
    }
  // Without this check the loop would pass silently if the property were absent altogether.
  EXPECT_TRUE(found);
}

}  // namespace

namespace {

TEST_F(FontRequests, OtherByteOrderGetsTheSameAnswers) {
  RawX big(server_->display(), 'B');
  ASSERT_EQ(big.Handshake(), 1);
  uint32_t id = big.idBase() + 1;
  for (RawX* x : {x_.get(), &big}) {
    // Each client may only create IDs in its own range, so the second connection counts from its
    // own base.
    uint32_t fid = x == &big ? id : NewId();
    std::vector<uint8_t> b;
    x->Put32(b, fid);
    x->Put16(b, 4);
    x->Put16(b, 0);
    for (char c : std::string("9x15")) b.push_back(static_cast<uint8_t>(c));
    ASSERT_TRUE(x->Send(x->Request(45, 0, b)));
    std::vector<uint8_t> q;
    x->Put32(q, fid);
    // OpenFont sends nothing on success, so the single read below gets the QueryFont reply. Had
    // the open failed, its error would come first and r[0] would not be 1.
    ASSERT_TRUE(x->Send(x->Request(47, 0, q)));
    std::vector<uint8_t> r;
    ASSERT_TRUE(x->ReadReplyOrError(r));
    ASSERT_EQ(r[0], 1);
    EXPECT_EQ(static_cast<int16_t>(x->Get16(&r[52])), 12);  // 9x15: ascent 12
    EXPECT_EQ(x->Get16(&r[42]), 255);
    EXPECT_EQ(static_cast<int16_t>(x->Get16(&r[24 + 4])), 9);
  }
}

}  // namespace
