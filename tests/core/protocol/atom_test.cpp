/*
 * Checks the atom table, which gives names numbers and finds each from the other. The fixture
 * builds a new table for every test, so the predefined atoms end at 68 and the first atom a test
 * creates is 69. Names come with a length, and the last argument says whether an unknown name is
 * added or only looked up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/protocol/atom.h"

namespace {

class AtomTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateAtomTable(); }
  void TearDown() override { FreeAtomTable(); }
};

TEST_F(AtomTest, PredefinedAtomsHaveProtocolNumbers) {
  EXPECT_EQ(InternAtomByName("WM_NAME", 7, false), 39u);
  EXPECT_EQ(InternAtomByName("WM_TRANSIENT_FOR", 16, false), 68u);
  EXPECT_EQ(InternAtomByName("PRIMARY", 7, false), 1u);
  EXPECT_STREQ(AtomName(31), "STRING");
  EXPECT_EQ(LastAtom(), 68u);
}

TEST_F(AtomTest, CreateLookupAndBounds) {
  EXPECT_EQ(InternAtomByName("FOO", 3, false), None);
  EXPECT_EQ(LastAtom(), 68u);
  Atom foo = InternAtomByName("FOO", 3, true);
  EXPECT_EQ(foo, 69u);
  EXPECT_EQ(InternAtomByName("FOO", 3, true), foo);
  // Only the first n bytes count.
  EXPECT_EQ(InternAtomByName("FOOBAR", 3, false), foo);
  EXPECT_EQ(AtomName(0), nullptr);
  EXPECT_EQ(AtomName(70), nullptr);
  EXPECT_FALSE(IsValidAtom(0));
  EXPECT_TRUE(IsValidAtom(69));
  EXPECT_FALSE(IsValidAtom(70));
}

TEST_F(AtomTest, NamesWithNulBytesAndManyAtoms) {
  // The names differ only behind the NUL; a comparison that stopped there would give both the same
  // atom.
  const char a[] = {'A', 0, 'B'};
  const char b[] = {'A', 0, 'C'};
  Atom x = InternAtomByName(a, 3, true);
  Atom y = InternAtomByName(b, 3, true);
  EXPECT_NE(x, y);
  EXPECT_EQ(AtomNameLength(x), 3u);
  EXPECT_EQ(std::memcmp(AtomName(y), b, 3), 0);
  // Past the first table size, every atom keeps its name.
  for (int i = 0; i < 1000; ++i) {
    std::string n = "ATOM_" + std::to_string(i);
    InternAtomByName(n.data(), n.size(), true);
  }
  // Looked up only after all are added, so an entry lost while the table grew would show.
  for (int i = 0; i < 1000; ++i) {
    std::string n = "ATOM_" + std::to_string(i);
    Atom at = InternAtomByName(n.data(), n.size(), false);
    ASSERT_NE(at, None);
    ASSERT_EQ(std::string(AtomName(at), AtomNameLength(at)), n);
  }
}

}  // namespace
