/*
 * Steps through a packet by its layout and reports stretches of values, unused bytes and events to
 * a visitor. Layout goes item by item, and Run, List and Switch come back to it for nested
 * structures and case bodies. Each level keeps a Scope of the field values read so far, from which
 * Eval works out list lengths and switch choices. Offsets count from the packet's start at every
 * level, and Spot clips what the visitor sees to the packet's size.
 */
#include "core/wire/walk.h"

#include <algorithm>

namespace xt::wire {

namespace {

// Values of one layout being walked, by item index. An entry is set only when its item is reached,
// so expressions may refer only to earlier items, and a layout may not have more than
// kMaxLayoutItems. parent is the enclosing level, null for the packet itself.
struct Scope {
  const WireLayout* layout;
  uint64_t values[kMaxLayoutItems];
  const Scope* parent;
};

struct Walker {
  const uint8_t* p;
  uint64_t size;
  bool msb;
  WireVisitor visit;
  void* ctx;
  WalkDetail detail;

  uint64_t Read(uint64_t off, unsigned width) const {
    // A field beyond the packet reads as 0, so a list counted by it is empty.
    if (off + width > size) return 0;
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t{p[off + i]} << (8 * (msb ? width - 1 - i : i));
    return v;
  }

  // Runs postfix steps on a small stack: Field n, Const 2, Mul gives 6 when n is 3. An expression
  // that needs more than 16 entries, or lacks an operand, gives 0.
  static uint64_t Eval(const Scope& s, const WireExpr* e, uint16_t n) {
    uint64_t stack[16];
    int top = 0;
    for (uint16_t i = 0; i < n; ++i) {
      const WireExpr& x = e[i];
      if (x.op == ExprOp::Const || x.op == ExprOp::Field) {
        if (top == 16) return 0;
        uint64_t v = x.arg;
        if (x.op == ExprOp::Field) {
          const Scope* at = &s;
          // An arg of 0x1003 means one scope up, item 3. Climbing past the outermost scope leaves
          // at null, and the value is then 0.
          for (uint32_t up = x.arg >> 12; up && at; --up) at = at->parent;
          uint32_t index = x.arg & 0xFFF;
          v = at && index < kMaxLayoutItems ? at->values[index] : 0;
        }
        stack[top++] = v;
        continue;
      }
      if (x.op == ExprOp::Not || x.op == ExprOp::Popcount) {
        if (top < 1) return 0;
        uint64_t& a = stack[top - 1];
        a = x.op == ExprOp::Not ? ~a & 0xFFFFFFFFu : static_cast<uint64_t>(__builtin_popcountll(a));
        continue;
      }
      if (top < 2) return 0;
      uint64_t b = stack[--top];
      uint64_t& a = stack[top - 1];
      switch (x.op) {
        case ExprOp::Add: a += b; break;
        // Stops at 0, because a wrapped difference would become a huge count: 2 - 3 gives 0.
        case ExprOp::Sub: a = a >= b ? a - b : 0; break;
        case ExprOp::Mul: a *= b; break;
        case ExprOp::Div: a = b ? a / b : 0; break;
        case ExprOp::And: a &= b; break;
        case ExprOp::Shl: a = b < 64 ? a << b : 0; break;
        default: break;
      }
    }
    return top ? stack[top - 1] : 0;
  }

  // count is in values for a Value spot and in bytes for the other kinds. With 7 bytes left, a run
  // of 4-byte values is cut to one. The visitor is not called for an empty spot.
  void Spot(WireSpot::Kind kind, uint8_t width, uint64_t off, uint64_t count, const WireItem* item) {
    if (off >= size || !count) return;
    uint64_t room = size - off;
    if (kind == WireSpot::Value) {
      count = std::min(count, room / width);
      if (!count) return;
    } else {
      count = std::min(count, room);
    }
    visit(ctx, WireSpot{kind, width, off, count, item});
  }

  // One run of values or structures from off; returns the offset past it.
  uint64_t Run(const Scope& s, const WireItem& it, uint64_t off, uint64_t count, bool toEnd) {
    if (it.width) {
      // Only the visited count is clipped here; the returned offset may lie past the packet, and
      // Layout brings it back to size.
      uint64_t whole = toEnd ? (off < size ? (size - off) / it.width : 0) : count;
      Spot(WireSpot::Value, it.width, off, whole, &it);
      return toEnd ? size : off + count * it.width;
    }
    const WireLayout& e = *it.elem;
    // Takes the whole list as one spot instead of one per field. kRunOfValues promises values of a
    // single width, so the first item's width stands for them all.
    if (detail == WalkDetail::Runs && (it.flags & kRunOfValues) && e.fixedSize && e.itemCount) {
      // Whole values only, a last, partial element's included.
      uint8_t w = e.items[0].width;
      uint64_t room = off < size ? size - off : 0;
      // Dividing the room avoids multiplying a large count. For 3 elements of 8 bytes in 20 bytes
      // of room, 3 exceeds 2, so all 20 bytes are taken: ten values if they are 2 bytes wide.
      uint64_t bytes = toEnd || count > room / e.fixedBytes ? room : count * e.fixedBytes;
      Spot(WireSpot::Value, w, off, bytes / w, &it);
      return off + bytes;
    }
    for (uint64_t i = 0; toEnd || i < count; ++i) {
      // Ends the loop at the packet's end, however large the count is.
      if (off >= size) return toEnd ? size : off;
      if (e.fixedSize && off + e.fixedBytes > size) {
        // Without kRunOfValues, a partial last element of a list that runs to the end is not
        // visited at all.
        if (toEnd && !(it.flags & kRunOfValues)) return size;
        // The whole values of a last, partial element, as a run of words.
        uint8_t w = e.items[0].width;
        Spot(WireSpot::Value, w, off, (size - off) / w, &e.items[0]);
        return size;
      }
      uint64_t next = Layout(e, &s, off);
      if (next <= off) return size;  // an element of no size would never end
      off = next;
    }
    return off;
  }

