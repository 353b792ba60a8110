// Callback lists with deferred deletion during invocation.
#include "core/os/callback.h"

#include "core/os/xalloc.h"

namespace {

// Implements callback lists as singly linked nodes behind a per-list table of operations. The
// public functions check the location and go through that table, whose default entries are the
// CallbackList functions here. While a list's depth is above zero, removal only marks nodes and
// destruction only sets a flag; the outermost CallbackListCall then does the real work. A registry
// of locations lets DestroyAllCallbackLists find the lists, so a location must stay valid as long
// as its list exists.
const CallbackListManager kDefaultManager = {CallbackListAdd, CallbackListDelete, CallbackListCall,
                                             CallbackListDestroy};

// Locations of every list made, for the generation-start clean-up. A null
// entry is free.
CallbackListPtr** gRegistry = nullptr;
int gRegistryCount = 0;

// Reuses a free entry before growing the array, so creating and destroying lists repeatedly does
// not enlarge it.
void RegisterLocation(CallbackListPtr* location) {
  for (int i = 0; i < gRegistryCount; ++i)
    if (!gRegistry[i]) {
      gRegistry[i] = location;
      return;
    }
  gRegistry = static_cast<CallbackListPtr**>(
      XallocResizeOrDie(gRegistry, static_cast<int64_t>(gRegistryCount + 1) * static_cast<int64_t>(sizeof *gRegistry)));
  gRegistry[gRegistryCount++] = location;
}

void UnregisterLocation(CallbackListPtr* location) {
  for (int i = 0; i < gRegistryCount; ++i)
    if (gRegistry[i] == location) {
      gRegistry[i] = nullptr;
      return;
    }
}

}  // namespace

// Overwrites the location without looking at it, so it should hold no live list. The manager is
// copied, and the caller's table need not outlive the call.
bool NewCallbackList(CallbackListPtr* location, const CallbackListManager* manager) {
  if (!location) return false;
  auto* list = static_cast<CallbackList*>(Xalloc(sizeof(CallbackList)));
  if (!list) return false;
  list->manager = manager ? *manager : kDefaultManager;
  list->depth = 0;
  list->destroyPending = false;
  list->deletedCount = 0;
  list->first = nullptr;
  *location = list;
  RegisterLocation(location);
  return true;
}

// Adds at the head, so the latest callback runs first. The same pair may be added twice and then
// runs twice.
bool CallbackListAdd(CallbackListPtr* location, CallbackProc fn, void* data) {
  auto* node = static_cast<CallbackNode*>(Xalloc(sizeof(CallbackNode)));
  if (!node) return false;
  node->function = fn;
  node->data = data;
  node->deleted = false;
  node->next = (*location)->first;
  (*location)->first = node;
  return true;
}

// Removes one match, the most recently added; a pair added twice needs two calls. Returns false
// when no unmarked node matches.
bool CallbackListDelete(CallbackListPtr* location, CallbackProc fn, void* data) {
  CallbackList* list = *location;
  CallbackNode** link = &list->first;
  for (CallbackNode* node = list->first; node; link = &node->next, node = node->next) {
    // A node already marked for deletion is gone as far as callers know.
    if (node->deleted || node->function != fn || node->data != data) continue;
    if (list->depth > 0) {
      node->deleted = true;
      ++list->deletedCount;
    } else {
      *link = node->next;
      XallocFree(node);
    }
    return true;
  }
  return false;
}

void CallbackListCall(CallbackListPtr* location, void* callData) {
  CallbackList* list = *location;
  ++list->depth;
  // Nodes added during the walk go in at the head and are skipped; nodes
  // deleted during it are only marked, so the walk's links stay valid. A
  // node marked deleted is still called, as its attacher expects until the
  // outermost invocation ends.
  for (CallbackNode* node = list->first; node; node = node->next) node->function(location, node->data, callData);
  // A callback that invokes the same list again raises depth to 2; the inner call returns here at
  // 1 and leaves the clean-up to the outer one.
  if (--list->depth > 0) return;
  if (list->destroyPending) {
    list->manager.cbDestroy(location);
    // The list may be freed by now, so nothing below may touch it.
    return;
  }
  CallbackNode** link = &list->first;
  // The count ends the sweep as soon as the last marked node is freed.
  while (list->deletedCount > 0 && *link) {
    CallbackNode* node = *link;
    if (node->deleted) {
      *link = node->next;
      XallocFree(node);
      --list->deletedCount;
    } else {
      link = &node->next;
    }
  }
  list->deletedCount = 0;
}

void CallbackListDestroy(CallbackListPtr* location) {
  CallbackList* list = *location;
  if (list->depth > 0) {
    list->destroyPending = true;
    return;
  }
  UnregisterLocation(location);
  for (CallbackNode* node = list->first; node;) {
    CallbackNode* next = node->next;
    XallocFree(node);
    node = next;
  }
  XallocFree(list);
  *location = nullptr;
}

// Creates the list with the default manager on first use, so a location can start out null.
bool AttachCallback(CallbackListPtr* location, CallbackProc fn, void* data) {
  if (!location) return false;
  if (!*location && !NewCallbackList(location, nullptr)) return false;
  return (*location)->manager.cbAdd(location, fn, data);
}

bool DetachCallback(CallbackListPtr* location, CallbackProc fn, void* data) {
  if (!location || !*location) return false;
  return (*location)->manager.cbRemove(location, fn, data);
}

void InvokeCallbacks(CallbackListPtr* location, void* callData) {
  if (!location || !*location) return;
  (*location)->manager.cbInvoke(location, callData);
}

void DestroyCallbackList(CallbackListPtr* location) {
  if (!location || !*location) return;
  (*location)->manager.cbDestroy(location);
}

void DestroyAllCallbackLists() {
  // Destroying a list clears its registry entry without moving the others, so the index stays
  // valid.
  for (int i = 0; i < gRegistryCount; ++i)
    if (gRegistry[i]) DestroyCallbackList(gRegistry[i]);
  XallocFree(gRegistry);
  gRegistry = nullptr;
  gRegistryCount = 0;
}
