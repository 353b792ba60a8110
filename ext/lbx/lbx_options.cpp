// The options a proxy proposes in StartProxy and the server's answers:
// delta caches, stream compression, bitmap and pixmap methods, message
// compression, tags and the colormap algorithm.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/os/xalloc.h"
#include "core/wire/lbx.h"
#include "ext/lbx/lbx.h"

// Walks the option list a proxy proposes, stores what is accepted in an LbxOptions and writes the
// answers. LbxParseOptions bounds each option and hands its value to one helper chosen by code;
// the helper returns the size of its answer, 0 for no answer, or -1, which fails the whole parse.
// The helpers that read lists do so through a Span, so a truncated list ends in -1.
// LbxOptionsDefaults has to fill the structure first, and LbxOptionsFree releases the lists it
// comes to own.
const LbxStreamCompressor LbxStreamCompressors[] = {
    {7, "XC-ZLIB", LbxStreamParseOptions, 5, "1.1.2"},
};
const int LbxStreamCompressorCount = 1;

namespace lbxw = xt::wire::lbx;

namespace {

// An answer's length is one byte that counts its own two-byte header.
constexpr uint64_t kMaxAnswer = 253;

// A bounded cursor over n bytes. pos must never pass n, or n - pos in Take would wrap;
// LbxParseOptions, which sets pos itself, checks the new value first.
struct Span {
  const uint8_t* p;
  uint64_t n;
  uint64_t pos = 0;
  bool Take(uint64_t k, const uint8_t** out) {
    // Comparing k with what is left, instead of pos + k with n, cannot overflow. A failed Take
    // moves nothing.
    if (k > n - pos) return false;
    *out = p + pos;
    pos += k;
    return true;
  }
  bool Byte(uint8_t* out) {
    const uint8_t* b;
    if (!Take(1, &b)) return false;
    *out = *b;
    return true;
  }
};

// A length of one byte, or 0 and two more: 65,536 + 256 b1 + b2. The
// header's size comes back in hdr.
bool ReadLength(Span& s, uint64_t* length, uint64_t* hdr) {
  uint8_t b;
  if (!s.Byte(&b)) return false;
  if (b) {
    *length = b;
    *hdr = 1;
    return true;
  }
  // A zero first byte announces the long form: bytes 0, 1, 2 give (256 + 1) * 256 + 2 = 65,794
  // with a header of 3.
  uint8_t b1, b2;
  if (!s.Byte(&b1) || !s.Byte(&b2)) return false;
  *length = ((256 + uint64_t{b1}) * 256) + b2;
  *hdr = 3;
  return true;
}

// A proxy's method name matches a server name when it is a non-empty
// prefix of it.
bool PrefixMatches(const uint8_t* name, uint64_t length, const char* server) {
  uint64_t n = std::strlen(server);
  // The proxy's name has no terminator, so its length bounds the comparison: "XC-" matches
  // "XC-CMAP", while "XC-CMAP2" is longer than the server's name and does not.
  return length >= 1 && length <= n && std::memcmp(name, server, length) == 0;
}

int OptionDelta(uint16_t* count, uint16_t* maxLen, const uint8_t* v, uint64_t n, uint8_t* answer) {
  if (n < lbxw::DeltaCacheOption::kBytes) return -1;
  lbxw::DeltaCacheOption wanted(xt::wire::In<xt::wire::Lsb>(v, n), 0);
  uint8_t entries = wanted.entries(), units = wanted.maxUnits();
  // Sizes count in units of four bytes, so 16 units store a maxLen of 64. Units 1 to 7, or 4 to 28
  // bytes, fail the parse; 0 units forces the entry count to 0 as well, and the answer says so.
  if (units >= 1 && units <= 7) return -1;
  if (units == 0) entries = 0;
  *count = entries;
  *maxLen = static_cast<uint16_t>(units * 4);
  lbxw::DeltaCacheAnswerOut out(answer);
  out.entries(entries);
  out.maxUnits(units);
  return lbxw::DeltaCacheAnswerOut::kBytes;
}

// Takes the first proposal whose name equals the server's compressor exactly, and reads none after
// it. Bad parameters under that name fail the parse, while a list without the name returns 0, so
// no answer is sent.
int OptionStream(LbxOptions* o, const uint8_t* v, uint64_t n, uint8_t* answer) {
  Span s{v, n};
  uint8_t count;
  if (!s.Byte(&count)) return -1;
  for (int i = 0; i < count; ++i) {
    uint8_t nameLen;
    const uint8_t* name;
    if (!s.Byte(&nameLen) || !s.Take(nameLen, &name)) return -1;
    uint64_t plen, hdr;
    // plen counts its own header, so a length byte of 3 leaves two parameter bytes. A plen below
    // hdr would make the subtraction wrap.
    if (!ReadLength(s, &plen, &hdr) || plen < hdr) return -1;
    const uint8_t* params;
    if (!s.Take(plen - hdr, &params)) return -1;
    const LbxStreamCompressor& z = LbxStreamCompressors[0];
    if (nameLen != z.nameLength || std::memcmp(name, z.name, nameLen) != 0) continue;
    if (z.parse(o, params, plen - hdr, answer + lbxw::ChoiceAnswerOut::kBytes) < 0) return -1;
    lbxw::ChoiceAnswerOut(answer).choice(static_cast<uint8_t>(i));
    return lbxw::ChoiceAnswerOut::kBytes;
  }
  return 0;
}

int OptionBitmap(LbxOptions* o, const uint8_t* v, uint64_t n, uint8_t* answer) {
  Span s{v, n};
  uint8_t count;
  if (!s.Byte(&count)) return -1;
  lbxw::MethodsAnswerOut out(answer);
  constexpr uint64_t kChoice = lbxw::MethodChoiceOut::kBytes;
  if (count == 0) {
    out.count(0);
    return lbxw::MethodsAnswerOut::kMethodsOffset;
  }
  uint8_t proxyIndex[255], tableIndex[255];
  int matches = 0;
  // count is one byte and each proposal adds at most one match, so the 255 entries of both arrays
  // suffice.
  for (int i = 0; i < count; ++i) {
    uint8_t len;
    const uint8_t* name;
    if (!s.Byte(&len) || !s.Take(len, &name)) return -1;
    for (int t = 0; t < LbxBitmapMethodCount; ++t) {
      if (!PrefixMatches(name, len, LbxBitmapMethods[t].name)) continue;
      // The answer must fit its one-byte length.
      if (lbxw::MethodsAnswerOut::kMethodsOffset + kChoice * uint64_t(matches + 1) > kMaxAnswer) break;
      proxyIndex[matches] = static_cast<uint8_t>(i);
      tableIndex[matches] = static_cast<uint8_t>(t);
      matches++;
      break;
    }
  }
  // By server table order, the proxy's indices moving along.
  for (int a = 0; a < matches; ++a)
    for (int b = a + 1; b < matches; ++b)
      if (tableIndex[b] < tableIndex[a]) {
        std::swap(tableIndex[a], tableIndex[b]);
        std::swap(proxyIndex[a], proxyIndex[b]);
      }
  // The old list goes only after every proposal has been read, so a truncated option leaves it as
  // it was.
  XallocFree(o->bitmapMethods);
  o->bitmapMethods = nullptr;
  o->numBitmapMethods = 0;
  if (matches) {
    o->bitmapMethods = static_cast<uint8_t*>(Xalloc(static_cast<size_t>(matches)));
    if (!o->bitmapMethods) return -1;
    // The structure keeps indices into LbxBitmapMethods, while the answer below carries the
    // methods' opcodes.
    std::memcpy(o->bitmapMethods, tableIndex, static_cast<size_t>(matches));
    o->numBitmapMethods = matches;
  }
  out.count(static_cast<uint8_t>(matches));
  for (int i = 0; i < matches; ++i) {
    lbxw::MethodChoiceOut choice(answer + lbxw::MethodsAnswerOut::kMethodsOffset + kChoice * i);
    choice.proxyIndex(proxyIndex[i]);
    choice.opcode(static_cast<uint8_t>(LbxBitmapMethods[tableIndex[i]].opcode));
  }
  return static_cast<int>(lbxw::MethodsAnswerOut::kMethodsOffset + kChoice * matches);
}

// The server has no pixmap methods: the list is read and checked, and the
// answer is always an empty one.
int OptionPixmap(LbxOptions*, const uint8_t* v, uint64_t n, uint8_t* answer) {
  Span s{v, n};
  uint8_t count;
  if (!s.Byte(&count)) return -1;
  for (int i = 0; i < count; ++i) {
    uint8_t len, mask, depths;
    const uint8_t* p;
    // Each entry is a counted name, a mask byte and a counted list of depths.
    if (!s.Byte(&len) || !s.Take(len, &p) || !s.Byte(&mask) || !s.Byte(&depths) || !s.Take(depths, &p)) return -1;
  }
  lbxw::MethodsAnswerOut(answer).count(0);
  return lbxw::MethodsAnswerOut::kMethodsOffset;
}

// Stores the proxy's byte as it stands and echoes it as the choice; an empty value fails before
// the flag is touched.
int OptionFlag(uint8_t* flag, const uint8_t* v, uint64_t n, uint8_t* answer) {
  Span s{v, n};
  if (!s.Byte(flag)) return -1;
  lbxw::ChoiceAnswerOut(answer).choice(*flag);
  return lbxw::ChoiceAnswerOut::kBytes;
}

int OptionColormap(const uint8_t* v, uint64_t n, uint8_t* answer) {
  Span s{v, n};
  uint8_t count;
  if (!s.Byte(&count)) return -1;
  uint8_t chosen = 0;
  bool found = false;
  for (int i = 0; i < count; ++i) {
    uint8_t len;
    const uint8_t* name;
    if (!s.Byte(&len) || !s.Take(len, &name)) return -1;
    // The first match is kept, but the later names are still read so that a truncated list fails.
    if (!found && PrefixMatches(name, len, "XC-CMAP")) {
      chosen = static_cast<uint8_t>(i);
      found = true;
    }
  }
  lbxw::ChoiceAnswerOut(answer).choice(chosen);
  return lbxw::ChoiceAnswerOut::kBytes;
}

}  // namespace

