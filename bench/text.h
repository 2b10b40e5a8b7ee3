// How the bench writes numbers for people: one formatter, so that a value reads the same in every
// report, listing and caption.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

// A double to 17 significant digits, enough to read back as the same double: "0.5",
// "1.0598000000000001", "1e+300", "inf", "-inf", "nan", "-nan".
inline std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace bench
