// Atoms: 32-bit numbers standing for names, numbered in order of creation;
// 1..68 are the protocol's predefined atoms. They live for one generation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/os/xproto.h"

constexpr Atom BAD_RESOURCE = 0xE0000000u;  // out of memory while interning
constexpr Atom XA_LAST_PREDEFINED = 68;

enum : Atom {
  XA_PRIMARY = 1,
  XA_SECONDARY = 2,
  XA_ARC = 3,
  XA_ATOM = 4,
  XA_BITMAP = 5,
  XA_CARDINAL = 6,
  XA_COLORMAP = 7,
  XA_CURSOR = 8,
  XA_CUT_BUFFER0 = 9,
  XA_CUT_BUFFER7 = 16,
  XA_DRAWABLE = 17,
  XA_FONT = 18,
  XA_INTEGER = 19,
  XA_PIXMAP = 20,
  XA_POINT = 21,
  XA_RECTANGLE = 22,
  XA_RESOURCE_MANAGER = 23,
  XA_STRING = 31,
  XA_VISUALID = 32,
  XA_WINDOW = 33,
  XA_WM_COMMAND = 34,
  XA_WM_HINTS = 35,
  XA_WM_CLIENT_MACHINE = 36,
  XA_WM_ICON_NAME = 37,
  XA_WM_ICON_SIZE = 38,
  XA_WM_NAME = 39,
  XA_WM_NORMAL_HINTS = 40,
  XA_WM_SIZE_HINTS = 41,
  XA_FONT_NAME = 61,
  XA_FAMILY_NAME = 62,
  XA_FULL_NAME = 63,
  XA_WM_CLASS = 67,
  XA_WM_TRANSIENT_FOR = 68,
};

Atom InternAtomByName(const char* name, size_t length, bool create);
const char* AtomName(Atom atom);
// The length of an atom's name (names may hold any bytes).
size_t AtomNameLength(Atom atom);
bool IsValidAtom(Atom atom);
void CreateAtomTable();
void InternPredefinedAtoms();
void FreeAtomTable();
Atom LastAtom();
