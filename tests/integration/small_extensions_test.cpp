// BIG-REQUESTS, XC-MISC and MIT-SUNDRY-NONSTANDARD over a real connection:
// the replies libxcb relies on, a big request the server must accept, and
// the ranges of free identifiers.
#include <gtest/gtest.h>
#include <xcb/bigreq.h>
#include <xcb/xc_misc.h>
#include <xcb/xcb.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

ServerOptions WithExtensions(unsigned mask) {
  ServerOptions o;
  o.profile["Extensions"] = std::to_string(mask);
  return o;
}

constexpr unsigned kBigReq = 0x40, kXCMisc = 0x80, kXie = 0x4, kResume = 0x200;

// An installation directory of links to the real one, with or without the
// stand-in XIE library beside them.
struct InstallCopy {
  std::string dir;
  explicit InstallCopy(bool withXie) {
    char tmpl[] = "/tmp/xt-install-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string real = InstallDir();
    if (DIR* d = opendir(real.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == ".." || n == "xie.dll") continue;
        EXPECT_EQ(symlink((real + "/" + n).c_str(), (dir + "/" + n).c_str()), 0) << n;
      }
      closedir(d);
    }
    if (withXie) {
      EXPECT_EQ(symlink((FixtureDir() + "/xie.dll").c_str(), (dir + "/xie.dll").c_str()), 0);
    }
  }
  ~InstallCopy() {
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") unlink((dir + "/" + n).c_str());
      }
      closedir(d);
    }
    rmdir(dir.c_str());
  }
};

// The major opcode of a named extension, or -1 when it is absent.
int MajorOf(xcb_connection_t* c, const char* name) {
  xcb_query_extension_reply_t* q =
      xcb_query_extension_reply(c, xcb_query_extension(c, strlen(name), name), nullptr);
  int major = q && q->present ? q->major_opcode : -1;
  free(q);
  return major;
}

TEST(SmallExtensions, BigRequestsLetsAClientSendALargeRequest) {
  Server srv(WithExtensions(kBigReq));
  ASSERT_TRUE(srv.ready());
  xcb_connection_t* c = xcb_connect(srv.displayName().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  // libxcb enables the extension itself; the maximum is the one it reports.
  uint32_t max = xcb_get_maximum_request_length(c);
  EXPECT_GT(max, 65535u);

  // A ChangeProperty of 400 KB cannot fit a 16-bit length.
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  std::vector<uint8_t> data(400 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  xcb_void_cookie_t ck = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, s->root, XCB_ATOM_CUT_BUFFER0,
                                                     XCB_ATOM_STRING, 8, data.size(), data.data());
  xcb_generic_error_t* e = xcb_request_check(c, ck);
  EXPECT_EQ(e, nullptr);
  free(e);
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, s->root, XCB_ATOM_CUT_BUFFER0, XCB_ATOM_STRING, 0, data.size() / 4), nullptr);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(xcb_get_property_value_length(r), static_cast<int>(data.size()));
  EXPECT_EQ(std::memcmp(xcb_get_property_value(r), data.data(), data.size()), 0);
  free(r);
  xcb_disconnect(c);
}

TEST(SmallExtensions, BigRequestsEnableReplyInBothByteOrders) {
  Server srv(WithExtensions(kBigReq));
  ASSERT_TRUE(srv.ready());
  for (char order : {'l', 'B'}) {
    RawX x(srv.display(), order);
    ASSERT_EQ(x.Handshake(), 1);
    std::vector<uint8_t> name;
    const char* n = "BIG-REQUESTS";
    x.Put16(name, static_cast<uint16_t>(std::strlen(n)));
    x.Put16(name, 0);
    name.insert(name.end(), n, n + std::strlen(n));
    ASSERT_TRUE(x.Send(x.Request(98, 0, name)));  // QueryExtension
    std::vector<uint8_t> p;
    ASSERT_TRUE(x.ReadReplyOrError(p));
    ASSERT_EQ(p[0], 1);
    ASSERT_EQ(p[8], 1) << "extension present";
    uint8_t major = p[9];
    ASSERT_TRUE(x.Send(x.Request(major, 0, {})));  // BigReqEnable
    ASSERT_TRUE(x.ReadReplyOrError(p));
    ASSERT_EQ(p[0], 1);
    EXPECT_EQ(x.Get32(p.data() + 4), 0u) << "no extra reply words";
    EXPECT_EQ(x.Get32(p.data() + 8), 0xFFFFFu);
  }
}

