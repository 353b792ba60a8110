// The atom table: a binary tree ordered by a hash of the name and then by
// the name, and an array from atom number to node.
#include "core/protocol/atom.h"

#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"

namespace {

// Turns names into atom numbers and back. Interning hashes the name and walks an unbalanced binary
// tree to the matching node, or to the empty link where a new one belongs. The same node is
// entered in gTable under its number, which serves the lookups from atom to name. CreateAtomTable
// has to run before any name is interned, because it allocates the array and gives the predefined
// names the first numbers.
struct AtomNode {
  AtomNode* left;
  AtomNode* right;
  Atom atom;
  uint32_t hash;
  uint32_t length;
  const char* name;
};

constexpr const char* kPredefined[XA_LAST_PREDEFINED] = {
    "PRIMARY", "SECONDARY", "ARC", "ATOM", "BITMAP", "CARDINAL", "COLORMAP", "CURSOR",
    "CUT_BUFFER0", "CUT_BUFFER1", "CUT_BUFFER2", "CUT_BUFFER3", "CUT_BUFFER4", "CUT_BUFFER5",
    "CUT_BUFFER6", "CUT_BUFFER7", "DRAWABLE", "FONT", "INTEGER", "PIXMAP", "POINT", "RECTANGLE",
    "RESOURCE_MANAGER", "RGB_COLOR_MAP", "RGB_BEST_MAP", "RGB_BLUE_MAP", "RGB_DEFAULT_MAP",
    "RGB_GRAY_MAP", "RGB_GREEN_MAP", "RGB_RED_MAP", "STRING", "VISUALID", "WINDOW", "WM_COMMAND",
    "WM_HINTS", "WM_CLIENT_MACHINE", "WM_ICON_NAME", "WM_ICON_SIZE", "WM_NAME", "WM_NORMAL_HINTS",
    "WM_SIZE_HINTS", "WM_ZOOM_HINTS", "MIN_SPACE", "NORM_SPACE", "MAX_SPACE", "END_SPACE",
    "SUPERSCRIPT_X", "SUPERSCRIPT_Y", "SUBSCRIPT_X", "SUBSCRIPT_Y", "UNDERLINE_POSITION",
    "UNDERLINE_THICKNESS", "STRIKEOUT_ASCENT", "STRIKEOUT_DESCENT", "ITALIC_ANGLE", "X_HEIGHT",
    "QUAD_WIDTH", "WEIGHT", "POINT_SIZE", "RESOLUTION", "COPYRIGHT", "NOTICE", "FONT_NAME",
    "FAMILY_NAME", "FULL_NAME", "CAP_HEIGHT", "WM_CLASS", "WM_TRANSIENT_FOR",
};

AtomNode* gRoot = nullptr;
AtomNode** gTable = nullptr;
Atom gLastAtom = 0;
uint32_t gTableSize = 0;

// Takes bytes in pairs from both ends towards the middle; in an odd length the middle byte counts
// twice. "AB" gives (65 + 0) * 27 + 66 = 1821. Bytes from 0x80 up are taken as negative, and the
// sum wraps at 32 bits.
uint32_t HashName(const char* s, size_t n) {
  uint32_t h = 0;
  for (size_t i = 0; i < (n + 1) / 2; ++i) {
    int32_t a = static_cast<int8_t>(s[i]);
    int32_t b = static_cast<int8_t>(s[n - 1 - i]);
    h = (static_cast<uint32_t>(a) + h * 27u) * 27u + static_cast<uint32_t>(b);
  }
  return h;
}

// Names compare by their bytes, then by length: a client's name may hold a
// NUL byte, which a string compare would stop at.
int CompareNames(const char* a, size_t an, const AtomNode* node) {
  size_t n = an < node->length ? an : node->length;
  int c = std::memcmp(a, node->name, n);
  if (c) return c;
  // With equal common bytes the shorter name sorts first: "WM" comes before "WM_NAME".
  if (an < node->length) return -1;
  if (an > node->length) return 1;
  return 0;
}

void FreeNodes(AtomNode* node) {
  // Iterative, so a degenerate tree of many atoms cannot exhaust the stack.
  while (node) {
    // Rotates the left child above the node, hanging the child's right subtree under the node's
    // left. Repeating this brings up a node without a left child, which can be freed before going
    // on to its right.
    if (node->left) {
      AtomNode* l = node->left;
      node->left = l->right;
      l->right = node;
      node = l;
      continue;
    }
    AtomNode* next = node->right;
    // Predefined names point at the string literals in kPredefined; later names are copies owned
    // by the node.
    if (node->atom > XA_LAST_PREDEFINED) XallocFree(const_cast<char*>(node->name));
    XallocFree(node);
    node = next;
  }
}

}  // namespace

