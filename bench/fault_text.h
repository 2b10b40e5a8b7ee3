// Every fault of a guest call in words, once: the message and plain words of the fault the emulator
// or the host throws for a stop reason (guest_fault.h), the host's explanation of it with addresses
// as the module's file places them, and the summary and message of the finding that validate and
// the live panel report for it. Each switch over the kinds of fault here has a case for every kind
// and no default, so that a new kind does not compile until it has its words.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "guest_fault.h"

namespace bench {

// Whether processor exception `number` is reported after its instruction (a trap: breakpoint,
// overflow, every software interrupt) rather than at it.
bool exception_is_trap(std::uint32_t number);

// The fault of the call named `call` that `reason` stopped. `eip` is where the emulator stopped
// (for a memory fault, the start of the basic block that holds the faulting instruction): the
// fault's place unless the reason names its own.
GuestFault guest_fault(const StopReason& reason, std::uint32_t eip, const std::string& call);

// A guest address as the module's file places it, with its section: "0x10001190 (.text)".
using PlaceAddress = std::function<std::string(std::uint32_t)>;

// What the module did in the call, for the host's explanation that follows the call's name: "the
// module wrote ... at 0x10003000 (.rdata), in the code that starts at 0x10001190 (.text)".
std::string explain_fault(const GuestFault& fault, const PlaceAddress& place);

// The finding's summary of a kind of fault: "the call did not return".
std::string_view fault_summary(FaultKind kind);

// The message of the finding of `fault`: its summary and what the module did, addresses placed by
// `place`. Without `place` (a fault while the module was being loaded) the host's explanation, or
// the detail where the host has not told it.
std::string fault_message(const GuestFault& fault, const PlaceAddress* place);

}  // namespace bench
