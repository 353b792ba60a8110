// The pool and arena allocator, driven directly (it is built and tested the
// same way in sanitizer builds, where Xalloc itself goes to malloc).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "core/os/xalloc.h"
#include "core/os/xalloc_internal.h"

using namespace xalloc_detail;

namespace {

constexpr uint64_t kArena = 64ull << 20;  // small arenas keep the tests quick

class XallocTest : public ::testing::Test {
 protected:
  void SetUp() override { ReinitForTest(kArena, false); }
};

TEST_F(XallocTest, SizeClassesAndArenaBoundaries) {
  EXPECT_EQ(Alloc(0), nullptr);
  void* a = Alloc(200);
  EXPECT_TRUE(IsPoolCell(a));
  EXPECT_EQ(PoolClassOf(a), 6);
  void* b = Alloc(201);
  EXPECT_FALSE(IsPoolCell(b));
  // 201 bytes rounded to 16, plus the 16-byte header.
  EXPECT_EQ(BlockSize(b), 224u);
  struct {
    size_t n;
    int cls;
  } table[] = {{1, 0}, {8, 0}, {9, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {40, 3},
               {41, 4}, {72, 4}, {73, 5}, {136, 5}, {137, 6}, {200, 6}};
  for (auto& t : table) {
    void* p = Alloc(t.n);
    EXPECT_EQ(PoolClassOf(p), t.cls) << t.n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << t.n;
    Free(p);
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  Free(a);
  Free(b);
  EXPECT_TRUE(CheckArena());
}

TEST_F(XallocTest, ResizeWithinAndAcrossPools) {
  void* p = Alloc(100);
  ASSERT_EQ(PoolClassOf(p), 5);
  std::memset(p, 0x5A, 100);
  EXPECT_EQ(Resize(p, 130), p);  // still fits the 136-byte class
  void* q = Resize(p, 140);      // moves to the 200-byte class
  ASSERT_NE(q, p);
  EXPECT_EQ(PoolClassOf(q), 6);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char*>(q)[i], 0x5A);
  void* r = Resize(q, 5000);  // into the arena
  EXPECT_FALSE(IsPoolCell(r));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char*>(r)[i], 0x5A);
  EXPECT_EQ(Resize(r, 0), nullptr);
  EXPECT_NE(Resize(nullptr, 10), nullptr);
}

TEST_F(XallocTest, ArenaResizeGrowsInPlaceShrinksAndMoves) {
  void* a = Alloc(1000);
  void* b = Alloc(1000);
  void* c = Alloc(1000);
  std::memset(a, 1, 1000);
  Free(b);
  // The freed neighbour lets a grow in place.
  void* a2 = Resize(a, 1800);
  EXPECT_EQ(a2, a);
  EXPECT_GE(UsableSize(a2), 1800u);
  // Shrinking splits off the rest.
  void* a3 = Resize(a2, 300);
  EXPECT_EQ(a3, a);
  EXPECT_LT(BlockSize(a3), 400u);
  // Growing past c moves the block, keeping its contents.
  void* a4 = Resize(a3, 10000);
  EXPECT_NE(a4, a);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(static_cast<unsigned char*>(a4)[i], 1);
  Free(a4);
  Free(c);
  EXPECT_TRUE(CheckArena());
}

TEST_F(XallocTest, TrimThresholds) {
  uint64_t committed, uncommitted;
  // A freed payload just under the threshold leaves its pages committed...
  void* small = Alloc(kTrimBlock - 16);
  void* guard = Alloc(1000);
  Free(small);
  Statistics(&committed, &uncommitted);
  uint64_t before = committed;
  // ...one at the threshold trims: its pages go back.
  void* big = Alloc(kTrimBlock + 64 * 1024);
  std::memset(big, 7, kTrimBlock + 64 * 1024);
  Statistics(&committed, &uncommitted);
  EXPECT_GT(committed, before);
  Free(big);
  Statistics(&committed, &uncommitted);
  EXPECT_LE(committed, before + 8 * 4096);
  Free(guard);
  Trim();
  Statistics(&committed, &uncommitted);
  // After a trim every free block is reported uncommitted (header pages aside).
  EXPECT_LT(committed, 64u * 1024);
  EXPECT_TRUE(CheckArena());
}

TEST_F(XallocTest, ReserveOpensOnceWhenTheLowerHalfIsFull) {
  std::vector<void*> blocks;
  size_t chunk = 4u << 20;
  // The lower half holds 32 MB; going past it needs the reserve.
  for (int i = 0; i < 10; ++i) {
    void* p = Alloc(chunk);
    ASSERT_NE(p, nullptr) << i;
    blocks.push_back(p);
  }
  EXPECT_TRUE(ReserveReleased());
  // Once both halves are full the allocation fails cleanly.
  void* p;
  int more = 0;
  while ((p = Alloc(chunk)) != nullptr) {
    blocks.push_back(p);
    ++more;
    ASSERT_LT(more, 20);
  }
  EXPECT_TRUE(ReserveReleased());
  for (void* q : blocks) Free(q);
  EXPECT_TRUE(CheckArena());
  EXPECT_NE(Alloc(chunk), nullptr);
}

TEST(XallocSmallArena, WithoutReserveTheFirstExhaustionFails) {
  ReinitForTest(kArena, /*reserveFails=*/true);
  EXPECT_EQ(ArenaSize(), kArena / 2);
  std::vector<void*> blocks;
  void* p;
  while ((p = Alloc(4u << 20)) != nullptr) blocks.push_back(p);
  EXPECT_EQ(blocks.size(), 7u);  // 32 MB minus headers holds seven 4 MB blocks
  EXPECT_FALSE(IsPoolCell(nullptr));
  for (void* q : blocks) Free(q);
  EXPECT_TRUE(CheckArena());
  ReinitForTest(kArena, false);
}

TEST_F(XallocTest, RandomSequenceAgainstShadowModel) {
  std::mt19937 rng(12345);
  struct Block {
    size_t size;
    unsigned char fill;
  };
  std::map<unsigned char*, Block> live;
  auto check = [&](unsigned char* p, const Block& b) {
    for (size_t i = 0; i < b.size; i += 1 + b.size / 17)
      if (p[i] != b.fill) return false;
    return p[b.size - 1] == b.fill;
  };
  auto sizeDist = [&]() -> size_t {
    switch (rng() % 4) {
      case 0: return 1 + rng() % 200;
      case 1: return 201 + rng() % 4000;
      case 2: return 1 + rng() % 64;
      default: return 4000 + rng() % 200000;
    }
  };
  for (int step = 0; step < 20000; ++step) {
    unsigned op = rng() % 10;
    if (op < 4 || live.size() < 50) {
      size_t n = sizeDist();
      auto* p = static_cast<unsigned char*>(Alloc(n));
      ASSERT_NE(p, nullptr);
      // No overlap with any live block.
      auto it = live.upper_bound(p);
      if (it != live.end()) {
        ASSERT_LE(p + n, it->first);
      }
      if (it != live.begin()) {
        auto prev = std::prev(it);
        ASSERT_LE(prev->first + prev->second.size, p);
      }
      unsigned char fill = static_cast<unsigned char>(rng());
      std::memset(p, fill, n);
      live[p] = {n, fill};
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      unsigned char* p = it->first;
      Block b = it->second;
      ASSERT_TRUE(check(p, b)) << "step " << step;
      live.erase(it);
      if (op < 8) {
        Free(p);
      } else {
        size_t n = sizeDist();
        auto* q = static_cast<unsigned char*>(Resize(p, n));
        ASSERT_NE(q, nullptr);
        size_t keep = std::min(n, b.size);
        for (size_t i = 0; i < keep; ++i) ASSERT_EQ(q[i], b.fill) << "step " << step;
        std::memset(q, b.fill, n);
        live[q] = {n, b.fill};
      }
    }
    if (step % 1000 == 0) {
      ASSERT_TRUE(CheckArena()) << "step " << step;
    }
  }
  for (auto& [p, b] : live) {
    ASSERT_TRUE(check(p, b));
    Free(p);
  }
  EXPECT_TRUE(CheckArena());
}

TEST(XallocDeath, OrDieEndsInOutOfMemory) {
  EXPECT_EQ(XallocOrDie(0), nullptr);
  EXPECT_EQ(XallocOrDie(-5), nullptr);
  EXPECT_EXIT(XallocOrDie(int64_t{1} << 60), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(XallocResizeOrDie(nullptr, int64_t{1} << 60), ::testing::ExitedWithCode(1), "");
}

}  // namespace
