/*
 * Adds, finds and frees entries in the clients' resource tables, with small integers cast to
 * pointers as the values. The fixture sets up three clients with a table each and registers a type
 * whose delete function counts its calls by value, which tells a resource freed once from one
 * missed or freed twice. An ID is the client's index shifted by CLIENTOFFSET, joined with an
 * offset the test picks. On the way out the resources are freed first and the client slots cleared
 * after.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/os/client.h"
#include "core/protocol/resource.h"

namespace {

// Keyed by the value, which is never dereferenced. Indexing a value that was not deleted adds an
// entry of zero, so check size() before asking for such values.
std::map<uintptr_t, int> gDeleted;
int CountDelete(void* value, uint32_t) {
  gDeleted[reinterpret_cast<uintptr_t>(value)]++;
  return 0;
}

class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gDeleted.clear();
    for (int i : {0, 1, 2}) {
      clients_[i] = ClientRecord{};
      clients_[i].index = i;
      // Client 0 has the mask 0, so its IDs are bare offsets.
      clients_[i].clientAsMask = static_cast<uint32_t>(i) << CLIENTOFFSET;
      ClientTable[i] = &clients_[i];
      ASSERT_TRUE(CreateClientResourceTable(&clients_[i]));
    }
    ClientTableCount = 3;
    type_ = RegisterResourceType(CountDelete);
    ASSERT_NE(type_, 0u);
  }
  void TearDown() override {
    for (int i : {2, 1, 0}) {
      // Also runs for a client whose table a test has already freed, so a second call must do no
      // harm.
      FreeAllClientResources(&clients_[i]);
      ClientTable[i] = nullptr;
    }
    ClientTableCount = 0;
  }
  ClientRecord clients_[3];
  ResourceType type_ = 0;
};

TEST_F(ResourceTest, HundredThousandResourcesAllDeletedOnce) {
  // Each value equals the offset in its ID, so offset 777 must find 777, and no value is null,
  // which a lookup returns for not found.
  ClientRecord* c = &clients_[1];
  for (uint32_t i = 0; i < 100000; ++i)
    ASSERT_TRUE(AddResource(c->clientAsMask | (i + 1), type_, reinterpret_cast<void*>(uintptr_t{i} + 1)));
  EXPECT_EQ(clientTable[1].hashsize, 11);  // grown to the limit
  EXPECT_EQ(LookupResourceOfType(c->clientAsMask | 777, type_), reinterpret_cast<void*>(uintptr_t{777}));
  FreeAllClientResources(c);
  ASSERT_EQ(gDeleted.size(), 100000u);
  for (auto& [v, n] : gDeleted) ASSERT_EQ(n, 1) << v;
  EXPECT_EQ(clientTable[1].buckets, nullptr);
  EXPECT_EQ(LookupResourceOfType(c->clientAsMask | 777, type_), nullptr);
}

TEST_F(ResourceTest, TableGrowsAt257AndKeepsBucketOrder) {
  ClientRecord* c = &clients_[1];
  // 256 entries in 64 buckets are four to a bucket; the next one doubles the table to 128.
  for (uint32_t i = 1; i <= 256; ++i) AddResource(c->clientAsMask | i, type_, reinterpret_cast<void*>(uintptr_t{i}));
  EXPECT_EQ(clientTable[1].buckets_count, 64);
  AddResource(c->clientAsMask | 257, type_, reinterpret_cast<void*>(uintptr_t{257}));
  EXPECT_EQ(clientTable[1].buckets_count, 128);
  // Two resources with one ID: the newer is found first, both are freed.
  AddResource(c->clientAsMask | 5, type_, reinterpret_cast<void*>(uintptr_t{5000}));
  EXPECT_EQ(LookupResourceOfType(c->clientAsMask | 5, type_), reinterpret_cast<void*>(uintptr_t{5000}));
  // One call frees both entries under the ID; the counts tell them apart by value, 5 and 5000.
  EXPECT_TRUE(FreeResourceID(c->clientAsMask | 5, 0));
  EXPECT_EQ(gDeleted[5], 1);
  EXPECT_EQ(gDeleted[5000], 1);
  EXPECT_EQ(LookupResourceOfType(c->clientAsMask | 5, type_), nullptr);
}

TEST_F(ResourceTest, LookupsByTypeClassAndBadIds) {
  ClientRecord* c = &clients_[1];
  uint32_t id = c->clientAsMask | 10;
  ASSERT_TRUE(AddResource(id, type_, reinterpret_cast<void*>(uintptr_t{1})));
  EXPECT_EQ(LookupResourceOfType(id, RT_WINDOW), nullptr);         // type mismatch
  // 10 | 1 is 11, an offset that was never added.
  EXPECT_EQ(LookupResourceOfType(id | 1, type_), nullptr);         // unknown ID
  EXPECT_EQ(LookupResourceOfType(0, type_), nullptr);              // zero
  EXPECT_EQ(LookupResourceOfType((5u << CLIENTOFFSET) | 10, type_), nullptr);  // empty slot
  EXPECT_NE(LookupResourceOfClass(id, RC_ANY), nullptr);
  // Freeing an ID twice logs and reports false instead of stopping the server.
  EXPECT_TRUE(FreeResourceID(id, 0));
  EXPECT_FALSE(FreeResourceID(id, 0));
  EXPECT_EQ(gDeleted[1], 1);
}

TEST_F(ResourceTest, AccessHookMayVetoOrReplace) {
  ClientRecord* c = &clients_[2];
  uint32_t id = clients_[1].clientAsMask | 1;
  AddResource(id, type_, reinterpret_cast<void*>(uintptr_t{42}));
  // Whatever the hook returns is what the lookup returns, so null refuses access. Here client 2
  // asks for a resource of client 1 and may read but not write it.
  c->checkAccess = [](ClientRecord*, uint32_t, uint32_t, uint32_t access, void* v) -> void* {
    return access == SecurityWriteAccess ? nullptr : v;
  };
  EXPECT_EQ(CheckedLookupResourceOfType(c, id, type_, SecurityReadAccess), reinterpret_cast<void*>(uintptr_t{42}));
  EXPECT_EQ(CheckedLookupResourceOfType(c, id, type_, SecurityWriteAccess), nullptr);
  c->checkAccess = nullptr;
}

TEST_F(ResourceTest, NewClientIdsAndFakeIds) {
  ClientRecord* c = &clients_[1];
  EXPECT_TRUE(IsNewClientID(c->clientAsMask | 1, c));
  EXPECT_FALSE(IsNewClientID(clients_[2].clientAsMask | 1, c));  // another client's range
  // A null value is allowed; only the IDs matter here. Adding 100 moves the expected next ID to
  // 101, and adding 50 afterwards does not move it back. Below that mark an ID is new only if the
  // table lacks it, which is why 60 passes and 50 does not.
  AddResource(c->clientAsMask | 100, type_, nullptr);
  AddResource(c->clientAsMask | 50, type_, nullptr);
  EXPECT_FALSE(IsNewClientID(c->clientAsMask | 50, c));  // in use below the expected next ID
  EXPECT_TRUE(IsNewClientID(c->clientAsMask | 60, c));   // below, but free
  EXPECT_FALSE(IsNewClientID(c->clientAsMask | 100, c));
  EXPECT_TRUE(IsNewClientID(c->clientAsMask | 101, c));
  // The server's internal IDs start at 32.
  EXPECT_EQ(FakeClientID(0), 32u);
  EXPECT_EQ(FakeClientID(0), 33u);
  // SERVER_BIT keeps the internal IDs of a client apart from those the client picks itself.
  uint32_t f = FakeClientID(1);
  EXPECT_EQ(f, c->clientAsMask | SERVER_BIT);
  uint32_t ids[4];
  EXPECT_EQ(CollectFreeIDs(c, 4, ids), 4);
  EXPECT_EQ(ids[0], c->clientAsMask);
}

// The free IDs handed out come in order from the base and skip exactly the
// IDs in use, whatever the layout of the used ones; the reference asks
// about each ID in turn.
TEST_F(ResourceTest, FreeIdListsSkipExactlyTheIdsInUse) {
  ClientRecord* c = &clients_[1];
  uint32_t base = c->clientAsMask;
  // In the scattered case the 70 free IDs end at offset 76: 0 to 76 are 77 offsets, of which 7 are
  // in use. The used offset 200 is not reached.
  struct Case {
    const char* name;
    std::vector<uint32_t> used;  // offsets from the base
    int count;
  } cases[] = {
      {"nothing in use", {}, 10},
      {"a run at the base", {0, 1, 2, 3, 4, 5, 6, 7}, 5},
      {"scattered", {1, 3, 4, 9, 63, 64, 65, 200}, 70},
      {"a run longer than the count", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 3},
      {"at the top of the range", {RESOURCE_ID_MASK, RESOURCE_ID_MASK - 1}, 4},
      {"a count of zero", {0}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (uint32_t off : k.used) ASSERT_TRUE(AddResource(base + off, type_, nullptr));
    // Server-internal IDs of the client are not in its range.
    ASSERT_TRUE(AddResource(FakeClientID(c->index), type_, nullptr));
    std::vector<uint32_t> want;
    for (uint64_t id = base; id <= (base | RESOURCE_ID_MASK) && static_cast<int>(want.size()) < k.count; ++id)
      if (!ResourceIDExists(static_cast<uint32_t>(id))) want.push_back(static_cast<uint32_t>(id));
    // One element more than asked for, so that a count of zero still passes a real buffer.
    std::vector<uint32_t> got(static_cast<size_t>(k.count) + 1);
    int n = CollectFreeIDs(c, k.count, got.data());
    // A negative result is compared as an empty list.
    got.resize(static_cast<size_t>(n < 0 ? 0 : n));
    EXPECT_EQ(got, want);
    FreeAllClientResources(c);
    // Freeing the client's resources takes its buckets away too, so the next case needs a new
    // table.
    ASSERT_TRUE(CreateClientResourceTable(c));
  }
}

TEST_F(ResourceTest, DeleteThatFreesSiblingsDuringClientTeardown) {
  // A delete function that frees other resources of the same table (as a
  // window frees its children) must leave no entry missed or freed twice.
  static ResourceType sType;
  // Static because the delete function is a plain function pointer, whose lambda can name statics
  // but not capture locals.
  static ClientRecord* sClient;
  sClient = &clients_[1];
  sType = RegisterResourceType([](void* v, uint32_t) -> int {
    gDeleted[reinterpret_cast<uintptr_t>(v)]++;
    uintptr_t i = reinterpret_cast<uintptr_t>(v);
    // A multiple of 10 acts as parent of the nine offsets after it: 20 frees 21 to 29. Each is
    // looked up first, since it may be gone already, or never have existed, as with 1001 to 1009
    // after 1000.
    if (i % 10 == 0)
      for (uintptr_t k = 1; k < 10; ++k)
        if (LookupResourceOfType(sClient->clientAsMask | static_cast<uint32_t>(i + k), sType))
          FreeResourceID(sClient->clientAsMask | static_cast<uint32_t>(i + k), 0);
    return 0;
  });
  for (uint32_t i = 1; i <= 1000; ++i) AddResource(sClient->clientAsMask | i, sType, reinterpret_cast<void*>(uintptr_t{i}));
  // Takes 10 and, through its delete function, 11 to 19.
  FreeResourceID(sClient->clientAsMask | 10, 0);
  for (uintptr_t k = 10; k < 20; ++k) EXPECT_EQ(gDeleted[k], 1);
  // The other 990 go while the table is being emptied, so a parent's delete function removes
  // entries from under the running walk. Every value must still be counted exactly once.
  FreeAllClientResources(sClient);
  ASSERT_EQ(gDeleted.size(), 1000u);
  for (auto& [v, n] : gDeleted) ASSERT_EQ(n, 1) << v;
}

}  // namespace
