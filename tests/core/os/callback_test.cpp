/*
 * Checks the order in which callbacks run and what happens when a list is changed while it is
 * being invoked. Each callback appends a letter to one shared trace, so the expected string gives
 * both the calls and their order. Callbacks attached later run first. Detaching or destroying from
 * inside a callback takes effect only when the outermost invocation ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/os/callback.h"

namespace {

CallbackListPtr gList = nullptr;
std::string gTrace;
char gA[] = "A";

// The data must be a C string by the time the list is invoked.
void Named(CallbackListPtr*, void* data, void*) { gTrace += static_cast<const char*>(data); }

void SelfDetach(CallbackListPtr* list, void* data, void*) {
  gTrace += "S";
  DetachCallback(list, SelfDetach, data);
}

void DestroysList(CallbackListPtr* list, void*, void*) {
  gTrace += "D";
  DestroyCallbackList(list);
  // Still there until the invocation ends.
  EXPECT_NE(*list, nullptr);
}

void Reentrant(CallbackListPtr* list, void* data, void* callData) {
  gTrace += "R";
  // Null call data marks the outer invocation; the inner one passes 1, which stops the recursion
  // after one level.
  if (callData == nullptr) {
    DetachCallback(list, Named, gA);
    InvokeCallbacks(list, reinterpret_cast<void*>(1));
  }
}

class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gTrace.clear();
    DestroyAllCallbackLists();
    gList = nullptr;
  }
  void TearDown() override { DestroyAllCallbackLists(); }
};

TEST_F(CallbackTest, ReverseOrderAndDuplicates) {
  char a[] = "A", b[] = "B";
  ASSERT_TRUE(AttachCallback(&gList, Named, a));
  ASSERT_TRUE(AttachCallback(&gList, Named, b));
  ASSERT_TRUE(AttachCallback(&gList, Named, a));
  InvokeCallbacks(&gList, nullptr);
  EXPECT_EQ(gTrace, "ABA");
  // One detach removes the node nearer the head.
  ASSERT_TRUE(DetachCallback(&gList, Named, a));
  gTrace.clear();
  InvokeCallbacks(&gList, nullptr);
  // The nodes were A, B, A from the head; removing the tail one instead would give "AB".
  EXPECT_EQ(gTrace, "BA");
  // A node matches on its data pointer too, not on the procedure alone.
  EXPECT_FALSE(DetachCallback(&gList, Named, const_cast<char*>("zz")));
}

TEST_F(CallbackTest, NullLocationsAreHarmless) {
  InvokeCallbacks(&gList, nullptr);
  InvokeCallbacks(nullptr, nullptr);
  EXPECT_FALSE(DetachCallback(&gList, Named, nullptr));
  EXPECT_FALSE(AttachCallback(nullptr, Named, nullptr));
  DestroyCallbackList(&gList);
  EXPECT_EQ(gTrace, "");
}

TEST_F(CallbackTest, SelfDetachIsCalledOnceThenGone) {
  char a[] = "A";
  AttachCallback(&gList, Named, a);
  AttachCallback(&gList, SelfDetach, nullptr);
  InvokeCallbacks(&gList, nullptr);
  EXPECT_EQ(gTrace, "SA");
  gTrace.clear();
  InvokeCallbacks(&gList, nullptr);
  EXPECT_EQ(gTrace, "A");
  // A detached node is counted until it is unlinked, so 0 shows that nothing marked is left
  // behind.
  EXPECT_EQ(gList->deletedCount, 0);
}

TEST_F(CallbackTest, DestroyDuringInvocationWaitsForTheEnd) {
  char a[] = "A";
  AttachCallback(&gList, Named, a);
  AttachCallback(&gList, DestroysList, nullptr);
  InvokeCallbacks(&gList, nullptr);
  EXPECT_EQ(gTrace, "DA");
  EXPECT_EQ(gList, nullptr);
}

TEST_F(CallbackTest, ReentrantInvocationDefersDeletion) {
  AttachCallback(&gList, Named, gA);
  AttachCallback(&gList, Reentrant, nullptr);
  InvokeCallbacks(&gList, nullptr);
  // The inner invocation still calls A (marked, not yet unlinked).
  EXPECT_EQ(gTrace, "RRAA");
  gTrace.clear();
  // Non-null call data keeps Reentrant from detaching and nesting again.
  InvokeCallbacks(&gList, reinterpret_cast<void*>(1));
  EXPECT_EQ(gTrace, "R");
}

TEST_F(CallbackTest, DestroyAllClearsEveryLocation) {
  static CallbackListPtr other = nullptr;
  // Null data is fine here because neither list is ever invoked.
  AttachCallback(&gList, Named, nullptr);
  AttachCallback(&other, Named, nullptr);
  DestroyAllCallbackLists();
  EXPECT_EQ(gList, nullptr);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
