// The core's side of fonts: opening through the font path (with sleeping
// while a font server answers), the default font, font references and the
// QueryFont reply pieces that other requests reuse.
#pragma once

#include <cstdint>

#include "core/font/font.h"

struct ClientRecord;

// The server's default font ("fixed" unless the profile says otherwise);
// null while none is open.
extern FontRecord* defaultFont;

void ReferenceFont(FontRecord* font);

// An X error code; Success also when the open goes on asynchronously (its
// errors are then sent by the walk).
int OpenFontCore(ClientRecord* client, uint32_t fontId, uint32_t flags, unsigned length, const char* name);
bool OpenDefaultFont(const char* name);

// The one-piece QueryFont reply: 60 + 8 x properties + 12 x infos bytes.
uint32_t QueryFontInfoCount(const FontRecord* font);
void FillQueryFontReply(FontRecord* font, uint8_t* reply, uint32_t infoCount);

// The glyphs of these characters are loaded before drawing; FontOk, or
// FontSuspended while they are fetched.
int LoadTextGlyphs(ClientRecord* client, FontRecord* font, uint32_t count, int itemSize, const uint8_t* chars);

// Writes a reply of this major opcode, through its swapper for a client of
// the other byte order (continuations run after the request buffer moved on).
int WriteReplyForMajor(ClientRecord* client, int major, int size, void* reply);