Atom InternAtomByName(const char* name, size_t n, bool create) {
  uint32_t h = HashName(name, n);
  // Points at the link that led to the current node, so a new node is attached the same way at the
  // root and at a leaf.
  AtomNode** link = &gRoot;
  while (AtomNode* node = *link) {
    if (h < node->hash) {
      link = &node->left;
    } else if (h > node->hash) {
      link = &node->right;
    } else {
      int c = CompareNames(name, n, node);
      if (c < 0)
        link = &node->left;
      else if (c > 0)
        link = &node->right;
      else
        return node->atom;
    }
  }
  if (!create) return None;
  auto* node = static_cast<AtomNode*>(Xalloc(sizeof(AtomNode)));
  if (!node) return BAD_RESOURCE;
  // The first 68 names are kept by pointer, without a copy, so they must outlive the table.
  if (gLastAtom >= XA_LAST_PREDEFINED) {
    auto* copy = static_cast<char*>(Xalloc(n + 1));
    if (!copy) {
      XallocFree(node);
      return BAD_RESOURCE;
    }
    std::memcpy(copy, name, n);
    copy[n] = 0;
    node->name = copy;
  } else {
    node->name = name;
  }
  // Entry 0 is unused, so a table of 100 holds atoms up to 99 and creating atom 100 doubles it to
  // 200. The new half is not cleared, but lookups stop at gLastAtom. On failure the tree and the
  // numbering are unchanged.
  if (gLastAtom + 1 >= gTableSize) {
    auto* table = static_cast<AtomNode**>(XallocResize(gTable, sizeof(AtomNode*) * gTableSize * 2));
    if (!table) {
      if (gLastAtom >= XA_LAST_PREDEFINED) XallocFree(const_cast<char*>(node->name));
      XallocFree(node);
      return BAD_RESOURCE;
    }
    gTable = table;
    gTableSize *= 2;
  }
  node->left = node->right = nullptr;
  node->hash = h;
  node->length = static_cast<uint32_t>(n);
  // The number is taken only after every allocation has succeeded, so a failed intern leaves no
  // gap.
  node->atom = ++gLastAtom;
  gTable[node->atom] = node;
  *link = node;
  return node->atom;
}

bool IsValidAtom(Atom atom) { return atom != None && atom <= gLastAtom; }

// The returned name belongs to the table and ends with FreeAtomTable. For a name that may hold a
// NUL byte, take the length from AtomNameLength.
const char* AtomName(Atom atom) {
  if (atom == None || atom > gLastAtom || !gTable[atom]) return nullptr;
  return gTable[atom]->name;
}

size_t AtomNameLength(Atom atom) {
  if (atom == None || atom > gLastAtom || !gTable[atom]) return 0;
  return gTable[atom]->length;
}

Atom LastAtom() { return gLastAtom; }

void FreeAtomTable() {
  FreeNodes(gRoot);
  gRoot = nullptr;
  XallocFree(gTable);
  gTable = nullptr;
  gTableSize = 0;
  gLastAtom = 0;
}

void InternPredefinedAtoms() {
  for (Atom i = 0; i < XA_LAST_PREDEFINED; ++i)
    if (InternAtomByName(kPredefined[i], std::strlen(kPredefined[i]), true) != i + 1)
      FatalServerError("%s", SjisText("atomの初期化"));
}

void CreateAtomTable() {
  // Drops the previous generation's atoms, so numbering starts again at 1.
  FreeAtomTable();
  gTableSize = 100;
  gTable = static_cast<AtomNode**>(XallocZeroed(gTableSize, sizeof(AtomNode*)));
  if (!gTable) FatalServerError("%s", SjisText("atomの初期化"));
  InternPredefinedAtoms();
  if (gLastAtom != XA_LAST_PREDEFINED) FatalServerError("%s", SjisText("atomの初期化"));
}
