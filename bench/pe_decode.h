// What the PE reader's parts share: the allocation budget, UTF-16 text, and the decoders of the
// resources it understands (bitmaps in pe_bitmap.cpp, version information in pe_version.cpp).
// Internal to the reader; its users see pe_image.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "pe_resources.h"

namespace bench::pe {

// The units (bytes of text, list entries, pixels) that decoding may allocate: a multiple of the
// file's size, however often the file refers to the same bytes.
class Budget {
 public:
  explicit Budget(const Bytes& file) : file_(file), total_(4 * (file.end() - file.begin()) + 65536), left_(total_) {}

  // Charges `amount` units; throws LoadError naming `what` when they are not left.
  void spend(uint64_t amount, std::string_view what) {
    if (amount > left_) {
      file_.fail(std::string(what) + " would take the decoded image past " + std::to_string(total_) +
                 " units for a file of this size (repeated references?)");
    }
    left_ -= amount;
  }

 private:
  const Bytes& file_;
  uint64_t total_;
  uint64_t left_;
};

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(const std::vector<uint16_t>& units);

// Exactly `count` UTF-16 units at `offset`.
std::string read_utf16(const Bytes& bytes, uint64_t offset, uint64_t count, std::string_view what);

// A bitmap resource with id `id`; `data` is exactly its bytes. Throws LoadError.
Bitmap decode_bitmap(const Bytes& data, const ResourceEntry& entry, uint32_t id, Budget& budget);

// A version resource; `data` is exactly its bytes, `which` names it in errors. Throws LoadError.
VersionInfo decode_version(const Bytes& data, const std::string& which, Budget& budget);

}  // namespace bench::pe
