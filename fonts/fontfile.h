// The font code's access to its files: paths written with '\' or '/',
// whole files read into memory with a size limit, modification times.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int FontFileFound = 0;
constexpr int FontFileMissing = 1;
constexpr int FontFileUnreadable = 2;

// Joins a directory name (ending in a separator or not) and a file name.
// False when the result does not fit.
bool JoinFontPath(char* out, size_t size, const char* directory, const char* file);
bool FontFileExists(const char* path);
// The whole file in an allocator block (a NUL follows the data, not
// counted); null with *status set when it is missing, unreadable or longer
// than limit.
uint8_t* ReadFontFile(const char* path, size_t limit, size_t* length, int* status);
// As ReadFontFile, but a gzip-compressed file comes back unpacked; the
// limit bounds the unpacked bytes too. A corrupt or oversized stream gives
// null with FontFileUnreadable.
uint8_t* ReadFontFileInflated(const char* path, size_t limit, size_t* length, int* status);
// The gzip stream of a PCF file unpacked, at most limit bytes of it and no
// more than the file's table directory says its reader reads; null when the
// stream is corrupt, cut short, holds no PCF file, or claims more than
// limit or than MaxInflateRatio times its own size (MinInflateBudget
// whatever its size).
uint8_t* InflateFontData(const uint8_t* data, size_t size, size_t limit, size_t* length);
// Debian's PCF files unpack to at most 14 times their gzipped size (mostly
// 3 to 8); a gzip bomb to a thousand.
constexpr uint64_t MaxInflateRatio = 24;
constexpr uint64_t MinInflateBudget = 1u << 20;
int FontFileTime(const char* path, uint32_t* time);
// Opens for appending (the global alias file); null on failure.
void* OpenFontFileForAppend(const char* path);
bool AppendFontFileText(void* file, const char* text);
void CloseFontFile(void* file);
