// Bounds-checked reading of untrusted file bytes.
//
// Every read of a module file goes through `Bytes`. A `Bytes` is a window onto the file; offsets
// given to it are always absolute file offsets, so that error messages name the place in the file.
// A read that does not fit inside the window throws `LoadError`, never reads past it, and never
// overflows in its offset arithmetic.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace bench {

// A module file that cannot be used. The message starts with the file's name and says what failed
// and where.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "0x1f" for 31.
inline std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

class Bytes {
 public:
  // A window over all of `data`, which starts at file offset 0.
  Bytes(std::span<const uint8_t> data, std::string_view source)
      : data_(data), base_(0), source_(source), limit_("file has " + hex(data.size())) {}

  const std::string& source() const { return source_; }
  uint64_t begin() const { return base_; }
  uint64_t end() const { return base_ + data_.size(); }
  bool contains(uint64_t offset, uint64_t size) const {
    return offset >= base_ && offset - base_ <= data_.size() && size <= data_.size() - (offset - base_);
  }

  // Throws LoadError("<source>: <message>").
  [[noreturn]] void fail(std::string_view message) const { throw LoadError(source_ + ": " + std::string(message)); }

  // `size` bytes at `offset`; `what` names them in the error.
  std::span<const uint8_t> span(uint64_t offset, uint64_t size, std::string_view what) const {
    if (!contains(offset, size)) {
      fail("truncated: " + std::string(what) + " needs " + std::to_string(size) + " bytes at " + hex(offset) + ", " +
           limit_);
    }
    return data_.subspan(static_cast<size_t>(offset - base_), static_cast<size_t>(size));
  }

  // A little-endian integer at `offset`.
  template <class T>
  T read(uint64_t offset, std::string_view what) const {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    const std::span<const uint8_t> bytes = span(offset, sizeof(T), what);
    std::make_unsigned_t<T> value = 0;
    for (size_t i = sizeof(T); i-- > 0;) {
      value = static_cast<std::make_unsigned_t<T>>((value << 8) | bytes[i]);
    }
    return static_cast<T>(value);
  }

  // The byte-exact record `T` (a layout locked with static_assert, as in pe_format.h) at `offset`,
  // copied as it lies: the host is little-endian like the file.
  template <class T>
  T read_struct(uint64_t offset, std::string_view what) const {
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>);
    const std::span<const uint8_t> bytes = span(offset, sizeof(T), what);
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
  }

  // The NUL-terminated byte string at `offset`, of at most `max` bytes before the NUL. A string
  // that runs to the end of the window or past `max` is an error.
  std::string cstring(uint64_t offset, uint64_t max, std::string_view what) const {
    if (!contains(offset, 1)) {
      fail("truncated: " + std::string(what) + " needs at least 1 byte at " + hex(offset) + ", " + limit_);
    }
    const uint64_t available = end() - offset;
    const std::span<const uint8_t> bytes = span(offset, max < available ? max + 1 : available, what);
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == 0) {
        return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (bytes.size() > max) {
      fail(std::string(what) + " at " + hex(offset) + " is longer than " + std::to_string(max) + " bytes");
    }
    fail("truncated: " + std::string(what) + " at " + hex(offset) + " has no terminating NUL, " + limit_);
  }

  // The part [offset, offset + size) of this window, itself bounds-checked against this window.
  // Reads beyond it report `limit` ("section '.rsrc' data ends at 0x1200", say).
  Bytes slice(uint64_t offset, uint64_t size, std::string_view what, std::string limit) const {
    const std::span<const uint8_t> part = span(offset, size, what);
    return Bytes(part, offset, source_, std::move(limit));
  }

 private:
  Bytes(std::span<const uint8_t> data, uint64_t base, std::string source, std::string limit)
      : data_(data), base_(base), source_(std::move(source)), limit_(std::move(limit)) {}

  std::span<const uint8_t> data_;
  uint64_t base_;
  std::string source_;
  std::string limit_;
};

}  // namespace bench
