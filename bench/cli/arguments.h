// The argument forms the subcommands share: host variables (TOKEN=VALUE), points (X,Y) and
// element values (ELEMENT[.x|.y]=VALUE). A malformed one throws UsageError naming it.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cpu_model.h"
#include "render.h"

namespace gaugebench {

// A command line that names something impossible: exit code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Variable = std::pair<std::uint32_t, std::array<std::uint8_t, 8>>;

// TOKEN=VALUE: TOKEN in decimal or 0x hex; VALUE a 64-bit float (20.5, -1e6, nan, inf) or i32:N
// for a variable read as a 32-bit integer in the first four bytes of its value.
Variable parse_variable(const std::string& text);
std::vector<Variable> parse_variables(const std::vector<std::string>& texts);

// X,Y in background pixels.
std::pair<std::int32_t, std::int32_t> parse_point(const std::string& text);

// ELEMENT=VALUE, ELEMENT.x=VALUE or ELEMENT.y=VALUE, ELEMENT an index in drawing order.
bench::ValueOverride parse_value_override(const std::string& text);

// --cpu and --windows: the machine a command runs modules on, by default the Pentium under
// Windows 95 that the simulator was made for. An unknown id throws UsageError naming those known.
struct MachineChoice {
  std::string cpu{bench::Machine::period().processor->id};
  std::string windows{bench::Machine::period().windows->id};
  bench::Machine machine() const;
};
// The ids --cpu and --windows take, each list in one line.
std::pair<std::string, std::string> machine_choices();

// A variable's 8 bytes for people: "20.5", "i32 2 (as a double 9.88e-324)".
std::string describe_value(const std::array<std::uint8_t, 8>& raw);

// The text with its line breaks made spaces and every other byte that is not printable UTF-8
// escaped (text_escape.h): every error is one line that cannot upset the terminal.
std::string one_line(std::string text);

}  // namespace gaugebench