TEST(SmallExtensions, XCMiscRangesAndLists) {
  Server srv(WithExtensions(kXCMisc));
  ASSERT_TRUE(srv.ready());
  xcb_connection_t* c = xcb_connect(srv.displayName().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_setup_t* setup = xcb_get_setup(c);

  xcb_xc_misc_get_version_reply_t* v =
      xcb_xc_misc_get_version_reply(c, xcb_xc_misc_get_version(c, 1, 1), nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->server_major_version, 1);
  EXPECT_EQ(v->server_minor_version, 1);
  free(v);

  // A fresh client owns nothing: the whole range is free.
  xcb_xc_misc_get_xid_range_reply_t* range =
      xcb_xc_misc_get_xid_range_reply(c, xcb_xc_misc_get_xid_range(c), nullptr);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->start_id, setup->resource_id_base);
  EXPECT_EQ(range->count, setup->resource_id_mask + 1);
  free(range);

  // Allocate the first identifiers and two further ones, then ask for lists
  // of several sizes: the free ones come in order, skipping those in use.
  // Asking for every ID there is brings a bounded part of them.
  xcb_screen_t* s = xcb_setup_roots_iterator(setup).data;
  for (uint32_t i : {0u, 1u, 2u, 5u, 7u})
    xcb_create_pixmap(c, s->root_depth, setup->resource_id_base + i, s->root, 4, 4);
  struct Case {
    uint32_t asked;
    uint32_t atLeast, atMost;
  } cases[] = {{0, 0, 0}, {5, 5, 5}, {0xFFFFFFFFu, 1, 65536}};
  for (const Case& k : cases) {
    xcb_xc_misc_get_xid_list_reply_t* l =
        xcb_xc_misc_get_xid_list_reply(c, xcb_xc_misc_get_xid_list(c, k.asked), nullptr);
    ASSERT_NE(l, nullptr) << k.asked;
    EXPECT_GE(l->ids_len, k.atLeast) << k.asked;
    EXPECT_LE(l->ids_len, k.atMost) << k.asked;
    uint32_t* ids = xcb_xc_misc_get_xid_list_ids(l);
    const uint32_t firstFree[] = {3, 4, 6, 8, 9, 10};
    for (uint32_t i = 0; i < l->ids_len && i < 6; ++i)
      EXPECT_EQ(ids[i], setup->resource_id_base + firstFree[i]) << k.asked << " #" << i;
    for (uint32_t i = 1; i < l->ids_len; ++i) ASSERT_LT(ids[i - 1], ids[i]) << "in order, each once";
    if (l->ids_len) {
      EXPECT_EQ(ids[l->ids_len - 1] & ~setup->resource_id_mask, setup->resource_id_base);
    }
    free(l);
  }
  // The largest free range now starts past the last one in use.
  range = xcb_xc_misc_get_xid_range_reply(c, xcb_xc_misc_get_xid_range(c), nullptr);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->start_id, setup->resource_id_base + 8);
  free(range);
  xcb_disconnect(c);
}

