// Checks a gauge module against the rules of its format, the way a plug-in validator would, so that
// a panel designer learns before the simulator crashes on it.
//
// The checks read the file (exports, imports, relocations, bitmaps), read the records the host
// reads (Linkage, ImportTable, the gauge header, the element chain, dial tables, the mouse-area
// list), and run the module in the bench through a whole life: entry hook, init, set-up, every
// value callback over a sweep of inputs (NaN, infinities, huge values, the dial values), every
// mouse handler at the corners of its area, the frame routines, tear-down, a second set-up,
// deinit and detach. Every guest call must come back with a balanced stack, the callee-saved
// registers and the floating-point control words as it found them and the x87 stack as the
// convention wants it, and without writing into code or read-only data. The module is finally
// loaded at two further bases to show that its relocations carry every pointer of its records.
//
// Every finding has an id that catalogue.h declares with its severity and reason; the checks are
// grouped by phase in validate/*_checks.cpp, and validate/report.h writes the reports.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "emulator.h"
#include "pe_image.h"
#include "validation_report.h"

namespace bench {

// The module runs on `machine`; instruction-set extensions it lacks are reported (cpu.*).
ValidationReport validate_module(const std::filesystem::path& path, const Machine& machine = Machine::period());
// `image.source_name()` stands for the file name, which the export name is compared with.
ValidationReport validate_image(PeImage image, const Machine& machine = Machine::period());

}  // namespace bench
