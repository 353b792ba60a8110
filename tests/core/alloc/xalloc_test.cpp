// The pool and arena allocator, driven directly (it is built and tested the
// same way in sanitizer builds, where Xalloc itself goes to malloc).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/os/xalloc_free_tree.h"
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

bool Resident(const void* p) {
  long page = sysconf(_SC_PAGESIZE);
  auto* a = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(page - 1));
  unsigned char v = 0;
  return mincore(a, static_cast<size_t>(page), &v) == 0 && (v & 1);
}

TEST_F(XallocTest, FreesOnlyAskForATrimThatTheTimerRunsInOneBatch) {
  uint64_t committed, uncommitted;
  // A freed payload just under the threshold asks for nothing...
  void* small = Alloc(kTrimBlock - 16);
  void* guard = Alloc(1000);
  Free(small);
  EXPECT_FALSE(TrimPending());
  // ...one at the threshold asks for a trim, but gives nothing back itself.
  size_t bigSize = kTrimBlock + 64 * 1024;
  auto* big = static_cast<unsigned char*>(Alloc(bigSize));
  void* guard2 = Alloc(1000);
  std::memset(big, 7, bigSize);
  Statistics(&committed, &uncommitted);
  uint64_t before = committed;
  uint64_t decommits = DecommitCount();
  Free(big);
  EXPECT_TRUE(TrimPending());
  EXPECT_EQ(DecommitCount(), decommits);
  EXPECT_TRUE(Resident(big + bigSize / 2));
  Statistics(&committed, &uncommitted);
  EXPECT_EQ(committed, before);
  // The trim timer is armed and, when it fires, decommits every free block
  // with whole pages: here the two freed blocks, one call each.
  int64_t due = MillisUntilFirstTimer();
  ASSERT_GE(due, 0);
  ASSERT_LE(due, kArenaTrimDelayMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(due + 5));
  FireDueTimers();
  EXPECT_FALSE(TrimPending());
  EXPECT_EQ(DecommitCount(), decommits + 2);
  EXPECT_FALSE(Resident(big + bigSize / 2));
  Statistics(&committed, &uncommitted);
  EXPECT_LE(committed, before - bigSize + 8 * 4096);
  // Small frees ask for a trim once more than 1,024,000 bytes went back.
  std::vector<void*> blocks;
  for (size_t total = 0; total <= kTrimTotal; total += 4000) blocks.push_back(Alloc(4000 - 16));
  for (size_t i = 0; i + 1 < blocks.size(); ++i) Free(blocks[i]);
  EXPECT_FALSE(TrimPending());
  Free(blocks.back());
  EXPECT_TRUE(TrimPending());
  Free(guard);
  Free(guard2);
  Trim();
  Statistics(&committed, &uncommitted);
  // After a trim every free block is reported uncommitted (header pages aside).
  EXPECT_LT(committed, 64u * 1024);
  EXPECT_TRUE(CheckArena());
}

