// Inspect and click: the module inspected as it runs (set-up, the records and mouse list it leaves),
// then host variables and points (anywhere in the 32-bit range) from the input, the clicks and a
// direct call of a mouse record's handler, on one reused engine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "host.h"
#include "inspect.h"
#include "pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto variables = fuzzing::variables(in);
  const auto clicks = fuzzing::clicks(in, 4);
  const auto flags = in.ConsumeIntegral<std::uint32_t>();
  const auto record = in.ConsumeIntegralInRange<std::size_t>(0, 16);
  const std::int32_t x = fuzzing::coordinate(in);
  const std::int32_t y = fuzzing::coordinate(in);
  try {
    const auto image = std::make_shared<const bench::PeImage>(
        bench::PeImage::parse(in.ConsumeRemainingBytes<std::uint8_t>(), "fuzz.dll"));
    {
      bench::Host host(image, fuzzing::engine());
      bench::inspection_json(bench::inspect_host(host)).dump();
    }
    bench::Host host(image, fuzzing::engine());
    for (const auto& [token, raw] : variables) host.set_variable_bytes(token, raw);
    host.setup();
    for (const auto& [cx, cy] : clicks) host.click(cx, cy, flags);
    host.mouse(record, x, y, flags);
  }
  FUZZ_EXPECTED_ERRORS
  return 0;
}