  uint64_t Layout(const WireLayout& l, const Scope* parent, uint64_t off) {
    Scope s;
    s.layout = &l;
    s.parent = parent;
    for (uint16_t i = 0; i < l.itemCount; ++i) {
      const WireItem& it = l.items[i];
      s.values[i] = 0;
      switch (it.kind) {
        case ItemKind::Field:
          // Read must come before Run, which hands the field to a visitor that may reverse its
          // bytes. Structures and fields of several values stay 0 for expressions.
          if (it.width && it.count == 1) s.values[i] = Read(off, it.width);
          off = Run(s, it, off, it.count, false);
          break;
        case ItemKind::Pad:
          Spot(WireSpot::Unused, 1, off, it.count, &it);
          off += it.count;
          break;
        case ItemKind::Align: {
          // Rounds up to the boundary: with a count of 4, offset 13 moves to 16 and offset 16
          // stays.
          uint64_t to = it.count > 1 ? (off + it.count - 1) / it.count * it.count : off;
          Spot(WireSpot::Unused, 1, off, to - off, &it);
          off = to;
          break;
        }
        case ItemKind::List: off = List(s, it, off); break;
        case ItemKind::Switch: off = Switch(s, it, off); break;
        case ItemKind::Case:
        case ItemKind::Bitcase: break;
      }
      // Keeps a list longer than the packet from carrying the offset beyond it; the items that
      // follow then find no room and read as 0.
      if (off > size) off = size;
    }
    return off;
  }

  uint64_t List(const Scope& s, const WireItem& it, uint64_t off) {
    bool toEnd = (it.flags & kToEnd) || !it.exprLen;
    uint64_t count = it.exprLen ? Eval(s, s.layout->exprs + it.expr, it.exprLen) : 0;
    switch (it.units) {
      case ListUnits::Elements: return Run(s, it, off, count, toEnd);
      case ListUnits::Format: {
        // The length is in bytes; the units are the format's.
        uint64_t format = s.values[it.arg];
        uint64_t bytes = toEnd ? (off < size ? size - off : 0) : count;
        if (format == 8 || format == 16 || format == 32) {
          uint8_t w = static_cast<uint8_t>(format / 8);
          Spot(WireSpot::Value, w, off, bytes / w, &it);
        } else {
          Spot(WireSpot::Unused, 1, off, bytes, &it);
        }
        return toEnd ? size : off + bytes;
      }
      // The offset moves on by 32 even when fewer bytes are left; the clipped count tells the
      // visitor that the event is incomplete.
      case ListUnits::Event: Spot(WireSpot::Event, 1, off, 32, &it); return off + 32;
      case ListUnits::DecnetAddress: {
        uint64_t bytes = toEnd ? (off < size ? size - off : 0) : count;
        // Testing both count and room keeps bytes - 2 from going below zero, whether the list is
        // counted or runs to the end.
        if (s.values[it.arg] == 1 && count >= 2 && off + 2 <= size) {
          Spot(WireSpot::Value, 2, off, 1, &it);
          Spot(WireSpot::Value, 1, off + 2, bytes - 2, &it);
        } else {
          Spot(WireSpot::Value, 1, off, bytes, &it);
        }
        return toEnd ? size : off + bytes;
      }
    }
    return off;
  }

  uint64_t Switch(const Scope& s, const WireItem& it, uint64_t off) {
    uint64_t value = Eval(s, s.layout->exprs + it.expr, it.exprLen);
    const WireLayout& cases = *it.elem;
    bool lastMatched = false;
    for (uint16_t i = 0; i < cases.itemCount; ++i) {
      const WireItem& c = cases.items[i];
      bool alternative = c.flags & kAlternative;
      // For value 3 with a Bitcase on 1 and an alternative on 2, both bits match but the shared
      // body is walked once. lastMatched stays true, so further alternatives are skipped too.
      if (alternative && lastMatched) continue;
      uint64_t want = Eval(s, cases.exprs + c.expr, c.exprLen);
      bool match = c.kind == ItemKind::Bitcase ? (value & want) != 0 : value == want;
      lastMatched = match || (alternative && lastMatched);
      // The body's parent is the scope holding the switch, so its expressions reach that layout's
      // fields one scope up. Several Bitcase items may match, and their bodies follow one another
      // in item order.
      if (match) off = Layout(*c.elem, &s, off);
    }
    return off;
  }
};

}  // namespace

// Returns the offset where the layout ended, which is at most size.
uint64_t WalkWire(const WireLayout& layout, const uint8_t* packet, uint64_t size, bool msbFirst, WireVisitor visit,
                  void* ctx, WalkDetail detail) {
  Walker w{packet, size, msbFirst, visit, ctx, detail};
  return w.Layout(layout, nullptr, 0);
}

}  // namespace xt::wire
