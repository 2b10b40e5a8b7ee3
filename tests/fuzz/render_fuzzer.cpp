// Render with values from the input: host variables, clicks, element values (NaN, infinities,
// huge), hidden elements and the scale are drawn from the end of the input, the module from the
// rest, and the gauge drawn on one reused engine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "host.h"
#include "pe_image.h"
#include "render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  bench::RenderOptions options;
  bench::GaugeState state;
  options.scale = in.ConsumeIntegralInRange<int>(1, 16);
  state.variables = fuzzing::variables(in);
  state.clicks = fuzzing::clicks(in, 3);
  options.values = fuzzing::element_values(in);
  if (in.ConsumeBool()) options.hidden.insert(in.ConsumeIntegralInRange<std::size_t>(0, 8));
  try {
    const auto image = std::make_shared<const bench::PeImage>(
        bench::PeImage::parse(in.ConsumeRemainingBytes<std::uint8_t>(), "fuzz.dll"));
    bench::Host host(image, fuzzing::engine());
    bench::set_up(host, state);
    bench::render(host, options);
  }
  FUZZ_EXPECTED_ERRORS
  return 0;
}
