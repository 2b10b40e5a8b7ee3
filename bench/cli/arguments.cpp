/*
 * Turns the text of command-line options into typed values, and throws a UsageError naming the
 * option and the form it expects when the text cannot be used. Three small number parsers accept a
 * text only when it is consumed to its last character, and the option parsers build on them: --var
 * yields a token with an 8-byte raw value, --click a point, and --value an element override. Other
 * helpers render a raw value and a message for one-line output, and turn the chosen processor and
 * Windows ids into a bench::Machine.
 */
#include "arguments.h"

#include "text.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "text_escape.h"

namespace gaugebench {
namespace {

// Refuses a leading sign or space itself, because strtoull would skip spaces and turn '-1' into a
// huge value. Base 0 reads 304, 0x130 and octal 0460 alike, and the end and range checks refuse
// '12a' and 0x100000000.
bool parse_u32(const std::string& text, std::uint32_t& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end != text.c_str() + text.size() || value > std::numeric_limits<std::uint32_t>::max())
    return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool parse_i32(const std::string& text, std::int32_t& out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(value);
  return true;
}

// Accepts whatever strtod reads, nan, inf and hex floats included, as long as it uses the whole
// text. errno is not read, so 1e999 gives HUGE_VAL. out is written even when false is returned.
bool parse_double(const std::string& text, double& out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

}  // namespace

Variable parse_variable(const std::string& text) {
  const std::size_t equals = text.find('=');
  std::uint32_t token = 0;
  if (equals == std::string::npos || !parse_u32(text.substr(0, equals), token)) {
    throw UsageError("--var '" + text + "': expected TOKEN=VALUE with TOKEN a number (304 or 0x130)");
  }
  const std::string value = text.substr(equals + 1);
  // Zero-initialised, so an i32 value leaves bytes 4 to 7 at 0 and its four bytes are copied in
  // host order: '304=i32:-1' gives token 304 and bytes FF FF FF FF 00 00 00 00 on a little-endian
  // host.
  std::array<std::uint8_t, 8> raw{};
  if (value.starts_with("i32:")) {
    std::int32_t integer = 0;
    if (!parse_i32(value.substr(4), integer)) {
      throw UsageError("--var '" + text + "': i32:N needs N a 32-bit integer");
    }
    std::memcpy(raw.data(), &integer, 4);
  } else {
    double real = 0;
    if (!parse_double(value, real)) {
      throw UsageError("--var '" + text + "': VALUE must be a number (20.5, -1e6, nan, inf) or i32:N");
    }
    raw = std::bit_cast<std::array<std::uint8_t, 8>>(real);
  }
  return {token, raw};
}

std::vector<Variable> parse_variables(const std::vector<std::string>& texts) {
  std::vector<Variable> out;
  for (const std::string& text : texts) out.push_back(parse_variable(text));
  return out;
}

std::pair<std::int32_t, std::int32_t> parse_point(const std::string& text) {
  const std::size_t comma = text.find(',');
  std::int32_t x = 0, y = 0;
  if (comma == std::string::npos || !parse_i32(text.substr(0, comma), x) || !parse_i32(text.substr(comma + 1), y)) {
    throw UsageError("--click '" + text + "': expected X,Y in background pixels, such as 56,80");
  }
  return {x, y};
}

bench::ValueOverride parse_value_override(const std::string& text) {
  const std::size_t equals = text.find('=');
  const std::string error = "--value '" + text + "': expected ELEMENT=VALUE, ELEMENT.x=VALUE or ELEMENT.y=VALUE";
  if (equals == std::string::npos) throw UsageError(error);
  std::string element = text.substr(0, equals);
  bench::ValueOverride out;
  // A '.x' or '.y' suffix picks the side; without one, side keeps ValueOverride's default.
  // '2.y=0.5' gives element 2, Side::kY and value 0.5.
  if (element.ends_with(".x") || element.ends_with(".y")) {
    out.side = element.back() == 'x' ? bench::Side::kX : bench::Side::kY;
    element.resize(element.size() - 2);
  }
  std::uint32_t index = 0;
  if (!parse_u32(element, index) || !parse_double(text.substr(equals + 1), out.value)) throw UsageError(error);
  out.element = index;
  return out;
}

std::string describe_value(const std::array<std::uint8_t, 8>& raw) {
  const double real = std::bit_cast<double>(raw);
  std::int32_t low = 0;
  std::memcpy(&low, raw.data(), 4);
  return bench::number(real) + " (as i32 in its first four bytes: " + std::to_string(low) + ")";
}

// Newlines become spaces before escaping, so escape_text never sees them.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return bench::escape_text(text);
}

bench::Machine MachineChoice::machine() const {
  try {
    return bench::Machine::named(cpu, windows);
  } catch (const std::invalid_argument& error) {
    // Rewraps the error from Machine::named so that its message names the two options.
    throw UsageError(std::string("--cpu/--windows: ") + error.what());
  }
}

std::pair<std::string, std::string> machine_choices() {
  std::pair<std::string, std::string> ids;
  for (const bench::Processor& p : bench::processors()) ids.first += (ids.first.empty() ? "" : ", ") + std::string(p.id);
  for (const bench::WindowsVersion& w : bench::windows_versions())
    ids.second += (ids.second.empty() ? "" : ", ") + std::string(w.id);
  return ids;
}

}  // namespace gaugebench
