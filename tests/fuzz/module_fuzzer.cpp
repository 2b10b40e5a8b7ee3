// Arbitrary bytes as a module file: the bench must parse, inspect and validate them without
// crashing, hanging or leaking, whatever they hold. Expected failures are the bench's own errors;
// anything else escaping (another exception, a sanitizer report, a hang) is a bug.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "emulator.h"
#include "host.h"
#include "inspect.h"
#include "pe_image.h"
#include "validate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<bench::PeImage> image;
  try {
    image.emplace(bench::PeImage::parse(std::vector<std::uint8_t>(data, data + size), "fuzz.dll"));
  } catch (const bench::LoadError&) {
    return 0;
  }
  try {
    bench::inspect_image(*image);
  } catch (const bench::HostError&) {
  } catch (const bench::GuestFault&) {
  } catch (const bench::EmulatorError&) {
  }
  bench::validate_image(std::move(*image));
  return 0;
}