// A trim that keeps some free pages keeps the lowest ones resident and
// gives back every other; the blocks are joined as by a trim that keeps
// nothing, so the next block goes where the freed ones began; the next
// trim that keeps nothing gives the kept pages back, and one that keeps
// again keeps the same.
TEST_F(XallocTest, TrimKeepingHoldsTheLowestFreePagesUntilTheNextTrim) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  struct Case {
    const char* what;
    uint64_t keep;
    bool commitsAgain;  // the next block's pages were not all kept
  } cases[] = {
      {"nothing kept", 0, true},
      {"part of the first free block", 3 * page, true},
      {"the first block and part of the second", 20 * page, false},
      {"more than is free", 1000 * page, false},
  };
  std::vector<bool> afterNothingKept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReinitForTest(kArena, false);
    const size_t sizes[] = {64 * 1024, 1000, 128 * 1024, 1000, 256 * 1024, 1000};
    void* blocks[std::size(sizes)];
    for (size_t i = 0; i < std::size(sizes); ++i) {
      blocks[i] = Alloc(sizes[i]);
      ASSERT_NE(blocks[i], nullptr);
      std::memset(blocks[i], 5, sizes[i]);
    }
    for (size_t i : {0, 2, 4}) Free(blocks[i]);
    // The whole pages of the committed free blocks, lowest first (with the
    // rest of a block the arena committed ahead, which nothing touched).
    std::vector<uintptr_t> freePages;
    FreeBlockInfo info[64];
    size_t n = ListFreeBlocks(info, std::size(info));
    ASSERT_LE(n, std::size(info));
    for (size_t i = 0; i < n; ++i) {
      if (!info[i].committed) continue;
      uintptr_t b = reinterpret_cast<uintptr_t>(ArenaBase()) + info[i].offset;
      for (uintptr_t q = (b + 16 + page - 1) / page * page; q + page <= b + info[i].size; q += page)
        freePages.push_back(q);
    }
    ASSERT_GE(freePages.size(), 100u);
    auto residentPages = [&] {
      std::vector<bool> r;
      for (uintptr_t q : freePages) r.push_back(Resident(reinterpret_cast<void*>(q)));
      return r;
    };
    // Kept pages stay as they were; the others go.
    std::vector<bool> expect = residentPages();
    ASSERT_TRUE(expect[0]);
    for (size_t i = static_cast<size_t>(c.keep / page); i < expect.size(); ++i) expect[i] = false;
    for (int round = 0; round < 2; ++round) {
      Trim(c.keep);
      ASSERT_TRUE(CheckArena());
      EXPECT_EQ(residentPages(), expect) << "round " << round;
      n = ListFreeBlocks(info, std::size(info));
      ASSERT_LE(n, std::size(info));
      for (size_t i = 0; i < n; ++i) EXPECT_FALSE(info[i].committed) << "free block " << i;
    }
    // The next block goes into the kept pages without a commit call; one
    // that reaches past them commits (were a page left out, its writes
    // would fault).
    uint64_t commits = CommitCount();
    void* next = Alloc(2000);
    EXPECT_EQ(next, blocks[0]);
    EXPECT_EQ(CommitCount() - commits, c.commitsAgain ? 1u : 0u);
    std::memset(next, 1, 2000);
    commits = CommitCount();
    const size_t beyond = 200 * page;
    void* large = Alloc(beyond);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(CommitCount() - commits, 1u);
    std::memset(large, 2, beyond);
    Free(large);
    Free(next);
    Trim();
    ASSERT_TRUE(CheckArena());
    // As after the same steps with nothing kept: at most the page where the
    // rest after the new block has its header.
    std::vector<bool> after = residentPages();
    EXPECT_LE(std::count(after.begin(), after.end(), true), 1);
    if (c.keep == 0) afterNothingKept = after;
    EXPECT_EQ(after, afterNothingKept);
    for (size_t i : {1, 3, 5}) Free(blocks[i]);
    EXPECT_TRUE(CheckArena());
  }
}

