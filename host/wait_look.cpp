#include "host/wait_look.h"

bool LookAllowed(const WaitLook& s, int64_t now) {
  return s.shortWaits >= (kLookAfterShortWaits << s.misses) && now >= s.quietUntil;
}

void NoteInputWait(WaitLook& s, int64_t waited, bool looked) {
  if (looked) {
    // Found while looking: the looking pays, it goes on.
    s.misses = 0;
    s.shortWaits = kLookAfterShortWaits;
  } else if (waited > kShortWaitNs) {
    s.shortWaits = 0;
  } else if (s.shortWaits < (kLookAfterShortWaits << kLookMissesMax)) {
    ++s.shortWaits;
  }
}

void NoteLookMissed(WaitLook& s) {
  if (s.misses < kLookMissesMax) ++s.misses;
  s.shortWaits = 0;
}

bool NoteSwitches(WaitLook& s, int64_t now, uint64_t switches) {
  // A count from long ago is only taken afresh: the thread may have worked
  // for a while since, and lost the processor to kernel threads meanwhile.
  uint64_t grew = s.counted && now - s.countedAt <= kLookSpanNs ? switches - s.switches : 0;
  s.switches = switches;
  s.countedAt = now;
  s.counted = true;
  if (s.spanLooks >= kLookSpanCounts || now - s.spanStart > kLookSpanNs) {
    s.spanLooks = 0;
    s.spanLosses = 0;
  }
  if (s.spanLooks++ == 0) s.spanStart = now;
  s.spanLosses += grew >= kLookLossesShared ? kLookLossesShared : static_cast<int>(grew);
  if (s.spanLosses < kLookLossesShared) return false;
  s.spanLooks = 0;
  s.spanLosses = 0;
  s.counted = false;
  // Lost again soon after the last quiet period ended: the other work is
  // still there, the next period is twice as long. After a long calm it
  // starts again from the shortest. The count is taken afresh after the
  // period: what happened during it says nothing of later.
  bool again = s.quietFor > 0 && now - s.quietUntil < 2 * s.quietFor;
  s.quietFor = again ? (s.quietFor * 2 > kLookQuietMaxNs ? kLookQuietMaxNs : s.quietFor * 2) : kLookQuietMinNs;
  s.quietUntil = now + s.quietFor;
  s.shortWaits = 0;
  return true;
}
