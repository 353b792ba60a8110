// The growable list of font names that every listing operation fills.
#include <cstring>

#include "core/font/fontpath.h"
#include "core/os/xalloc.h"

// Builds, grows and frees a list of copied names, kept as two parallel arrays of lengths and
// strings. A capacity of 0 or less defers the arrays to the first append.
FontNameList* FontNameListNew(int capacity) {
  auto* list = static_cast<FontNameList*>(XallocZeroed(1, sizeof(FontNameList)));
  if (!list) return nullptr;
  if (capacity > 0) {
    list->lengths = XallocArray<int32_t>(static_cast<size_t>(capacity));
    list->names = XallocArray<char*>(static_cast<size_t>(capacity));
    if (!list->lengths || !list->names) {
      XallocFree(list->lengths);
      XallocFree(list->names);
      XallocFree(list);
      return nullptr;
    }
    list->capacity = capacity;
  }
  return list;
}

int FontNameListAppend(FontNameList* list, const char* name, int length) {
  // A negative length is stored as given, while its magnitude is the number of bytes copied: -5
  // copies 5.
  size_t n = static_cast<size_t>(length < 0 ? -length : length);
  if (list->count == list->capacity) {
    int cap = list->capacity ? list->capacity * 2 : 8;
    auto* lengths = XallocResizeArray<int32_t>(list->lengths, static_cast<size_t>(cap));
    if (!lengths) return FontNoMemory;
    // Stored at once because the old block may be gone. Capacity rises only after both arrays have
    // grown, so a failure leaves the list usable.
    list->lengths = lengths;
    auto* names = XallocResizeArray<char*>(list->names, static_cast<size_t>(cap));
    if (!names) return FontNoMemory;
    list->names = names;
    list->capacity = cap;
  }
  char* copy = FontStrndup(name, n);
  if (!copy) return FontNoMemory;
  list->lengths[list->count] = length;
  list->names[list->count] = copy;
  ++list->count;
  return FontOk;
}

void FontNameListFree(FontNameList* list) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) XallocFree(list->names[i]);
  XallocFree(list->names);
  XallocFree(list->lengths);
  XallocFree(list);
}