// A trim timer armed by frees before a trim that keeps pages (the frees of
// a generation's end, then the reset's trim) finds nothing left to do: the
// kept pages stay for the next generation.
TEST_F(XallocTest, AnArmedTrimTimerLeavesWhatALaterTrimKept) {
  const size_t size = kTrimBlock + 64 * 1024;
  auto* big = static_cast<unsigned char*>(Alloc(size));
  void* guard = Alloc(1000);
  std::memset(big, 3, size);
  Free(big);
  ASSERT_TRUE(TrimPending());
  Trim(size);
  EXPECT_FALSE(TrimPending());
  EXPECT_TRUE(Resident(big + size / 2));
  const uint64_t decommits = DecommitCount();
  int64_t due = MillisUntilFirstTimer();
  ASSERT_GE(due, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(due + 5));
  FireDueTimers();
  EXPECT_EQ(DecommitCount(), decommits);
  EXPECT_TRUE(Resident(big + size / 2));
  // Frees after the trim ask for one again, and the timer runs it.
  void* other = Alloc(size);
  Free(other);
  ASSERT_TRUE(TrimPending());
  due = MillisUntilFirstTimer();
  ASSERT_GE(due, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(due + 5));
  FireDueTimers();
  EXPECT_FALSE(TrimPending());
  EXPECT_FALSE(Resident(big + size / 2));
  Free(guard);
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

// The free-block tree alone against a sorted map searched linearly.
TEST(FreeBlockTree, QueriesMatchALinearSearch) {
  FreeTree t;
  ASSERT_TRUE(FreeTreeInit(t, 100000));
  struct Blk {
    uint32_t size;
    bool committed;
    uint32_t node;
  };
  std::map<uint32_t, Blk> ref;
  std::mt19937 rng(7);
  for (int step = 0; step < 40000; ++step) {
    unsigned op = rng() % 10;
    if (op < 4 || ref.size() < 10) {
      // Blocks on a grid of 4096-byte cells, so that they never overlap.
      uint32_t off = (rng() % 50000) * 4096;
      if (ref.count(off)) continue;
      uint32_t size = 16 * (1 + rng() % 256);
      bool c = rng() & 1;
      ref[off] = {size, c, FreeTreeInsert(t, off, size, c)};
      ASSERT_NE(ref[off].node, 0u);
    } else if (op < 6) {
      auto it = ref.lower_bound((rng() % 50000) * 4096);
      if (it == ref.end()) continue;
      FreeTreeRemove(t, it->second.node);
      ref.erase(it);
    } else if (op < 7) {
      auto it = ref.lower_bound((rng() % 50000) * 4096);
      if (it == ref.end()) continue;
      it->second.size = 16 * (1 + rng() % 256);
      it->second.committed = rng() & 1;
      FreeTreeUpdate(t, it->second.node, it->first, it->second.size, it->second.committed);
    } else {
      uint32_t from = rng() % (50000u * 4096), want = 16 * (1 + rng() % 300);
      bool committedOnly = rng() & 1;
      uint32_t expect = 0;
      for (auto it = ref.lower_bound(from); it != ref.end(); ++it)
        if (it->second.size >= want && (!committedOnly || it->second.committed)) {
          expect = it->second.node;
          break;
        }
      ASSERT_EQ(FreeTreeFirstFit(t, from, want, committedOnly), expect) << "step " << step;
    }
    if (step % 1000 == 0) {
      ASSERT_TRUE(FreeTreeCheck(t));
    }
  }
  ASSERT_TRUE(FreeTreeCheck(t));
  uint32_t n = FreeTreeFirst(t);
  for (auto& [off, b] : ref) {
    ASSERT_EQ(n, b.node);
    n = FreeTreeNext(t, n);
  }
  EXPECT_EQ(n, 0u);
  FreeTreeRelease(t);
}

// A plain model of the arena's rules over a sorted map, searched linearly:
// address-ordered first fit from the rover (committed blocks first), the
// split and commit rules, coalescing of free neighbours of the same
// committed state, the trim and the reserve. The allocator must make the
// same choices through its tree.
class ArenaModel {
 public:
  explicit ArenaModel(uint64_t lowerHalf, uint64_t page) : half_(lowerHalf), page_(page) {
    free_[0] = {lowerHalf, false};
  }

  std::optional<uint64_t> Alloc(size_t n) {
    uint64_t want = ((n + 15) & ~size_t{15}) + 16;
    auto r = Take(want, true);
    if (!r) r = Take(want, false);
    if (!r && !released_) {
      released_ = true;
      freeBytes_ += half_;
      AddFree(half_, half_, false);
      end_ = 2 * half_;
      r = Take(want, false);
    }
    return r;
  }

  void Free(uint64_t off) {
    uint64_t size = used_.at(off);
    used_.erase(off);
    freeBytes_ += size;
    uint64_t joined = AddFree(off, size, true);
    rover_ = released_ ? 0 : joined;
    if (size - 16 >= kTrimBlock || freeBytes_ > kTrimTotal) trimWanted_ = true;
  }

  // The new offset, or nothing when the block must move (the caller then
  // allocates, copies and frees through Alloc and Free).
  std::optional<uint64_t> ResizeInPlace(uint64_t off, size_t n) {
    uint64_t have = used_.at(off);
    uint64_t want = ((n + 15) & ~size_t{15}) + 16;
    if (want <= have) {
      if (have - want < 32) return off;
      used_[off] = want;
      freeBytes_ += have - want;
      rover_ = AddFree(off + want, have - want, true);
      return off;
    }
    auto next = free_.find(off + have);
    if (next == free_.end() || have + next->second.size < want) return std::nullopt;
    uint64_t rest = have + next->second.size - want;
    bool committed = next->second.committed;
    free_.erase(next);
    if (rest < 32) {
      used_[off] = want + rest;
      if (rover_ == off + have) rover_ = off + used_[off];
    } else {
      used_[off] = want;
      free_[off + want] = {rest, committed};
      freeBytes_ += rest;
      if (rover_ == off + have) rover_ = off + want;
    }
    return off;
  }

  void Trim() {
    rover_ = 0;
    std::map<uint64_t, Blk> was;
    was.swap(free_);
    for (auto& [off, b] : was) AddFree(off, b.size, false);
    freeBytes_ = 0;
    trimWanted_ = false;
  }

  std::vector<FreeBlockInfo> FreeList() const {
    std::vector<FreeBlockInfo> v;
    for (auto& [off, b] : free_) v.push_back({off, b.size, b.committed});
    return v;
  }
  uint64_t rover() const { return rover_; }
  bool trimWanted() const { return trimWanted_; }
  uint64_t usedSize(uint64_t off) const { return used_.at(off); }

 private:
  struct Blk {
    uint64_t size;
    bool committed;
  };

  uint64_t AddFree(uint64_t off, uint64_t size, bool committed) {
    auto next = free_.find(off + size);
    if (next != free_.end() && next->second.committed == committed) {
      size += next->second.size;
      free_.erase(next);
    }
    auto it = free_.lower_bound(off);
    if (it != free_.begin()) {
      auto prev = std::prev(it);
      if (prev->first + prev->second.size == off && prev->second.committed == committed) {
        prev->second.size += size;
        return prev->first;
      }
    }
    free_[off] = {size, committed};
    return off;
  }

  std::optional<uint64_t> Take(uint64_t want, bool needCommitted) {
    auto fits = [&](const auto& it) { return it->second.size >= want && (!needCommitted || it->second.committed); };
    auto it = free_.lower_bound(rover_);
    while (it != free_.end() && !fits(it)) ++it;
    if (it == free_.end())
      for (it = free_.begin(); it != free_.end() && !fits(it); ++it) {
      }
    if (it == free_.end()) {
      rover_ = 0;
      return std::nullopt;
    }
    uint64_t off = it->first, size = it->second.size;
    bool committed = it->second.committed;
    free_.erase(it);
    if (size < want + 32) {
      used_[off] = size;
      rover_ = off + size;
      return off;
    }
    used_[off] = want;
    rover_ = off + want;
    if (committed) {
      free_[off + want] = {size - want, true};
      return off;
    }
    uint64_t l = std::min(size, std::max(want, 8 * page_));
    if (l > want && l - want < 32) l = want;
    if (l >= size - 32) {
      AddFree(off + want, size - want, true);
    } else if (l == want) {
      free_[off + want] = {size - want, false};
    } else {
      free_[off + want] = {l - want, true};
      free_[off + l] = {size - l, false};
    }
    return off;
  }

  uint64_t half_, page_, end_ = 0;
  bool released_ = false, trimWanted_ = false;
  uint64_t rover_ = 0, freeBytes_ = 0;
  std::map<uint64_t, Blk> free_;
  std::map<uint64_t, uint64_t> used_;
};

bool SameFreeLists(const std::vector<FreeBlockInfo>& want, std::string* why) {
  std::vector<FreeBlockInfo> have(want.size() + 16);
  size_t n = ListFreeBlocks(have.data(), have.size());
  if (n != want.size()) {
    *why = "free blocks " + std::to_string(n) + ", model " + std::to_string(want.size());
    return false;
  }
  for (size_t i = 0; i < n; ++i)
    if (have[i].offset != want[i].offset || have[i].size != want[i].size || have[i].committed != want[i].committed) {
      *why = "free block " + std::to_string(i) + " at " + std::to_string(have[i].offset) + " size " +
             std::to_string(have[i].size) + (have[i].committed ? " c" : " u") + ", model at " +
             std::to_string(want[i].offset) + " size " + std::to_string(want[i].size) +
             (want[i].committed ? " c" : " u");
      return false;
    }
  return true;
}

// Randomised sequences of allocations, frees, resizes and trims: every
// placement, the free list (coalescing, committed state), the rover and the
// trim requests match the model, payloads are 16-byte aligned, and only
// trims decommit.
TEST_F(XallocTest, ArenaMatchesTheReferenceModel) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    ReinitForTest(kArena, false);
    ArenaModel model(kArena / 2, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
    std::mt19937 rng(seed);
    std::vector<uint64_t> live;
    auto sizeOf = [&]() -> size_t {
      switch (rng() % 8) {
        case 0: return 201 + rng() % 64;
        case 1:
        case 2: return 201 + rng() % 3000;
        case 3: return 3000 + rng() % 30000;
        case 4: return kTrimBlock - 64 + rng() % 128;
        case 5: return seed == 4 ? (1u << 20) + rng() % (4u << 20) : 201 + rng() % 600;
        default: return 400 + rng() % 1200;
      }
    };
    uint8_t* base = ArenaBase();
    std::string why;
    for (int step = 0; step < 6000; ++step) {
      unsigned op = rng() % 16;
      uint64_t decommits = DecommitCount();
      if (op < 7 || live.empty()) {
        size_t n = sizeOf();
        auto* p = static_cast<uint8_t*>(Alloc(n));
        auto m = model.Alloc(n);
        ASSERT_EQ(p != nullptr, m.has_value()) << "seed " << seed << " step " << step;
        if (!p) continue;
        ASSERT_EQ(static_cast<uint64_t>(p - kHeader - base), *m) << "seed " << seed << " step " << step;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        p[0] = p[n - 1] = 0xA5;
        live.push_back(*m);
      } else if (op < 13) {
        size_t i = rng() % live.size();
        Free(base + live[i] + kHeader);
        model.Free(live[i]);
        live[i] = live.back();
        live.pop_back();
      } else if (op < 15) {
        size_t i = rng() % live.size();
        size_t n = sizeOf();
        uint8_t* p = base + live[i] + kHeader;
        p[0] = 0x3C;
        auto* q = static_cast<uint8_t*>(Resize(p, n));
        if (auto m = model.ResizeInPlace(live[i], n)) {
          ASSERT_EQ(q, p) << "seed " << seed << " step " << step;
        } else if (auto moved = model.Alloc(n)) {
          model.Free(live[i]);
          ASSERT_NE(q, nullptr) << "seed " << seed << " step " << step;
          ASSERT_EQ(static_cast<uint64_t>(q - kHeader - base), *moved) << "seed " << seed << " step " << step;
          live[i] = *moved;
        } else {
          ASSERT_EQ(q, nullptr) << "seed " << seed << " step " << step;
          q = p;  // still valid
        }
        ASSERT_EQ(q[0], 0x3C);
        ASSERT_EQ(BlockSize(q), model.usedSize(live[i]));
      } else {
        Trim();
        model.Trim();
      }
      if (op < 15) {
        ASSERT_EQ(DecommitCount(), decommits) << "only trims decommit";
      }
      ASSERT_EQ(RoverOffset(), model.rover()) << "seed " << seed << " step " << step;
      ASSERT_EQ(TrimPending(), model.trimWanted()) << "seed " << seed << " step " << step;
      ASSERT_TRUE(SameFreeLists(model.FreeList(), &why)) << "seed " << seed << " step " << step << ": " << why;
      if (step % 500 == 0) {
        ASSERT_TRUE(CheckArena()) << "seed " << seed << " step " << step;
      }
    }
    ASSERT_TRUE(CheckArena());
    // The large blocks of the last sequence fill the lower half.
    EXPECT_EQ(ReserveReleased(), seed == 4);
  }
  ReinitForTest(kArena, false);
}

TEST(XallocDeath, OrDieEndsInOutOfMemory) {
  EXPECT_EQ(XallocOrDie(0), nullptr);
  EXPECT_EQ(XallocOrDie(-5), nullptr);
  EXPECT_EXIT(XallocOrDie(int64_t{1} << 60), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(XallocResizeOrDie(nullptr, int64_t{1} << 60), ::testing::ExitedWithCode(1), "");
}

}  // namespace
