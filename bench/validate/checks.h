// The check units of validate, by phase, in the order the driver runs them. Each works on the
// shared context and reports what it finds there; each phase lives in a file of its own.
#pragma once

#include <cstdint>
#include <string>

#include "validate/context.h"

namespace bench::validation {

// file_checks.cpp: the file and its PE structure, then loading it as Windows would. Each returns
// whether validation can go on.
bool check_file(Context& ctx);
bool load(Context& ctx);
// The instruction-set extensions of the code sections that the machine validate plays lacks (cpu.*).
void check_instruction_sets(Context& ctx);

// loader_checks.cpp: the header rules the Windows loaders of 1998 depend on (loader.*), on the
// file alone.
void check_loader(Context& ctx);

// record_checks.cpp: the records the host reads, as the module leaves them in its file.
bool check_linkage(Context& ctx);
void check_header(Context& ctx);
void check_elements(Context& ctx);

// life_checks.cpp: a whole life in the bench (init, set-up, the sweeps and handlers, the frame
// routines, tear-down, a second life, deinit and detach), every call audited.
void live(Context& ctx);

// sweep_checks.cpp: every value callback over inputs taken from the module and general extremes.
void collect_value_sides(Context& ctx);
void sweep_value_callbacks(Context& ctx);
// Asks one side for its value as the host does and checks the answer; `input` names what was placed.
void value_of(Context& ctx, ValueSide& side, const std::string& input);

// mouse_checks.cpp: the mouse-area list set-up registers, and every handler at its area's corners.
void check_mouse_list(Context& ctx, std::uint32_t list);
void exercise_mouse_handlers(Context& ctx);

// relocation_checks.cpp: the module loaded at two further bases.
void check_relocations(Context& ctx);

}  // namespace bench::validation