TEST(SmallExtensions, DisabledExtensionsAreAbsent) {
  Server srv(WithExtensions(0));
  ASSERT_TRUE(srv.ready());
  xcb_connection_t* c = xcb_connect(srv.displayName().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_query_extension_reply_t* big = xcb_get_extension_data(c, &xcb_big_requests_id);
  ASSERT_NE(big, nullptr);
  EXPECT_FALSE(big->present);
  EXPECT_EQ(xcb_get_maximum_request_length(c), xcb_get_setup(c)->maximum_request_length);
  // MIT-SUNDRY-NONSTANDARD is always there.
  xcb_query_extension_reply_t* q =
      xcb_query_extension_reply(c, xcb_query_extension(c, 22, "MIT-SUNDRY-NONSTANDARD"), nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(q->present);
  free(q);
  xcb_disconnect(c);
}

TEST(SmallExtensions, XieIsLoadedFromTheInstallationDirectory) {
  for (bool withLibrary : {false, true}) {
    SCOPED_TRACE(withLibrary ? "with xie.dll" : "without xie.dll");
    InstallCopy install(withLibrary);
    ServerOptions o = WithExtensions(kXie);
    o.env["XT_INSTALL_DIR"] = install.dir;
    Server srv(o);
    ASSERT_TRUE(srv.ready());
    xcb_connection_t* c = xcb_connect(srv.displayName().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    int major = MajorOf(c, "XIE");
    xcb_disconnect(c);
    bool logged = srv.logText().find("XIE not loaded - error ") != std::string::npos;
    if (!withLibrary) {
      EXPECT_EQ(major, -1);
      EXPECT_TRUE(logged) << srv.logText();
      continue;
    }
    EXPECT_FALSE(logged);
    ASSERT_GE(major, 128);
    // The library answers through the table: every function slot it needs
    // is filled, and so are the four data addresses.
    RawX x(srv.display());
    ASSERT_EQ(x.Handshake(), 1);
    ASSERT_TRUE(x.Send(x.Request(static_cast<uint8_t>(major), 0, {})));
    std::vector<uint8_t> p;
    ASSERT_TRUE(x.ReadReplyOrError(p));
    ASSERT_EQ(p[0], 1);
    EXPECT_GE(x.Get32(p.data() + 8), 23u);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 12, p.begin() + 16), std::vector<uint8_t>({1, 1, 1, 1}));
  }
}

// The session-resume client's SetState is told to the configuration
// library, which notes it in the log: the stored zone while materialised,
// an empty zone once dematerialised or stopped, nothing while no session
// was resumed.
TEST(SmallExtensions, ResumeStateReachesTheConfigurationLibrary) {
  Server srv(WithExtensions(kResume));
  ASSERT_TRUE(srv.ready());
  xcb_connection_t* c = xcb_connect(srv.displayName().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const int major = MajorOf(c, "ORV(C)1996-TavrinResumeExtension");
  xcb_disconnect(c);
  ASSERT_GE(major, 128);
  RawX x(srv.display());
  ASSERT_EQ(x.Handshake(), 1);
  auto text = [](const std::string& s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
  };
  std::vector<uint8_t> name(8, 0), zone = text("zone-a");
  name.insert(name.end(), zone.begin(), zone.end());
  ASSERT_TRUE(x.Send(x.Request(static_cast<uint8_t>(major), 1, name)));
  const std::string line = "session-resume state ";
  struct Case {
    const char* word;  // null: no word
    const char* logged;  // the zone the log names, null: no line
  } cases[] = {
      {nullptr, nullptr},
      {"materialised", "\"zone-a\""},
      {"dematerialised", "\"\""},
      {nullptr, "\"\""},
      {"-stop", "\"\""},
  };
  size_t seen = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.word ? k.word : "(no word)");
    std::vector<uint8_t> body(12, 0);
    body[0] = k.word ? 1 : 0;
    if (k.word) {
      std::vector<uint8_t> w = text(k.word);
      body.insert(body.end(), w.begin(), w.end());
    }
    ASSERT_TRUE(x.Send(x.Request(static_cast<uint8_t>(major), 2, body)));
    ASSERT_NE(x.InternAtom("PRIMARY", true), 0u);  // a round trip: the request ran
    std::string log = srv.logText();
    size_t at = log.find(line, seen);
    if (!k.logged) {
      EXPECT_EQ(at, std::string::npos) << log;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << log;
    size_t end = log.find_first_of("\r\n", at);
    std::string reported = log.substr(at + line.size(), end - at - line.size());
    EXPECT_EQ(reported, k.logged);
    seen = at + line.size();
  }
}

}  // namespace
