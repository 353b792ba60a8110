// Advance arrays for text drawn through Windows fonts.
#include "gdi/text_advances.h"

// Measures steps between first ink columns: bearings 1 and 2 with widths 8 and 7 give advances 1,
// 9, 5 and return 15.
int XTextAdvances(const CharMetrics* const* metrics, int n, int* advances) {
  if (n <= 0) {
    advances[0] = 0;
    return 0;
  }
  int total = 0;
  advances[0] = metrics[0]->leftSideBearing;
  for (int j = 0; j < n; ++j) {
    const CharMetrics& m = *metrics[j];
    int next = j + 1 < n ? metrics[j + 1]->leftSideBearing : 0;
    advances[j + 1] = m.characterWidth - m.leftSideBearing + next;
    total += m.characterWidth;
  }
  return total;
}
