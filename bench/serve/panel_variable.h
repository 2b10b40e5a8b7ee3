// A host variable a panel offers: its token, its name and unit for people, the range it takes and
// where it starts, and how a module reads it. The panel file offers them (panel_file.h), FlightGear
// drives them (flightgear_mapping.h).
#pragma once

#include <cstdint>
#include <string>

namespace serve {

struct PanelVariable {
  std::uint32_t token = 0;
  std::string name;
  std::string unit;
  double min = 0;
  double max = 0;
  double start = 0;
  bool i32 = false;  // read as a 32-bit integer in the first four bytes of the value
};

}  // namespace serve
