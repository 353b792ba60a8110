// What the generated request views, reply and event builders stand on:
// byte orders (core/os/byte_order.h), bounds-checked reads of a packet, and
// views of its lists.
// Reads past the end of a packet give 0, as the request's length is the
// only thing a client's bytes are trusted for; nothing here casts a pointer
// into a packet.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/os/byte_order.h"
#include "core/os/client.h"

namespace xt::wire {

// The bytes of a packet that came in: a request, or a part of one.
template <class O>
struct In {
  const uint8_t* b;
  uint64_t n;
  uint32_t words;  // the length in 4-byte units that size checks compare

  In(const uint8_t* bytes, uint64_t count) : b(bytes), n(count), words(static_cast<uint32_t>(count / 4)) {}
  // The client's current request; its length is the reader's.
  explicit In(const ClientRecord* c)
      : b(c->requestBuffer), n(c->reqLen == 0 ? 4 : uint64_t{c->reqLen} * 4), words(c->reqLen) {}

  uint8_t u8(uint64_t off) const { return off < n ? b[off] : 0; }
  uint16_t u16(uint64_t off) const { return off + 2 <= n ? Load16<O>(b + off) : 0; }
  uint32_t u32(uint64_t off) const { return off + 4 <= n ? Load32<O>(b + off) : 0; }
  uint64_t u64(uint64_t off) const { return off + 8 <= n ? Load64<O>(b + off) : 0; }
  int8_t i8(uint64_t off) const { return static_cast<int8_t>(u8(off)); }
  int16_t i16(uint64_t off) const { return static_cast<int16_t>(u16(off)); }
  int32_t i32(uint64_t off) const { return static_cast<int32_t>(u32(off)); }
  int64_t i64(uint64_t off) const { return static_cast<int64_t>(u64(off)); }
  float f32(uint64_t off) const { return std::bit_cast<float>(u32(off)); }
  double f64(uint64_t off) const { return std::bit_cast<double>(u64(off)); }
  // The bytes from off to the end (none when off lies past it).
  uint64_t room(uint64_t off) const { return off < n ? n - off : 0; }
};

// Reads one value of a primitive list element type.
template <class V, class O>
inline V ReadValue(const In<O>& in, uint64_t off) {
  if constexpr (sizeof(V) == 1)
    return static_cast<V>(in.u8(off));
  else if constexpr (std::is_same_v<V, float>)
    return in.f32(off);
  else if constexpr (std::is_same_v<V, double>)
    return in.f64(off);
  else if constexpr (sizeof(V) == 2)
    return static_cast<V>(in.u16(off));
  else if constexpr (sizeof(V) == 4)
    return static_cast<V>(in.u32(off));
  else
    return static_cast<V>(in.u64(off));
}

// A list's counts: the one the packet declares, and the whole elements of
// it that the packet holds. Iteration covers only those.
struct ListCount {
  uint64_t declared;
  uint64_t present;
  static ListCount Of(uint64_t declared, uint64_t room, uint64_t elementBytes) {
    uint64_t fit = elementBytes ? room / elementBytes : 0;
    return {declared, declared < fit ? declared : fit};
  }
};

template <class Get>
struct IndexIterator {
  const Get* list;
  uint64_t i;
  auto operator*() const { return (*list)[i]; }
  IndexIterator& operator++() {
    ++i;
    return *this;
  }
  bool operator!=(const IndexIterator& o) const { return i != o.i; }
};

// What every list view holds: where its elements start in the packet and
// how many the packet declares and holds.
template <class O>
struct ListView {
  In<O> in;
  uint64_t at;
  ListCount count;

  uint64_t declared() const { return count.declared; }
  uint64_t size() const { return count.present; }
  bool complete() const { return count.present == count.declared; }
  uint64_t offset() const { return at; }
};

// A list of bytes (char, BYTE, CARD8, void).
template <class O>
struct Bytes : ListView<O> {
  uint8_t operator[](uint64_t i) const { return i < this->count.present ? this->in.u8(this->at + i) : 0; }
  // The bytes themselves, or null unless the packet holds all of them.
  const uint8_t* data() const { return this->complete() ? this->in.b + this->at : nullptr; }
  IndexIterator<Bytes> begin() const { return {this, 0}; }
  IndexIterator<Bytes> end() const { return {this, this->count.present}; }
};

// A list of primitive values (CARD16, CARD32, INT16...).
template <class O, class V>
struct Values : ListView<O> {
  V operator[](uint64_t i) const {
    return i < this->count.present ? ReadValue<V>(this->in, this->at + i * sizeof(V)) : V{};
  }
  IndexIterator<Values> begin() const { return {this, 0}; }
  IndexIterator<Values> end() const { return {this, this->count.present}; }
};

// A list of structures of one size (POINT, RECTANGLE, COLORITEM...).
template <class O, class T>
struct List : ListView<O> {
  T operator[](uint64_t i) const { return T(this->in, this->at + i * T::kBytes); }
  // The elements' bytes as the packet has them (CHAR2B strings go on as
  // bytes), or null unless the packet holds all of them.
  const uint8_t* data() const { return this->complete() ? this->in.b + this->at : nullptr; }
  IndexIterator<List> begin() const { return {this, 0}; }
  IndexIterator<List> end() const { return {this, this->count.present}; }
};

// A list of structures whose size each states itself (STR, HOST...):
// walked from the front, and no further than the packet reaches.
template <class O, class T>
struct Sequence {
  In<O> in;
  uint64_t at;
  uint64_t declared_;

  struct Iterator {
    In<O> in;
    uint64_t off;
    uint64_t left;
    T operator*() const { return T(in, off); }
    Iterator& operator++() {
      uint64_t step = T(in, off).byteSize();
      off = step && in.room(off) > step ? off + step : in.n;
      --left;
      if (off >= in.n) left = 0;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return left != o.left; }
  };

  uint64_t declared() const { return declared_; }
  // Where the first element starts, or null past the packet's end.
  const uint8_t* data() const { return at <= in.n ? in.b + at : nullptr; }
  Iterator begin() const { return {in, at, at < in.n ? declared_ : 0}; }
  Iterator end() const { return {in, in.n, 0}; }
  // The bytes the listed elements take, as far as the packet holds them.
  uint64_t byteSize() const {
    uint64_t off = at;
    for (Iterator it = begin(); it != end(); ++it) off = (*it).at_ + (*it).byteSize();
    return off > in.n ? in.n - at : off - at;
  }
};

inline constexpr uint64_t AlignUp(uint64_t off, uint64_t to) { return to > 1 ? (off + to - 1) / to * to : off; }

}  // namespace xt::wire
