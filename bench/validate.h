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
#include "finding.h"
#include "host.h"
#include "listing.h"
#include "pe_image.h"

namespace bench {

struct ValidationReport {
  std::string file;    // the file's name
  bool usable = true;  // false: not a module file at all (not PE32, unreadable)
  std::string error;   // why it is not usable
  std::vector<Finding> findings;  // at most kListedEntries places of one id
  std::size_t left_out = 0;       // findings at further places, not listed

  std::size_t count(Severity severity) const;
  bool clean() const { return usable && count(Severity::kFail) == 0 && count(Severity::kWarn) == 0; }
  // 0 clean (notes allowed), 1 findings that fail or warn, 2 not usable.
  int exit_code() const;
  bool has(std::string_view id) const;
};

// The module runs on `machine`; instruction-set extensions it lacks are reported (cpu.*).
ValidationReport validate_module(const std::filesystem::path& path, const Machine& machine = Machine::period());
// `image.source_name()` stands for the file name, which the export name is compared with.
ValidationReport validate_image(PeImage image, const Machine& machine = Machine::period());

// The finding id of a kind of guest fault: call.endless, call.memory-fault, ...
std::string_view fault_finding_id(FaultKind kind);
// A guest call's fault as validate reports it: its id, and addresses as the module's file places
// them. `host` may be null (a fault while loading).
Finding fault_finding(const Host* host, const std::string& where, const GuestFault& fault);

// The worst exit code of several reports.
int combined_exit_code(const std::vector<ValidationReport>& reports);

}  // namespace bench
