/*
 * Runs lines through the server log and compares the bytes that land in a temporary file. A
 * fixture points the log at a file named after the process ID and resets the logger, then deletes
 * the file and restores the earlier name. The file is read back in binary, so CR and LF show
 * exactly as written. The fatal error tests let a child process do the logging and exit, and the
 * parent then reads the file it left.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/os/log.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = "/tmp/xt-logtest-" + std::to_string(getpid()) + ".txt";
    // Copied before the name is replaced, so that TearDown can put it back.
    saved_ = LogFileName();
    SetLogFileName(path_.c_str());
    LogResetForTest();
  }
  void TearDown() override {
    unlink(path_.c_str());
    SetLogFileName(saved_.c_str());
  }
  std::string path_, saved_;
};

// A missing line end is added and a single final LF becomes CR LF. Only that LF is looked at, so a
// line ending in CR LF comes out as CR CR LF, an LF inside the line stays bare, and an empty line
// is a lone CR LF. The leftover text is absent from the expected bytes because the first write
// truncates the file.
TEST_F(LogTest, LineEndsAndTruncation) {
  {
    std::ofstream old(path_);
    old << "left over from an earlier run\n";
  }
  LogPrintf("plain");
  LogPrintf("with lf\n");
  LogPrintf("with crlf\r\n");
  LogPrintf("%s", "");
  LogPrintf("inner\nlf");
  LogPrintf("%d-%s", 42, "x");
  EXPECT_EQ(Slurp(path_), "plain\r\nwith lf\r\nwith crlf\r\r\n\r\ninner\nlf\r\n42-x\r\n");
}

TEST_F(LogTest, LongLinesAreCut) {
  std::string big(600, 'a');
  LogPrintf("%s", big.c_str());
  EXPECT_EQ(Slurp(path_), std::string(509, 'a') + "\r\n");
}

TEST_F(LogTest, ShiftJisBecomesUtf8) {
  // "\x82\xa0" is HIRAGANA A in code page 932; 0x80 alone is not valid.
  LogPrintf("kana \x82\xa0 bad \x80!");
  // The pair 82 A0 becomes three UTF-8 bytes. The lone 80 turns into one question mark and takes
  // nothing with it, as the exclamation mark after it survives.
  EXPECT_EQ(Slurp(path_), "kana \xe3\x81\x82 bad ?!\r\n");
}

// The search resumes one byte after each hit, so overlapping hits count too: "aa" is found twice
// in "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Lines that repeat but for their numbers keep to a burst of 100; other
// kinds, and the request trace, are not held back. When the kind's place is
// taken by others, the number of lines left out is logged.
TEST_F(LogTest, RepeatedLinesKeepToABurstAndCountTheRest) {
  // The lines differ only in their numbers and so are one kind: 100 are written and 50 held back.
  for (int i = 0; i < 150; ++i) LogPrintf("client %d rejected from IP 10.0.0.%d port %d\n", i, i % 250, 6000 + i);
  LogPrintf("a line of its own");
  for (int i = 0; i < 150; ++i) LogPrintfEveryLine("Request: %s (# %d) at %d\n", "NoOperation", 127, i);
  std::string text = Slurp(path_);
  EXPECT_EQ(Count(text, " rejected from "), 100);
  EXPECT_EQ(Count(text, "a line of its own"), 1);
  EXPECT_EQ(Count(text, "Request: NoOperation"), 150);
  // No summary yet, because the kind still has its place in the table.
  EXPECT_EQ(Count(text, "more lines like"), 0);
  // Forty other kinds push the first out of the table of kinds.
  for (int k = 0; k < 40; ++k) LogPrintf("%s", std::string(static_cast<size_t>(k + 1), 'k').c_str());
  // The summary counts 150 - 100 = 50 lines and quotes the first line of the kind, client 0, not
  // the last one held back.
  text = Slurp(path_);
  EXPECT_EQ(Count(text, "(50 more lines like \"client 0 rejected from IP 10.0.0.0 port 6000\" were left out)"), 1)
      << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}

TEST_F(LogTest, UnopenableLogLosesLinesSilentlyAndLaterTruncates) {
  std::string missing = "/tmp/xt-no-such-dir-" + std::to_string(getpid()) + "/x.txt";
  SetLogFileName(missing.c_str());
  LogPrintf("lost");
  SetLogFileName(path_.c_str());
  {
    std::ofstream old(path_);
    old << "stale\n";
  }
  // The earlier failure to open must not stick: the new name is opened, "stale" is truncated away,
  // and "lost" is not written late.
  LogPrintf("first");
  EXPECT_EQ(Slurp(path_), "first\r\n");
}

TEST_F(LogTest, FatalErrorLogsAndExitsOne) {
  std::string msg(300, 'm');
  EXPECT_EXIT(FatalServerError("boom %s", msg.c_str()), ::testing::ExitedWithCode(1), "");
  std::string text = Slurp(path_);
  EXPECT_NE(text.find("\nFatal server error:\r\nboom " + msg + "\r\n\r\n"), std::string::npos) << text;
}

TEST_F(LogTest, FatalDuringFatalCleanupExitsAtOnce) {
  // The hook raises a second fatal error from inside the first one's cleanup; that must end the
  // process with code 1 and not recurse or log again.
  gFatalHooks.hostCleanup = [] { FatalServerError("again"); };
  EXPECT_EXIT(FatalServerError("first"), ::testing::ExitedWithCode(1), "");
  // The hook was set in the parent too, so it has to be cleared here or it would run in later
  // tests.
  gFatalHooks.hostCleanup = nullptr;
  std::string text = Slurp(path_);
  EXPECT_NE(text.find("first"), std::string::npos);
  EXPECT_EQ(text.find("again"), std::string::npos);
}

}  // namespace