// Overwrites the list pointers without freeing them, so the structure must not own any lists when
// this is called.
void LbxOptionsDefaults(LbxOptions* o) {
  std::memset(o, 0, sizeof *o);
  o->proxyDeltaN = o->serverDeltaN = 16;
  o->proxyDeltaMaxLen = o->serverDeltaMaxLen = 64;
  o->useMessageCompression = 1;
  o->useTags = 1;
}

void LbxOptionsFree(LbxOptions* o) {
  XallocFree(o->bitmapMethods);
  XallocFree(o->pixmapMethods);
  if (o->pixmapDepths) {
    // The inner arrays go first, while numPixmapMethods still tells how many there are.
    for (int i = 0; i < o->numPixmapMethods; ++i) XallocFree(o->pixmapDepths[i]);
    XallocFree(o->pixmapDepths);
  }
  o->bitmapMethods = o->pixmapMethods = nullptr;
  o->pixmapDepths = nullptr;
  o->numBitmapMethods = o->numPixmapMethods = 0;
}

int LbxStreamParseOptions(LbxOptions* o, const uint8_t* params, uint64_t length, uint8_t*) {
  // The length is tested first because the other tests read params[0] and params[1]. The second
  // byte, 1 to 9, is kept in streamOps.
  if (length != 2 || params[0] != 1 || params[1] < 1 || params[1] > 9) return -1;
  o->streamOps = {LbxStreamCreate,       params[1],          LbxStreamQueueInput,
                  LbxStreamPacketReady,  LbxStreamFlush,     LbxStreamRead,
                  LbxStreamWriteVector,  LbxStreamCompressOn, LbxStreamCompressOff,
                  LbxStreamDestroy};
  return 0;
}

