// The host's own guest memory, below the lowest base a module may take: the page of service traps,
// and the host's data with the services table, the point handed to mouse handlers and the heap of
// image records. Private to the host's files.
#pragma once

#include <cstdint>

#include "records.h"

namespace bench::host_layout {

inline constexpr std::uint32_t kTrapBase = 0x00010000;
inline constexpr std::uint32_t kHostData = 0x00030000;
inline constexpr std::uint32_t kHostDataSize = 0x00010000;
// Within the host's data: the services table at its start, then the mouse point and the heap.
inline constexpr std::uint32_t kMousePointOffset = 0x100;
inline constexpr std::uint32_t kHeapOffset = 0x200;
static_assert(4 * gauge::kServicePositions <= kMousePointOffset, "the services table runs into the mouse point");
static_assert(kMousePointOffset + sizeof(gauge::MousePoint) <= kHeapOffset, "the mouse point runs into the heap");
// The host's image record of a static image, as it allocates it: the module reads its first 12 bytes.
inline constexpr std::uint32_t kImageRecordSize = 16;
static_assert(sizeof(gauge::ImageRecord) <= kImageRecordSize);

inline std::uint32_t round_up(std::uint64_t value, std::uint32_t to) {
  return static_cast<std::uint32_t>((value + to - 1) / to * to);
}

}  // namespace bench::host_layout
