// Colormaps: the records, their life (creation, destruction, copying,
// installation), cell allocation, storing and querying, read-write cells
// and plane groups, freeing, and the colour name database.
#pragma once

#include <cstdint>

#include "core/os/client.h"
#include "core/protocol/visual.h"

struct ScreenRecord;
struct WindowRecord;

struct SharedColor {
  uint16_t color;
  int16_t refcnt;  // cells that point at it
};

struct ColormapEntry {
  union {
    struct {
      uint16_t red, green, blue;
    } local;
    struct {
      SharedColor *red, *green, *blue;
    } shco;
  } co;
  int16_t refcnt;  // 0 free, -1 read-write, -2 temporary, n > 0 read-only n times
  bool fShared;
};

constexpr int16_t kCellReadWrite = -1;
constexpr int16_t kCellTemporary = -2;

// Colormap flags.
constexpr uint16_t kCmapIsDefault = 0x1;
constexpr uint16_t kCmapAllAllocated = 0x2;
constexpr uint16_t kCmapBeingCreated = 0x4;

enum : int { kChannelRed = 0, kChannelGreen = 1, kChannelBlue = 2, kChannelAll = 3 };

// The pixels one client holds in one entry array.
struct ClientPixelList {
  int32_t count;
  int32_t capacity;
  uint32_t* pixels;
};

struct ColormapRecord {
  VisualRecord* pVisual;
  int16_t cls;
  uint32_t mid;
  ScreenRecord* pScreen;
  uint16_t flags;
  int32_t freeRed, freeGreen, freeBlue;
  ClientPixelList* clientRed;    // MAXCLIENTS each
  ClientPixelList* clientGreen;  // TrueColor and DirectColor only
  ClientPixelList* clientBlue;
  ColormapEntry* red;
  ColormapEntry* green;
  ColormapEntry* blue;
  void* devPriv;  // the device layer's pixel table
  void** devPrivates;
};

// An RGB with the channels to use (1 red, 2 green, 4 blue).
struct ColorItem {
  uint32_t pixel;
  uint16_t red, green, blue;
  uint8_t flags;
};
struct RgbValue {
  uint16_t red, green, blue;
};

constexpr uint8_t DoRed = 1, DoGreen = 2, DoBlue = 4;
enum : int { AllocNone = 0, AllocAll = 1 };

// A client may hold no more references to cells of one array than this;
// past it allocation answers BadAlloc (read-only cells of static visuals
// simply stop being recorded).
constexpr int32_t kMaxClientPixels = 65536;

extern ColormapRecord* DefaultClientColormap;

// Colormaps (colormap.cpp).
int CreateColormapCore(uint32_t mid, ScreenRecord* screen, VisualRecord* visual, ColormapRecord** out, int alloc,
                       int client);
int DestroyColormapResource(void* value, uint32_t id);
int CopyColormapAndFreeCore(uint32_t mid, ColormapRecord* src, int client);
void MoveClientCells(int channel, int client, ColormapRecord* src, ColormapRecord* dst);
void RefreshColormapDevice(ColormapRecord* cmap);
void FreeClientPixels(ColormapRecord* cmap, int client);
int ReleaseClientCells(void* value, uint32_t id);
int TellWindowColormapFreed(WindowRecord* w, void* id);
int TellWindowColormapUninstalled(WindowRecord* w, void* id);
int TellWindowColormapInstalled(WindowRecord* w, void* id);
VisualRecord* FindVisualOfScreen(ScreenRecord* screen, uint32_t vid);
bool GrowColormapPrivates(ColormapRecord* cmap, int count);
// The per-client list of an entry array, and appending to it (false when
// the list cannot grow).
ClientPixelList* ClientPixelsOf(ColormapRecord* cmap, int channel, int client);
bool AppendClientPixel(ClientPixelList* list, uint32_t pixel);
// Makes sure the client's cells are freed when it goes: one colormap-entry
// resource per client and colormap, reused while it exists.
int RecordClientColormapCells(ColormapRecord* cmap, int client);
// The channel sizes of TrueColor and DirectColor maps.
inline int ChannelSize(uint32_t mask, int offset) { return static_cast<int>((mask >> offset) + 1); }
inline bool IsDynamicClass(int cls) { return cls & 1; }