// Returns the number of answer bytes written, or -1. After a failure the options handled before it
// remain changed in o.
int LbxParseOptions(LbxOptions* o, const uint8_t* opts, uint64_t length, uint8_t* answer, uint64_t room) {
  o->numOptions = 0;
  if (length == 0) return 0;
  Span s{opts, length};
  uint8_t count;
  s.Byte(&count);
  uint64_t out = 0;
  for (int i = 0; i < count; ++i) {
    uint64_t start = s.pos;
    uint8_t code;
    uint64_t olen, hdr;
    if (!s.Byte(&code) || !ReadLength(s, &olen, &hdr)) return -1;
    // olen counts the code byte and the length header too: bytes 5, 3, 1 are option 5 with olen 3,
    // hdr 1 and one value byte. The upper bound keeps the value inside opts.
    if (olen < 1 + hdr || olen > length - start) return -1;
    const uint8_t* value = opts + start + 1 + hdr;
    uint64_t vlen = olen - 1 - hdr;
    // Step to the next option now, since a helper may stop before the end of its value.
    s.pos = start + olen;
    if (code > 7) continue;
    constexpr uint64_t kHead = lbxw::OptionAnswerOut::kAnswerOffset;
    // The helpers do not check for room, so space for the largest answer is required before one
    // runs. This also keeps out from passing room.
    if (room - out < kHead + kMaxAnswer) return -1;
    uint8_t* a = answer + out + kHead;
    int r;
    switch (code) {
      case 0: r = OptionDelta(&o->proxyDeltaN, &o->proxyDeltaMaxLen, value, vlen, a); break;
      case 1: r = OptionDelta(&o->serverDeltaN, &o->serverDeltaMaxLen, value, vlen, a); break;
      case 2: r = OptionStream(o, value, vlen, a); break;
      case 3: r = OptionBitmap(o, value, vlen, a); break;
      case 4: r = OptionPixmap(o, value, vlen, a); break;
      case 5: r = OptionFlag(&o->useMessageCompression, value, vlen, a); break;
      case 6: r = OptionFlag(&o->useTags, value, vlen, a); break;
      default: r = OptionColormap(value, vlen, a); break;
    }
    if (r < 0) return -1;
    if (r == 0) continue;
    lbxw::OptionAnswerOut head(answer + out);
    // An answer names its option by position in the proxy's list, not by code, so a skipped option
    // leaves a gap in the numbers.
    head.option(static_cast<uint8_t>(i));
    head.length(static_cast<uint8_t>(r + kHead));
    out += kHead + static_cast<uint64_t>(r);
    o->numOptions++;
  }
  return static_cast<int>(out);
}
