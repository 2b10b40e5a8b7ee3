// The guest machine's fixed layout and starting state, shared by the emulator's own files: where the
// return sentinel, the guest stack and the system page lie, and the floating-point state Windows
// gives a thread. Private to the emulator.
#pragma once

#include <cstdint>

#include "pe_format.h"

namespace bench::layout {

using pe::kPage;
// Guest calls return here. Nothing is ever mapped at this page, so a stray jump to it faults.
inline constexpr std::uint32_t kSentinel = 0x00020000;
inline constexpr std::uint32_t kStackBase = 0x00100000;
inline constexpr std::uint32_t kStackSize = 0x00100000;
inline constexpr std::uint32_t kStackTop = kStackBase + kStackSize - kPage;
// The system page: the descriptor table the guest's segments come from, and the few instructions
// that leave privilege level 0 for 3. Read-only and executable; the guest may read it, as user code
// may read a descriptor table, but cannot change it.
inline constexpr std::uint32_t kSystemPage = 0x00008000;

// Windows' initial floating-point state: 53-bit x87 precision, all exceptions masked.
inline constexpr std::uint32_t kX87ControlWord = 0x027F;
inline constexpr std::uint32_t kMxcsr = 0x1F80;
inline constexpr std::uint32_t kX87AllEmpty = 0xFFFF;
inline constexpr std::uint32_t kMxcsrControlBits = 0xFFC0;  // the low six bits are sticky exception flags

}  // namespace bench::layout
