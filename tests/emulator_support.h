// The emulator tests' calls into guest code they wrote: the fault a call must end in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emulator.h"

namespace testing_support {

// The fault that calling `function` with `arguments` throws; fails the test when the call returns.
inline bench::GuestFault fault_of(bench::Emulator& emulator, std::uint32_t function,
                                  const std::vector<std::uint32_t>& arguments = {}) {
  try {
    emulator.call(function, arguments, "probe");
  } catch (const bench::GuestFault& error) {
    return error;
  }
  ADD_FAILURE() << "the call returned";
  return bench::GuestFault("no fault");
}

}  // namespace testing_support
