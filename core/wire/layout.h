// The wire layouts as data: what the generator writes for every request,
// reply, event, error and structure of the protocol's XML, in XML order.
// The swapper walks them (core/wire/swap.h), and so can anything that
// must know where a packet's fields are (the tests' packet builders).
#pragma once

#include <cstdint>

namespace xt::wire {

enum class ItemKind : uint8_t {
  Field,    // `count` values of `width` bytes (width 0: the structure `elem`)
  Pad,      // `count` bytes the packet does not use
  Align,    // unused bytes up to a multiple of `count` from the packet's start
  List,     // values or structures, as many as its length expression says
  Switch,   // its expression chooses among the Case and Bitcase items of `elem`
  Case,     // within a switch: present when the switch's value equals `expr`
  Bitcase,  // within a switch: present when the switch's value has a bit of `expr`
};

// How a list's bytes are swapped, beyond what its element type says.
enum class ListUnits : uint8_t {
  Elements,       // by the element type
  Format,         // in units of the 8-, 16- or 32-bit format field `arg`; other formats not at all
  Event,          // a 32-byte event, through the event swappers
  DecnetAddress,  // bytes, but a DECnet address (family field `arg` 1) leads with a 16-bit word
};

enum ItemFlag : uint8_t {
  kSigned = 1,        // an INT type
  kTime = 2,          // a TIMESTAMP
  kLengthField = 4,   // the request's or reply's length
  kKeepUnused = 8,    // unused bytes that a swapped copy still carries over
  kToEnd = 16,        // the list runs to the end of the packet, whatever its length says
  kRunOfValues = 32,  // list elements are values of one width: a last, partial element's whole values are swapped too
  kAlternative = 64,  // a case that shares its body with the case before it
};

// One step of a length expression, in postfix order.
enum class ExprOp : uint8_t { Const, Field, Add, Sub, Mul, Div, And, Shl, Not, Popcount };
struct WireExpr {
  ExprOp op;
  uint32_t arg;  // Const: the value; Field: (scopes up << 12) | item index
};

struct WireLayout;

struct WireItem {
  const char* name;  // as in the XML; "" for unused bytes
  const char* type;  // the XML type ("WINDOW", "TIMESTAMP", "RECTANGLE")
  ItemKind kind;
  uint8_t width;  // bytes of one value; 0 for structures
  uint8_t flags;  // ItemFlag bits
  ListUnits units;
  uint32_t count;    // Field: values in a row; Pad: bytes; Align: the boundary
  uint16_t expr;     // first step of the item's expression in the layout's table
  uint16_t exprLen;  // 0: none (a list then runs to the packet's end)
  uint16_t arg;      // Format and DecnetAddress: the index of the field they read
  const WireLayout* elem;
};

// Values at a fixed offset of a packet, as the walker visits them: `count`
// values of `width` bytes from `off` (width 1: bytes that a swapped copy
// carries, fields or kept unused bytes). `flags` as the item's.
struct WireRun {
  uint16_t off;
  uint8_t width;
  uint8_t count;
  uint8_t flags;
};

// What the runs of a layout cover, so that swapping need not walk it:
//   Walk:          nothing; the layout is walked.
//   Fixed:         the whole layout.
//   FixedAndTail:  the fixed part, then values of `tailWidth` bytes from
//                  `tailFrom` to the packet's end.
//   FixedThenWalk: the fixed part, up to `tailFrom`; a packet that goes on
//                  past it is walked.
//   FixedAndFormatTail: the fixed part, then from `tailFrom` values in the
//                  units of the 8-, 16- or 32-bit format byte at `formatAt`
//                  (any other: none), `tailBytes` of them or (0) to the end.
//   FixedAndEvent: the fixed part, then a 32-byte event at `tailFrom`.
enum class SwapPlan : uint8_t { Walk, Fixed, FixedAndTail, FixedThenWalk, FixedAndFormatTail, FixedAndEvent };

enum class LengthRule : uint8_t { Exact, AtLeast, Any };
// What the swapper of a request whose length breaks its rule does.
enum class OnWrongLength : uint8_t { BadLength, LeaveUnswapped };

struct WireLayout {
  const char* name;
  const WireItem* items;
  uint16_t itemCount;
  const WireExpr* exprs;
  uint16_t exprCount;
  uint32_t fixedBytes;  // bytes up to the first part of variable size (structures: their size when fixed)
  bool fixedSize;       // nothing of variable size
  // Requests of clients of the other byte order:
  LengthRule lengthRule;
  OnWrongLength onWrongLength;
  bool swapLength;  // the length field is swapped in place too
  // The same layout flattened for swapping (core/wire/swap.cpp).
  const WireRun* runs;
  uint8_t runCount;
  SwapPlan plan;
  uint16_t tailFrom;
  uint8_t tailWidth;
  uint8_t formatAt;
  uint16_t tailBytes;
};

constexpr uint16_t kMaxLayoutItems = 128;

// Every layout of one XML module, by opcode or number (null where none).
struct WireModule {
  const char* header;                 // "xproto", "shape"...
  const char* xname;                  // the extension's name as clients ask for it; "" for the core
  const WireLayout* const* requests;  // by major (core) or minor opcode
  const WireLayout* const* replies;
  uint16_t requestCount;
  const WireLayout* const* events;  // by event number (extensions: from their first event)
  uint16_t eventCount;
  const WireLayout* const* errors;
  uint16_t errorCount;
  const WireLayout* const* structs;  // every structure, in XML order
  uint16_t structCount;
};

// The generated modules, null-terminated.
extern const WireModule* const kWireModules[];
const WireModule* FindWireModule(const char* header);

}  // namespace xt::wire