// Allocation, storing and querying (colormap_alloc.cpp).
using ColorCompare = bool (*)(const ColormapEntry* entry, const RgbValue* rgb);
bool SameRGB(const ColormapEntry* e, const RgbValue* rgb);
bool SameRed(const ColormapEntry* e, const RgbValue* rgb);
bool SameGreen(const ColormapEntry* e, const RgbValue* rgb);
bool SameBlue(const ColormapEntry* e, const RgbValue* rgb);
int AllocColorCore(ColormapRecord* cmap, uint16_t* red, uint16_t* green, uint16_t* blue, uint32_t* pixel,
                   int client);
int FindOrAllocCell(ColormapRecord* cmap, ColormapEntry* entries, int size, const RgbValue* rgb, uint32_t* pixel,
                    int channel, int client, ColorCompare compare);
uint32_t FindNearestCell(const ColormapEntry* entries, int size, const RgbValue* rgb, int channel);
void ResolveColorWithoutAlloc(ColormapRecord* cmap, ColorItem* item);
void ReleaseResolvedColor(ColormapRecord* cmap, uint32_t pixel);
int StoreColorsCore(ColormapRecord* cmap, int count, ColorItem* items);
int QueryColorsCore(ColormapRecord* cmap, int count, const uint32_t* pixels, RgbValue* out);
// The colour of a cell, its own or shared.
uint16_t CellRed(const ColormapEntry* e);
uint16_t CellGreen(const ColormapEntry* e);
uint16_t CellBlue(const ColormapEntry* e);

// Read-write cells, planes and freeing (colormap_cells.cpp).
int AllocColorCellsCore(int client, ColormapRecord* cmap, int colors, int planes, bool contiguous,
                        uint32_t* pixels, uint32_t* masks);
int AllocColorPlanesCore(int client, ColormapRecord* cmap, int colors, int reds, int greens, int blues,
                         bool contiguous, uint32_t* pixels, uint32_t* redMask, uint32_t* greenMask,
                         uint32_t* blueMask);
int AllocPseudoCells(int client, ColormapRecord* cmap, int colors, int planes, bool contiguous, uint32_t* pixels,
                     uint32_t* mask, int* first);
int AllocDirectCells(int client, ColormapRecord* cmap, int colors, int reds, int greens, int blues,
                     bool contiguous, uint32_t* pixels, uint32_t* redMask, uint32_t* greenMask,
                     uint32_t* blueMask);
bool FindFreeCellGroups(ColormapRecord* cmap, int channel, int colors, int planes, bool contiguous,
                        uint32_t* list, uint32_t* mask);
bool MakeSharedColors(ColormapRecord* cmap, const uint32_t* bases, int colors, int reds, int greens, int blues,
                      uint32_t redMask, uint32_t greenMask, uint32_t blueMask, int first);
int FreeColorsCore(ColormapRecord* cmap, int client, int count, const uint32_t* pixels, uint32_t mask);
int FreeChannelPixels(ColormapRecord* cmap, int client, int channel, int count, const uint32_t* pixels,
                      uint32_t mask);
void FreeColormapCell(ColormapRecord* cmap, uint32_t index, int channel);

// The colour name database (colormap_names.cpp).
bool LoadColorDatabase();
bool ReadColorDatabaseFile();
int AddColorName(const char* name, int length, uint16_t red, uint16_t green, uint16_t blue);
bool LookupColorName(ScreenRecord* screen, const char* name, int length, uint16_t* red, uint16_t* green,
                     uint16_t* blue);
void FreeColorNameDatabase();
void ResetColorNameDatabase();
// The file the database is read from: "-co", else the "RGBDatabase"
// setting; relative names are found in the installation directory.
void ColorDatabasePath(char* out, int size);

void RegisterColormapRequests();
