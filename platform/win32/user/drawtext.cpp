// What controls draw themselves with: DrawText (lines, word breaks,
// alignment and the '&' prefix), focus rectangles and 3-D edges.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/user/user_internal.h"
#include "platform/win32/windc.h"

namespace {

// What DrawText does in either form: Ansi texts are Shift-JIS bytes, Wide
// texts UTF-16 units.
struct Ansi {
  using Text = std::string;
  // A negative count means the text ends at its NUL; otherwise exactly `count` units are copied,
  // so the caller must have that many readable.
  static Text Of(const char* s, int count) { return count < 0 ? Text(s) : Text(s, static_cast<size_t>(count)); }
  // Units of the character at i (two for a Shift-JIS pair).
  static size_t CharUnits(const Text& s, size_t i) {
    // `char` may be signed: without the cast 0x81 would read as -127 and miss both ranges.
    auto b = static_cast<uint8_t>(s[i]);
    bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    // A lead byte at the very end counts as one unit, so stepping by this result never passes the
    // end of the text.
    return lead && i + 1 < s.size() ? 2 : 1;
  }
  // A line may end after this character anywhere (a double-byte one).
  static bool BreaksAfter(const Text&, size_t, size_t n) { return n == 2; }
  static void Extent(HDC dc, const Text& s, size_t from, size_t n, SIZE* sz) {
    GetTextExtentPoint(dc, s.data() + from, static_cast<int>(n), sz);
  }
  static void Out(HDC dc, int x, int y, UINT options, const RECT* r, const Text& s) {
    ExtTextOut(dc, x, y, options, r, s.data(), static_cast<UINT>(s.size()), nullptr);
  }
};

struct Wide {
  using Text = std::u16string;
  static Text Of(const WCHAR* s, int count) {
    return count < 0 ? Text(s) : Text(s, static_cast<size_t>(count));
  }
  static size_t CharUnits(const Text& s, size_t i) {
    return s[i] >= 0xD800 && s[i] < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000 ? 2 : 1;
  }
  // Ideographs and kana may end a line anywhere.
  static bool BreaksAfter(const Text& s, size_t i, size_t n) { return n == 2 || (s[i] >= 0x2E80 && s[i] < 0xA000); }
  static void Extent(HDC dc, const Text& s, size_t from, size_t n, SIZE* sz) {
    GetTextExtentPoint32W(dc, s.data() + from, static_cast<int>(n), sz);
  }
  static void Out(HDC dc, int x, int y, UINT options, const RECT* r, const Text& s) {
    ExtTextOutW(dc, x, y, options, r, s.data(), static_cast<UINT>(s.size()), nullptr);
  }
};

template <typename F>
struct Line {
  typename F::Text text;
  // -1 when no character is marked.
  int underline = -1;  // unit offset in `text` of the prefixed character
};

template <typename F>
int Width(HDC dc, const typename F::Text& s, size_t from, size_t n) {
  SIZE sz{0, 0};
  if (n) F::Extent(dc, s, from, n, &sz);
  return static_cast<int>(sz.cx);
}

// The text without its prefix marks, and where the underlined character is.
template <typename F>
Line<F> StripPrefix(const typename F::Text& in, bool prefix) {
  // "&File && &Edit" becomes "File & Edit" with underline 7: "&&" yields one literal '&', and a
  // later mark replaces the earlier one. A lone '&' at the very end is kept as text.
  Line<F> out;
  for (size_t i = 0; i < in.size();) {
    size_t n = F::CharUnits(in, i);
    if (prefix && n == 1 && in[i] == '&' && i + 1 < in.size()) {
      if (in[i + 1] == '&') {
        out.text += '&';
        i += 2;
        continue;
      }
      // The offset counts units already written, not read. At least one more unit follows the mark
      // and is appended next, so the offset always lies inside `text`.
      out.underline = static_cast<int>(out.text.size());
      ++i;
      continue;
    }
    out.text.append(in, i, n);
    i += n;
  }
  return out;
}

// Breaks a paragraph to the width: at the last blank that fits, else
// between characters (a double-byte character may end a line anywhere).
template <typename F>
void BreakLine(HDC dc, const Line<F>& para, int width, std::vector<Line<F>>* out) {
  const typename F::Text& s = para.text;
  size_t start = 0;
  // The second condition lets an empty paragraph in once, so a blank line still takes up a row.
  while (start < s.size() || (start == 0 && s.empty())) {
    size_t end = start, lastBreak = std::string::npos;
    while (end < s.size()) {
      size_t n = F::CharUnits(s, end);
      // The run is measured whole from `start` each time. `end > start` accepts the first
      // character even when it is wider than the line; without it the loop would never advance.
      if (Width<F>(dc, s, start, end + n - start) > width && end > start) break;
      if (s[end] == ' ') lastBreak = end;
      else if (F::BreaksAfter(s, end, n)) lastBreak = end + n;
      end += n;
    }
    size_t cut = end;
    // With 10 units of room and every character 1 wide, "one two three" stops at end 10 with
    // lastBreak 7, giving "one two"; the next line starts at 8. If the rest fits, no break is
    // used, and a blank at `start` is refused because it would give an empty line.
    if (end < s.size() && lastBreak != std::string::npos && lastBreak > start) cut = lastBreak;
    Line<F> l;
    l.text = s.substr(start, cut - start);
    // The offset is rebased to the line holding it; a mark on a blank dropped between lines
    // belongs to none.
    if (para.underline >= static_cast<int>(start) && para.underline < static_cast<int>(cut))
      l.underline = para.underline - static_cast<int>(start);
    out->push_back(l);
    start = cut;
    while (start < s.size() && s[start] == ' ') ++start;
    if (s.empty()) break;
  }
}

template <typename F>
int DrawTextOf(HDC dc, const typename F::Text& all, LPRECT rect, UINT format) {
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  // At least 1, so lines still advance if the metrics come back as zero.
  const int lineHeight = tm.tmHeight > 0 ? static_cast<int>(tm.tmHeight) : 1;
  const bool prefix = !(format & DT_NOPREFIX);
  const int width = rect->right - rect->left;

  std::vector<Line<F>> lines;
  if (format & DT_SINGLELINE) {
    lines.push_back(StripPrefix<F>(all, prefix));
  } else {
    size_t from = 0;
    for (;;) {
      size_t nl = all.find('\n', from);
      typename F::Text para = all.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
      if (!para.empty() && para.back() == '\r') para.pop_back();
      // Marks go before breaking, so they add no width, and each paragraph keeps its own
      // underline.
      Line<F> l = StripPrefix<F>(para, prefix);
      if (format & DT_WORDBREAK)
        BreakLine<F>(dc, l, width, &lines);
      else
        lines.push_back(l);
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
  }
  int widest = 0;
  for (const Line<F>& l : lines) widest = std::max(widest, Width<F>(dc, l.text, 0, l.text.size()));
  const int height = lineHeight * static_cast<int>(lines.size());
  // Measuring only: the left and top edges stay, nothing is drawn, and word breaks have used the
  // width the caller passed in.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + widest;
    rect->bottom = rect->top + height;
    return height;
  }
  int y = rect->top;
  if (format & DT_SINGLELINE) {
    // With top 10, bottom 40 and line height 16, y is 10 + (30 - 16) / 2 = 17.
    if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
  }
  // Alignment 0 makes x and y the top left corner of the text, which the arithmetic below relies
  // on. The caller's setting is put back at the end.
  UINT align = GetTextAlign(dc);
  SetTextAlign(dc, 0);
  for (const Line<F>& l : lines) {
    int w = Width<F>(dc, l.text, 0, l.text.size());
    // A line wider than the rectangle gets a negative offset when centred: width 100 and w 120
    // start it 10 left of the edge.
    int x = (format & DT_CENTER) ? rect->left + (width - w) / 2 : (format & DT_RIGHT) ? rect->right - w : rect->left;
    F::Out(dc, x, y, (format & DT_NOCLIP) ? 0 : ETO_CLIPPED, rect, l.text);
    if (l.underline >= 0) {
      size_t at = static_cast<size_t>(l.underline);
      int ux = x + Width<F>(dc, l.text, 0, at);
      int uw = Width<F>(dc, l.text, at, F::CharUnits(l.text, at));
      RECT u{ux, y + static_cast<int>(tm.tmAscent) + 1, ux + uw, y + static_cast<int>(tm.tmAscent) + 2};
      RECT clipped;
      // ETO_CLIPPED covers only the text call, so the underline is cut to the rectangle by hand
      // and skipped if nothing is left.
      if ((format & DT_NOCLIP) || IntersectRect(&clipped, &u, rect)) {
        if (!(format & DT_NOCLIP)) u = clipped;
        HBRUSH b = CreateSolidBrush(GetTextColor(dc));
        FillRect(dc, &u, b);
        DeleteObject(b);
      }
    }
    y += lineHeight;
  }
  SetTextAlign(dc, align);
  return height;
}

}  // namespace

