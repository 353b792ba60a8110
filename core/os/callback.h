// Callback lists: {function, data} pairs invoked with call data. A list is
// handled through its location (the global pointer that holds it); removal
// and destruction during an invocation take effect when the outermost
// invocation ends. Every list is destroyed at each server generation.
#pragma once

struct CallbackList;
using CallbackListPtr = CallbackList*;
using CallbackProc = void (*)(CallbackListPtr* list, void* data, void* callData);

struct CallbackListManager {
  bool (*cbAdd)(CallbackListPtr* list, CallbackProc fn, void* data);
  bool (*cbRemove)(CallbackListPtr* list, CallbackProc fn, void* data);
  void (*cbInvoke)(CallbackListPtr* list, void* callData);
  void (*cbDestroy)(CallbackListPtr* list);
};

struct CallbackNode {
  CallbackProc function;
  void* data;
  bool deleted;
  CallbackNode* next;
};

struct CallbackList {
  CallbackListManager manager;
  int depth;
  bool destroyPending;
  int deletedCount;
  CallbackNode* first;
};

bool AttachCallback(CallbackListPtr* list, CallbackProc fn, void* data);
bool DetachCallback(CallbackListPtr* list, CallbackProc fn, void* data);
void InvokeCallbacks(CallbackListPtr* list, void* callData);
void DestroyCallbackList(CallbackListPtr* list);
bool NewCallbackList(CallbackListPtr* list, const CallbackListManager* manager);
void DestroyAllCallbackLists();

// The default manager's operations.
bool CallbackListAdd(CallbackListPtr* list, CallbackProc fn, void* data);
bool CallbackListDelete(CallbackListPtr* list, CallbackProc fn, void* data);
void CallbackListCall(CallbackListPtr* list, void* callData);
void CallbackListDestroy(CallbackListPtr* list);
