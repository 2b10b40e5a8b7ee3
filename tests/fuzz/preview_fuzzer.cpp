// Preview: the states a module's own records name (its dial points, frames and slider ranges, all
// of the module's choosing) are listed and drawn, the scale from the input, on one reused engine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "host.h"
#include "pe_image.h"
#include "preview.h"
#include "render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int scale = in.ConsumeIntegralInRange<int>(1, 8);
  const auto first = in.ConsumeIntegralInRange<std::size_t>(0, 64);
  try {
    const auto image = std::make_shared<const bench::PeImage>(
        bench::PeImage::parse(in.ConsumeRemainingBytes<std::uint8_t>(), "fuzz.dll"));
    std::vector<bench::PreviewState> states;
    {
      bench::Host host(image, fuzzing::engine());
      states = bench::preview_states(host, scale);
    }
    // Two of the states, each on a fresh load as preview draws them: the first and one chosen.
    for (const std::size_t i : {std::size_t{0}, first % states.size()}) {
      bench::Host host(image, fuzzing::engine());
      bench::set_up(host, {});
      bench::render(host, states[i].options);
    }
  }
  FUZZ_EXPECTED_ERRORS
  return 0;
}