int DrawText(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format) {
  // Checked before the copy, since building a std::string from null is undefined.
  if (!dc || !rect || !text) return 0;
  return DrawTextOf<Ansi>(dc, Ansi::Of(text, count), rect, format);
}

int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) {
  if (!dc || !rect || !text) return 0;
  return DrawTextOf<Wide>(dc, Wide::Of(text, count), rect, format);
}

BOOL DrawFocusRect(HDC dc, const RECT* r) {
  if (!dc || !r || r->right <= r->left || r->bottom <= r->top) return FALSE;
  // A dotted outline that a second call takes away again.
  for (int x = r->left; x < r->right; x += 2) {
    PatBlt(dc, x, r->top, 1, 1, DSTINVERT);
    // In a rectangle one pixel high both edges are the same row, and inverting it twice would
    // erase the dots.
    if (r->bottom - 1 > r->top) PatBlt(dc, x, r->bottom - 1, 1, 1, DSTINVERT);
  }
  // The sides leave out the top and bottom rows, already inverted above, so no corner is flipped
  // back.
  for (int y = r->top + 2; y < r->bottom - 1; y += 2) {
    PatBlt(dc, r->left, y, 1, 1, DSTINVERT);
    if (r->right - 1 > r->left) PatBlt(dc, r->right - 1, y, 1, 1, DSTINVERT);
  }
  return TRUE;
}

