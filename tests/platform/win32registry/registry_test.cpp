/*
 * Drives the registry calls against files in a temporary directory. Values are set through key
 * handles, written to a file, and read back after the directory is set again, which drops what is
 * held in memory. Callers use Shift-JIS while the file holds UTF-8, and lookups ignore case. A
 * damaged line in the file does not stop the rest from being read. The fixture gives each test a
 * fresh directory, so no key is left over from another test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/win32/registry.h"
#include "tests/harness/harness.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/xt-reg-XXXXXX";
    dir = mkdtemp(tmpl);
    xtplat::SetRegistryDirectory((dir + "/registry").c_str());
  }
  void TearDown() override {
    xtplat::SetRegistryDirectory(nullptr);
    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir;
};

// Reads a value of at most four bytes. Only rc tells a missing value from a stored 0, and the
// value's type is not checked.
DWORD QueryDword(HKEY k, const char* name, LONG* rc) {
  DWORD v = 0, type = 0, size = sizeof v;
  *rc = RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size);
  return v;
}

TEST_F(Registry, ValuesSurviveAReloadFromTheFile) {
  HKEY k;
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORV\\XTavrin\\Settings\\Font", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  const char* face = "\x82\x6c\x82\x72 \x96\xbe\x92\xa9,fixed,10;";  // Shift-JIS
  // The length counts the NUL, and the query after the reload must report the same 20 bytes.
  ASSERT_EQ(RegSetValueEx(k, "Name1", 0, REG_SZ, reinterpret_cast<const BYTE*>(face), strlen(face) + 1),
            ERROR_SUCCESS);
  // A null name sets the key's default value. It is stored as 4 bytes without a NUL, yet
  // RegQueryValue below must hand back a terminated string.
  ASSERT_EQ(RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("dflt"), 4), ERROR_SUCCESS);
  RegCloseKey(k);
  HKEY s;
  // Settings was not created by a call of its own: it came into being as the parent of Font, and
  // is found here in lower case.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\orv\\xtavrin\\settings", 0, KEY_ALL_ACCESS, &s),
            ERROR_SUCCESS);
  DWORD flag = 0x11, blob[2] = {1, 0xFFFFFFFF};
  ASSERT_EQ(RegSetValueEx(s, "Flag", 0, REG_DWORD, reinterpret_cast<BYTE*>(&flag), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(s, "Blob", 0, REG_BINARY, reinterpret_cast<BYTE*>(blob), 8), ERROR_SUCCESS);
  RegCloseKey(s);

  struct stat st;
  std::string file = dir + "/registry/HKLM.reg";
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(xt_harness::ReadFile(file).find("\xef\xbc\xad\xef\xbc\xb3"), std::string::npos);  // UTF-8 in the file

  xtplat::SetRegistryDirectory((dir + "/registry").c_str());  // forget, read again
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORV\\XTavrin\\Settings", 0, KEY_READ, &s), ERROR_SUCCESS);
  LONG rc;
  EXPECT_EQ(QueryDword(s, "FLAG", &rc), 0x11u);
  EXPECT_EQ(rc, ERROR_SUCCESS);
  DWORD got[2] = {}, type = 0, size = sizeof got;
  ASSERT_EQ(RegQueryValueEx(s, "Blob", nullptr, &type, reinterpret_cast<LPBYTE>(got), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(got[1], 0xFFFFFFFFu);
  char buf[64];
  LONG len = sizeof buf;
  ASSERT_EQ(RegQueryValue(s, "Font", buf, &len), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "dflt");
  HKEY f;
  ASSERT_EQ(RegOpenKeyEx(s, "Font", 0, KEY_READ, &f), ERROR_SUCCESS);
  // size is both input and output: it still holds the blob's 8, too small for the 20 bytes of
  // face.
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueEx(f, "name1", nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, face);
  EXPECT_EQ(size, strlen(face) + 1);
  // Enumeration names keys and values as they were written.
  char name[32];
  DWORD nlen = sizeof name;
  ASSERT_EQ(RegEnumKeyEx(s, 0, name, &nlen, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Font");
  nlen = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(s, 1, name, &nlen, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  nlen = sizeof name;
  // Name1 was set first but is at index 1, so after the reload the default value comes before it.
  ASSERT_EQ(RegEnumValue(f, 1, name, &nlen, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Name1");
  RegCloseKey(f);
  RegCloseKey(s);
}

TEST_F(Registry, QueriesFailSafely) {
  HKEY k;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "SOFTWARE\\ORV\\XTavrin", &k), ERROR_SUCCESS);
  DWORD one = 1;
  ASSERT_EQ(RegSetValueEx(k, "F35", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(k, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>("abcdef"), 7), ERROR_SUCCESS);
  char small[3];
  DWORD size = sizeof small;
  // Too small a buffer fails the call, and size then tells the 7 bytes needed: six letters and the
  // NUL.
  EXPECT_EQ(RegQueryValueEx(k, "Text", nullptr, nullptr, reinterpret_cast<LPBYTE>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 7u);
  size = 0;
  EXPECT_EQ(RegQueryValueEx(k, "Text", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 7u);
  LONG rc;
  QueryDword(k, "Missing", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  HKEY none;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORV\\XTavrin\\Settings", 0, KEY_READ, &none),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueEx(reinterpret_cast<HKEY>(0x1234), "x", nullptr, nullptr, nullptr, &size),
            ERROR_INVALID_HANDLE);
  // A key opened for reading refuses changes.
  HKEY ro;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\ORV\\XTavrin", 0, KEY_READ, &ro), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueEx(ro, "F35", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
  // A key with subkeys is not deleted; an empty one is.
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "SOFTWARE\\ORV"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(k, "F35"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(k, "F35"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "SOFTWARE\\ORV\\XTavrin"), ERROR_SUCCESS);
  // The handle outlives its key, deleted just above, and can still be closed, but only once.
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, GarbageLinesAreSkippedAndTheRestIsRead) {
  std::string rdir = dir + "/registry";
  // SetUp only names this directory, so the test makes it and puts its own file there for the
  // registry to read.
  mkdir(rdir.c_str(), 0700);
  {
    std::ofstream out(rdir + "/HKLM.reg");
    // Orphan stands before any key, zz is no hex number, and 123456789 has nine digits where a
    // DWORD takes at most eight. Lost follows a header without its closing bracket and must not
    // land in Settings. The second Settings header adds to the first instead of replacing it.
    out << "garbage without brackets\n"
           "\"Orphan\"=dword:1\n"
           "[SOFTWARE\\ORV\\XTavrin\\Settings]\n"
           "\"Flag\"=dword:00000002\n"
           "\"Convert\"=dword:zz\n"
           "\"DefColor\"=dword:123456789\n"
           "\"Bin\"=hex:0,1\n"
           "\"Unterminated=\"x\n"
           "[broken\n"
           "\"Lost\"=dword:1\n"
           "[SOFTWARE\\ORV\\XTavrin\\Settings]\r\n"
           "\"Name\"=\"quoted \\\" and \\\\\"\r\n";
  }
  xtplat::SetRegistryDirectory(rdir.c_str());
  HKEY k;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORV\\XTavrin\\Settings", 0, KEY_READ, &k), ERROR_SUCCESS);
  LONG rc;
  EXPECT_EQ(QueryDword(k, "Flag", &rc), 2u);
  QueryDword(k, "Convert", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  QueryDword(k, "DefColor", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  QueryDword(k, "Bin", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  QueryDword(k, "Lost", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  char buf[32];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegQueryValueEx(k, "Name", nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), &size), ERROR_SUCCESS);
  // The file escapes the inner quote and the backslash with a backslash each; both come back bare,
  // and the CR that ends the line is not part of the value.
  EXPECT_STREQ(buf, "quoted \" and \\");
  RegCloseKey(k);
  // The keys above a written key exist too.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORV", 0, KEY_READ, &k), ERROR_SUCCESS);
}

}  // namespace
