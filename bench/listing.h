// How much of a list a command shows: the service calls and prepared variables inspect lists, the
// events click lists, the places validate lists for one finding id. A list over the cap shows its
// first entries and says how many it left out.
#pragma once

#include <cstddef>

namespace bench {

inline constexpr std::size_t kListedEntries = 100;

}  // namespace bench
