/*
 * Checks the answers given by message boxes that nobody can click, and strings loaded from a text
 * file. A queued answer is used before the default for the box's buttons, and the boxes are
 * recorded in a history that outlives a test, so the tests that read it clear it first. Callers
 * use Shift-JIS text; the history and the file hold UTF-8.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/win32/msgbox.h"

namespace {

TEST(MessageBoxHeadless, SafeAnswersPerKind) {
  xtplat::ClearMessageBoxHistory();
  struct {
    UINT type;
    int answer;
  } table[] = {{MB_OK, IDOK},          {MB_OKCANCEL, IDCANCEL},         {MB_RETRYCANCEL, IDCANCEL},
               {MB_YESNO, IDNO},       {MB_YESNOCANCEL, IDCANCEL},      {MB_ABORTRETRYIGNORE, IDIGNORE},
               {MB_RETRYCANCEL | MB_ICONQUESTION, IDCANCEL}};
  for (auto& t : table) EXPECT_EQ(MessageBox(nullptr, "text", "cap", t.type), t.answer) << t.type;
  ASSERT_EQ(xtplat::MessageBoxHistory().size(), std::size(table));
  EXPECT_EQ(xtplat::MessageBoxHistory()[0].text, "text");
}

TEST(MessageBoxHeadless, QueuedAnswerIsUsedOnceAndRecordedInUtf8) {
  xtplat::ClearMessageBoxHistory();
  xtplat::QueueMessageBoxAnswer(IDRETRY);
  EXPECT_EQ(MessageBox(nullptr, "\x82\xa0", "c", MB_RETRYCANCEL), IDRETRY);
  EXPECT_EQ(MessageBox(nullptr, "x", "c", MB_RETRYCANCEL), IDCANCEL);
  EXPECT_EQ(xtplat::MessageBoxHistory()[0].text, "\xe3\x81\x82");
  EXPECT_EQ(xtplat::MessageBoxHistory()[0].answer, IDRETRY);
}

TEST(StringTable, LoadStringGivesShiftJis) {
  std::string path = "/tmp/xt-strings-" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream out(path);
    // Entry 11 is one three-byte UTF-8 character and an escaped newline; it loads as two Shift-JIS
    // bytes plus one, hence the length of 3.
    out << "# comment\n10\tplain\n11\t\xe3\x81\x82\\n\n12\tbroken line without tab\nx\tbad id\n";
  }
  ASSERT_TRUE(xtplat::LoadStringTable(path.c_str()));
  char buf[32];
  EXPECT_EQ(LoadString(nullptr, 10, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "plain");
  EXPECT_EQ(LoadString(nullptr, 11, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "\x82\xa0\n");
  EXPECT_EQ(LoadString(nullptr, 99, buf, sizeof buf), 0);
  // Two characters and the NUL fill the 3 bytes.
  EXPECT_EQ(LoadString(nullptr, 10, buf, 3), 2);  // truncated to the buffer
  unlink(path.c_str());
}

}  // namespace
