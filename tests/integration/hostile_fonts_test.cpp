// Font directories and listings that could hold the server: FIFOs, devices
// and directories where font files or their indexes should be, gzip bombs,
// and one ListFontsWithInfo over a path of some 1,700 fonts. An idle
// client's round trips stay quick meanwhile (the probe's bounds: 99% within
// 50 ms, none over 200 ms), every trap is refused with the usual error, and
// the client that lists still gets every reply, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "hostile_fonts.h"
#include "rawx.h"
#include "round_trip_probe.h"

using namespace xt_harness;

namespace {

constexpr int kBadName = 15;
constexpr int kBadValue = 2;

std::string MiscFonts() { return InstallDir() + "/fonts/misc"; }

std::vector<std::string> ShippedFontPath() {
  return {MiscFonts(), InstallDir() + "/fonts/100dpi", InstallDir() + "/fonts/75dpi"};
}

// ListFonts: the names, in order.
std::vector<std::string> ListFonts(RawX& x, const std::string& pattern) {
  std::vector<uint8_t> body;
  x.Put16(body, 65535);
  x.Put16(body, static_cast<uint16_t>(pattern.size()));
  body.insert(body.end(), pattern.begin(), pattern.end());
  body.resize((body.size() + 3) & ~size_t{3}, 0);
  std::vector<uint8_t> p;
  std::vector<std::string> names;
  if (!x.Send(x.Request(49, 0, body)) || !x.ReadReplyOrError(p, 60000) || p[0] != 1) return names;
  for (size_t at = 32, i = 0; i < x.Get16(p.data() + 8) && at < p.size(); ++i) {
    size_t n = p[at];
    names.emplace_back(reinterpret_cast<const char*>(p.data() + at + 1), std::min(n, p.size() - at - 1));
    at += 1 + n;
  }
  return names;
}

// Nothing the sanitizers or the server's allocator saw amiss.
void ExpectNoMemoryFaults(Server& srv) {
  srv.stop();
  std::string out = ReadFile(srv.tmpDir() + "/stdout.txt");
  for (const char* mark : {"AddressSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"})
    EXPECT_EQ(out.find(mark), std::string::npos) << out.substr(0, 4000);
  EXPECT_EQ(srv.logText().find("freed twice"), std::string::npos);
}

// No font file, index or alias file blocks the server, whatever it is: each
// trap is refused at once with BadName (a font) or BadValue (a path element
// that is no font directory), a listing over them gives the one real font,
// and nobody waits meanwhile.
TEST(HostileFonts, FilesThatAreNoFontsAreRefusedAtOnce) {
  TrapFonts traps(MiscFonts() + "/6x13-iso8859-1.pcf");
  // The global alias file is read at every installation of a path that
  // names it: a FIFO there is refused like the others.
  ServerOptions o;
  o.profile["GlobalAliasFile"] = traps.fonts.File("fifo.pcf");
  Server srv(o);
  ASSERT_TRUE(srv.ready());
  traps.badElements.push_back("Global aliases");
  for (char order : {'l', 'B'}) {
    SCOPED_TRACE(order == 'l' ? "LSB first" : "MSB first");
    RoundTripProbe probe(srv.display(), srv.pid());
    ASSERT_TRUE(probe.connected());
    RawX x(srv.display(), order);
    ASSERT_EQ(x.Handshake(), 1);
    probe.Start();
    for (const std::string& element : traps.badElements)
      EXPECT_EQ(SetFontPath(x, {element, MiscFonts()}), kBadValue) << element;
    EXPECT_EQ(SetFontPath(x, {traps.fonts.path, MiscFonts()}), 0);
    uint32_t id = x.idBase() | 0x100;
    for (const auto& [name, error] : traps.traps) EXPECT_EQ(OpenFont(x, id++, name), error) << name;
    EXPECT_EQ(OpenFont(x, id++, traps.goodName), 0);
    EXPECT_EQ(OpenFont(x, id++, "fixed"), 0);
    std::vector<std::string> names;
    ASSERT_TRUE(x.Send(ListFontsWithInfoRequest(x, "xt-*", 1000)));
    ASSERT_TRUE(ReadFontInfoReplies(x, &names));
    EXPECT_EQ(names, std::vector<std::string>{traps.goodName});
    // A path that still holds the traps, set again: its directory is kept.
    EXPECT_EQ(SetFontPath(x, {traps.fonts.path, MiscFonts()}), 0);
    EXPECT_EQ(OpenFont(x, id++, traps.traps.front().first), kBadName);
    EXPECT_EQ(SetFontPath(x, {}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RoundTripStats stats = probe.Stop();
    std::printf("[ idle client ] traps, %s: %s\n", order == 'l' ? "LSB first" : "MSB first", stats.Describe().c_str());
    EXPECT_EQ(StallFault(stats), "");
  }
  ExpectNoMemoryFaults(srv);
}

// A folder of 100 gzip bombs: each is refused within milliseconds, so that
// opening every one of them and listing the folder hold up nobody.
TEST(HostileFonts, AFolderOfGzipBombsHoldsUpNobody) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  TrapFonts traps(MiscFonts() + "/6x13-iso8859-1.pcf", 34);
  RoundTripProbe probe(srv.display(), srv.pid());
  ASSERT_TRUE(probe.connected());
  RawX x(srv.display());
  ASSERT_EQ(x.Handshake(), 1);
  probe.Start();
  ASSERT_EQ(SetFontPath(x, {traps.fonts.path, MiscFonts()}), 0);
  uint32_t id = x.idBase() | 0x100;
  int bombs = 0;
  for (const auto& [name, error] : traps.traps) {
    if (name.find("bomb") == std::string::npos) continue;
    ++bombs;
    EXPECT_EQ(OpenFont(x, id++, name), error) << name;
  }
  EXPECT_EQ(bombs, 102);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> names;
    ASSERT_TRUE(x.Send(ListFontsWithInfoRequest(x, "xt-*", 1000)));
    ASSERT_TRUE(ReadFontInfoReplies(x, &names));
    EXPECT_EQ(names, std::vector<std::string>{traps.goodName});
  }
  EXPECT_EQ(SetFontPath(x, {}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RoundTripStats stats = probe.Stop();
  std::printf("[ idle client ] 102 gzip bombs opened and listed twice: %s\n", stats.Describe().c_str());
  EXPECT_EQ(StallFault(stats), "");
  ExpectNoMemoryFaults(srv);
}

// ListFontsWithInfo over the shipped path lists every font, replies in
// order and complete, each with the count of those still to come, and the
// client's next request answered after the last; an idle client is served
// throughout, the first time and again. A lister that closes in the middle
// is cleaned up and holds up nobody either.
TEST(HostileFonts, ALongListingWithInfoSharesTheServer) {
  ServerOptions o;
  std::string path;
  for (const std::string& e : ShippedFontPath()) path += (path.empty() ? "" : ",") + e;
  o.profile["FontPath"] = path;
  Server srv(o);
  ASSERT_TRUE(srv.ready());
  RawX lister(srv.display());
  ASSERT_EQ(lister.Handshake(), 1);
  std::vector<std::string> listed = ListFonts(lister, "*");
  ASSERT_GT(listed.size(), 1600u);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "listed again" : "the first listing");
    RoundTripProbe probe(srv.display(), srv.pid());
    ASSERT_TRUE(probe.connected());
    probe.Start();
    ASSERT_TRUE(lister.Send(ListFontsWithInfoRequest(lister, "*", 65535)));
    ASSERT_TRUE(lister.Send(lister.Request(43, 0, {})));
    std::vector<std::string> names;
    std::vector<uint32_t> remaining;
    ASSERT_TRUE(ReadFontInfoReplies(lister, &names, &remaining));
    std::vector<uint8_t> p;
    ASSERT_TRUE(lister.ReadReplyOrError(p));
    EXPECT_EQ(p[0], 1) << "GetInputFocus after the listing";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RoundTripStats stats = probe.Stop();
    std::printf("[ idle client ] ListFontsWithInfo of %zu fonts, %s: %s\n", names.size(),
                round ? "again" : "the first time", stats.Describe().c_str());
    EXPECT_EQ(StallFault(stats), "");
    // The names ListFonts gives, each once; each directory counts down.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), std::set<std::string>(listed.begin(), listed.end()));
    EXPECT_EQ(names.size(), listed.size());
    ASSERT_FALSE(remaining.empty());
    EXPECT_EQ(remaining.back(), 0u);
  }
  {
    RoundTripProbe probe(srv.display(), srv.pid());
    ASSERT_TRUE(probe.connected());
    probe.Start();
    // Closed with replies unread, the connection is reset: the listing's
    // next writes fail, while it runs or while it sleeps between turns. The
    // path is set anew each time, so that nothing listed before is kept and
    // each listing takes its time.
    int i = 0;
    for (int replies : {0, 1, 10, 100, 1000, 1600}) {
      ASSERT_EQ(SetFontPath(lister, {MiscFonts()}), 0);
      ASSERT_EQ(SetFontPath(lister, ShippedFontPath()), 0);
      RawX quitter(srv.display(), i++ % 2 ? 'B' : 'l');
      ASSERT_EQ(quitter.Handshake(), 1);
      ASSERT_TRUE(quitter.Send(ListFontsWithInfoRequest(quitter, "*", 65535)));
      std::vector<uint8_t> p;
      for (int k = 0; k < replies; ++k) ASSERT_TRUE(quitter.Read(p)) << k;
      quitter.Close();
    }
    RawX fresh(srv.display());
    EXPECT_EQ(fresh.Handshake(), 1);
    std::vector<std::string> names;
    ASSERT_TRUE(fresh.Send(ListFontsWithInfoRequest(fresh, "fixed", 10)));
    ASSERT_TRUE(ReadFontInfoReplies(fresh, &names));
    EXPECT_EQ(names, std::vector<std::string>{"fixed"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RoundTripStats stats = probe.Stop();
    std::printf("[ idle client ] listers that close in the middle: %s\n", stats.Describe().c_str());
    EXPECT_EQ(StallFault(stats), "");
  }
  ExpectNoMemoryFaults(srv);
}

}  // namespace
