/*
 * Builds the inputs for font path tests: gzip streams that unpack to 64 MB, temporary directories
 * holding FIFOs, device links and such streams, and the raw requests that lead a server to them.
 * TrapFonts lays its files through FontDir and records, for each refused font name, the error a
 * test should see. SetFontPath and OpenFont send their request together with a second one that has
 * a reply, because success of the first is silent. File contents are written little-endian, while
 * requests go through RawX in the connection's byte order.
 */
#include "hostile_fonts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <zlib.h>

namespace xt_harness {

namespace {

constexpr size_t kBombBytes = 64u << 20;
constexpr int kBadName = 15;
constexpr int kBadAlloc = 11;
// What the server lets a stream unpack to, for its packed size.
constexpr uint64_t kServerInflateRatio = 24;

// Overwrites four bytes in place, so b must already hold at least at + 4 bytes.
void PutLE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A PCF table directory of one bitmaps table that ends `extent` bytes
// into the file.
std::vector<uint8_t> PcfClaiming(uint32_t extent) {
  std::vector<uint8_t> b(24, 0);
  // Stored low byte first, so the file begins with 01 and then the letters f, c, p.
  PutLE32(b, 0, 0x70636601);
  PutLE32(b, 4, 1);
  PutLE32(b, 8, 8);  // bitmaps
  PutLE32(b, 12, 0);
  // Size, then offset. The 24 bytes are the 8-byte file header plus one 16-byte table entry, so
  // the table starts right behind the directory and offset plus size gives extent. An extent below
  // 24 would wrap around.
  PutLE32(b, 16, extent - 24);
  PutLE32(b, 20, 24);
  return b;
}

// The gzip stream of `head` and then zeros to 64 MB in all, made without
// packing 64 MB (which takes most of a second): a megabyte of zeros packed
// after a full flush refers to nothing before it, so its bytes are
// repeated.
std::vector<uint8_t> GzipZerosAfter(const std::vector<uint8_t>& head) {
  constexpr size_t kChunk = 1u << 20;
  std::vector<uint8_t> zeros(kChunk, 0);
  z_stream z{};
  // Negative window bits select raw deflate with no header or trailer. Both are written by hand
  // below, since the stream is spliced from pieces that zlib does not see as a whole.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  auto pack = [&](const uint8_t* data, size_t n, int flush) {
    std::vector<uint8_t> out(deflateBound(&z, n) + 64);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  // A full flush ends on a byte boundary and resets the match history, which is what lets the
  // packed pieces be joined as plain bytes.
  std::vector<uint8_t> first = pack(head.data(), head.size(), Z_FULL_FLUSH);
  std::vector<uint8_t> chunk = pack(zeros.data(), kChunk, Z_FULL_FLUSH);
  // One chunk is taken off here, and the `<=` in the loop below puts it back. With a 24-byte head,
  // left is 66060264, which gives 62 whole chunks and 1048552 bytes over: 63 copies, the remainder
  // and the head make 67108864 bytes. With no head there are 64 copies, and the last piece only
  // ends the stream.
  size_t left = kBombBytes - head.size() - kChunk;
  std::vector<uint8_t> last = pack(zeros.data(), left % kChunk, Z_FINISH);
  deflateEnd(&z);
  std::vector<uint8_t> gz = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3};
  gz.insert(gz.end(), first.begin(), first.end());
  for (size_t i = 0; i <= left / kChunk; ++i) gz.insert(gz.end(), chunk.begin(), chunk.end());
  gz.insert(gz.end(), last.begin(), last.end());
  // The gzip trailer carries the CRC and length of the unpacked data, so the CRC has to run over
  // the full 64 MB although only one chunk of it was packed. The min shortens the last step when
  // the head is not empty.
  uLong crc = crc32(0, head.data(), static_cast<uInt>(head.size()));
  for (size_t done = head.size(); done < kBombBytes; done += kChunk)
    crc = crc32(crc, zeros.data(), static_cast<uInt>(std::min(kChunk, kBombBytes - done)));
  for (uint32_t v : {static_cast<uint32_t>(crc), static_cast<uint32_t>(kBombBytes)})
    for (int i = 0; i < 4; ++i) gz.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return gz;
}

}  // namespace