BOOL DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags) {
  if (!dc || !rect) return FALSE;
  RECT r = *rect;
  // Outer ring first, then the inner one, each light at the top and left.
  struct Ring {
    UINT raised, sunken;
    int raisedLight, raisedDark, sunkenLight, sunkenDark;
  };
  const Ring rings[2] = {
      {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT},
      {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW, COLOR_3DDKSHADOW, COLOR_3DLIGHT}};
  for (const Ring& g : rings) {
    // A ring not asked for takes no space. Under 2 pixels either way, opposite edges would
    // overlap.
    if (!(edge & (g.raised | g.sunken)) || r.right - r.left < 2 || r.bottom - r.top < 2) continue;
    bool raised = edge & g.raised;
    // System brushes belong to the system, so they are not deleted here.
    HBRUSH light = GetSysColorBrush(raised ? g.raisedLight : g.sunkenLight);
    HBRUSH dark = GetSysColorBrush(raised ? g.raisedDark : g.sunkenDark);
    if ((flags & BF_RECT) == BF_RECT) {
      // Top and left stop one pixel short, leaving the top right and bottom left corners to the
      // dark edges.
      RECT top{r.left, r.top, r.right - 1, r.top + 1}, left{r.left, r.top, r.left + 1, r.bottom - 1};
      RECT bottom{r.left, r.bottom - 1, r.right, r.bottom}, right{r.right - 1, r.top, r.right, r.bottom};
      FillRect(dc, &top, light);
      FillRect(dc, &left, light);
      FillRect(dc, &bottom, dark);
      FillRect(dc, &right, dark);
    }
    InflateRect(&r, -1, -1);
  }
  // The caller gets the area inside the rings: 0,0,20,20 with both rings becomes 2,2,18,18.
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}