// Window bits of 15 + 16 make zlib write the gzip header and trailer itself. An empty result means
// packing failed, since even empty input gives a non-empty stream.
std::vector<uint8_t> Gzip(const std::vector<uint8_t>& bytes) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::vector<uint8_t> out(deflateBound(&z, bytes.size()) + 64);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&z, Z_FINISH);
  out.resize(r == Z_STREAM_END ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

namespace {

std::vector<uint8_t> MakeGzipBomb(Bomb kind) {
  switch (kind) {
    case Bomb::Zeros: return GzipZerosAfter({});
    case Bomb::ClaimsTheLimit: return GzipZerosAfter(PcfClaiming(static_cast<uint32_t>(kBombBytes)));
    case Bomb::AtTheRatioBound: {
      // The packed size hardly depends on the claim: pack, claim what that
      // size allows, pack again, and claim a little less until it fits.
      uint64_t packed = GzipZerosAfter(PcfClaiming(1u << 20)).size();
      // Changing the claim alters bytes in the head and can shift the packed size slightly. If the
      // second stream came out one byte shorter, the bound would drop by 24, and one step of 4096
      // would cover that. Stopping at 4096 keeps the unsigned claim from wrapping.
      for (uint64_t claim = packed * kServerInflateRatio; claim > 4096; claim -= 4096) {
        std::vector<uint8_t> gz = GzipZerosAfter(PcfClaiming(static_cast<uint32_t>(claim)));
        if (claim <= gz.size() * kServerInflateRatio) return gz;
      }
      return {};
    }
  }
  return {};
}

}  // namespace

std::vector<uint8_t> GzipBomb(Bomb kind) {
  // One slot for each Bomb value, indexed by the enum, so a new kind needs a larger array. A
  // stream is built on first use and handed out as a copy; an empty slot, as after a failure, is
  // tried again on the next call.
  static std::vector<uint8_t> made[3];
  std::vector<uint8_t>& b = made[static_cast<int>(kind)];
  if (b.empty()) b = MakeGzipBomb(kind);
  return b;
}

FontDir::FontDir() {
  // mkdtemp replaces the X's in place, so the template must be a writable array. On failure path
  // stays empty, and the destructor then removes nothing.
  char tmpl[] = "/tmp/xt-fontdir-XXXXXX";
  const char* p = mkdtemp(tmpl);
  path = p ? p : "";
}

FontDir::~FontDir() {
  std::error_code ec;
  // Symbolic links are removed as links, so the devices they point to are untouched. The error
  // code overload keeps the destructor from throwing.
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

void FontDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream(File(name), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void FontDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream(File(name), std::ios::binary) << text;
}

void FontDir::Index(const std::vector<std::pair<std::string, std::string>>& entries) const {
  // The first line must be the number of entries that follow.
  std::string text = std::to_string(entries.size()) + "\n";
  for (const auto& [file, font] : entries) text += file + " " + font + "\n";
  Write("fonts.dir", text);
}

void FontDir::Fifo(const std::string& name) const { mkfifo(File(name).c_str(), 0600); }

void FontDir::Directory(const std::string& name) const { mkdir(File(name).c_str(), 0700); }

void FontDir::Link(const std::string& name, const std::string& target) const {
  std::error_code ec;
  std::filesystem::create_symlink(target, File(name), ec);
}

TrapFonts::TrapFonts(const std::string& realPcf, int bombs) {
  std::vector<std::pair<std::string, std::string>> index;
  // Records a font twice: in the index the server will read, and in traps with the error expected.
  // It creates no file, which is how missing.pcf gets listed without existing.
  auto trap = [&](const std::string& file, const std::string& font, int error = kBadName) {
    index.emplace_back(file, font);
    traps.emplace_back(font, error);
  };
  fonts.Fifo("fifo.pcf");
  trap("fifo.pcf", "xt-trap-fifo");
  fonts.Fifo("fifo.pcf.gz");
  trap("fifo.pcf.gz", "xt-trap-fifo-gz");
  fonts.Fifo("fifo.fon");
  trap("fifo.fon", "xt-trap-fifo-fon");
  fonts.Link("zero.pcf", "/dev/zero");
  trap("zero.pcf", "xt-trap-dev-zero");
  fonts.Link("random.pcf.gz", "/dev/urandom");
  trap("random.pcf.gz", "xt-trap-dev-urandom");
  fonts.Link("tty.fon", "/dev/tty");
  trap("tty.fon", "xt-trap-dev-tty");
  fonts.Directory("directory.pcf");
  trap("directory.pcf", "xt-trap-directory");
  trap("missing.pcf", "xt-trap-missing");
  const std::vector<uint8_t> bombFiles[] = {GzipBomb(Bomb::Zeros), GzipBomb(Bomb::ClaimsTheLimit),
                                             GzipBomb(Bomb::AtTheRatioBound)};
  static const char* const kKinds[] = {"zeros", "claims", "bound"};
  // The number k picks the stream and the name part together, so bombFiles and kKinds must keep
  // the same order. For k = 2 and i = 0 the file is bomb-bound-0.pcf.gz, the font is
  // xt-trap-bomb-bound-0 and the error is BadAlloc, as that stream stays within the ratio and does
  // get unpacked.
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < bombs; ++i) {
      std::string file = std::string("bomb-") + kKinds[k] + "-" + std::to_string(i) + ".pcf.gz";
      fonts.Write(file, bombFiles[k]);
      trap(file, std::string("xt-trap-bomb-") + kKinds[k] + "-" + std::to_string(i), k == 2 ? kBadAlloc : kBadName);
    }
  std::ifstream in(realPcf, std::ios::binary);
  fonts.Write("real.pcf", std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  goodName = "xt-real-font";
  index.emplace_back("real.pcf", goodName);
  // Written only now, because the entry count on its first line needs the complete list.
  fonts.Index(index);

  fifoIndex.Fifo("fonts.dir");
  fifoAliases.Index({{"real.pcf", "xt-real-font-too"}});
  // An empty file is enough here: this directory is there for its alias FIFO, not for its font.
  fifoAliases.Write("real.pcf", std::vector<uint8_t>{});
  fifoAliases.Fifo("fonts.ali");
  badElements = {fifoIndex.path, fifoAliases.path, fonts.File("fifo.pcf"), "/dev/zero", fonts.File("directory.pcf")};
}

namespace {

// Reads up to the answer of the round trip that follows a request: the
// request's error code, 0 without one, -1 when no answer came.
int ErrorBeforeRoundTrip(RawX& x, uint8_t major, int timeoutMs) {
  int error = 0;
  std::vector<uint8_t> p;
  for (;;) {
    // The time-out is handed to each read anew, so packets that keep arriving can stretch the
    // total wait.
    if (!x.ReadReplyOrError(p, timeoutMs)) return -1;
    // Byte 10 of an error is the major opcode of the failed request. Errors of other requests are
    // skipped, and reading goes on after a match so that the round trip's reply is not left in the
    // stream.
    if (p[0] == 0 && p[10] == major) {
      error = p[1];
      continue;
    }
    if (p[0] == 1) return error;
  }
}

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> Padded(std::vector<uint8_t> b) {
  // Rounds up to a multiple of four: 5 bytes become 8, and 8 stay 8.
  b.resize((b.size() + 3) & ~size_t{3}, 0);
  return b;
}

}  // namespace

int SetFontPath(RawX& x, const std::vector<std::string>& elements, int timeoutMs) {
  std::vector<uint8_t> body;
  x.Put16(body, static_cast<uint16_t>(elements.size()));
  x.Put16(body, 0);
  for (const std::string& e : elements) {
    // The length prefix is a single byte, so an element may have at most 255 characters.
    body.push_back(static_cast<uint8_t>(e.size()));
    body.insert(body.end(), e.begin(), e.end());
  }
  // SetFontPath has no reply. GetInputFocus (43) does, and requests are answered in order, so its
  // reply shows that the path was dealt with.
  if (!x.Send(Joined(x.Request(51, 0, Padded(body)), x.Request(43, 0, {})))) return -1;
  return ErrorBeforeRoundTrip(x, 51, timeoutMs);
}

int OpenFont(RawX& x, uint32_t id, const std::string& name, int timeoutMs) {
  std::vector<uint8_t> body;
  x.Put32(body, id);
  x.Put16(body, static_cast<uint16_t>(name.size()));
  x.Put16(body, 0);
  body.insert(body.end(), name.begin(), name.end());
  if (!x.Send(Joined(x.Request(45, 0, Padded(body)), x.Request(43, 0, {})))) return -1;
  return ErrorBeforeRoundTrip(x, 45, timeoutMs);
}

std::vector<uint8_t> ListFontsWithInfoRequest(const RawX& x, const std::string& pattern, uint16_t maxNames) {
  std::vector<uint8_t> body;
  x.Put16(body, maxNames);
  x.Put16(body, static_cast<uint16_t>(pattern.size()));
  body.insert(body.end(), pattern.begin(), pattern.end());
  return x.Request(50, 0, Padded(body));
}

bool ReadFontInfoReplies(RawX& x, std::vector<std::string>* names, std::vector<uint32_t>* remaining,
                         int timeoutMs) {
  std::vector<uint8_t> p;
  for (;;) {
    if (!x.ReadReplyOrError(p, timeoutMs) || p[0] != 1 || p.size() < 60) return false;
    size_t nameLength = p[1];
    if (nameLength == 0) return true;
    // The fixed part takes 60 bytes, followed by 8 for each font property, counted at byte 46, and
    // then the name. With two properties the name starts at 76. The check below keeps a wrong
    // count from reading past the packet.
    size_t at = 60 + 8u * x.Get16(p.data() + 46);
    if (at + nameLength > p.size()) return false;
    names->emplace_back(reinterpret_cast<const char*>(p.data() + at), nameLength);
    if (remaining) remaining->push_back(x.Get32(p.data() + 56));
  }
}

}  // namespace xt_harness
