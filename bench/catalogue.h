// Every finding id the bench reports, declared once: its severity, the phase that raises it (of
// validate, of panel check or of the live panel) and a one-line reason. A finding is made only here
// (`make_finding`), from its id, and takes its severity from this table; `gaugebench validate
// --list-checks` prints it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "finding.h"

namespace bench {

// The phases of validation, in the order they run, then those of the commands beyond validate.
enum class Phase {
  kFile,         // the file and its PE structure
  kRecords,      // the records the host reads: Linkage, ImportTable, gauge header, elements
  kLife,         // a whole life in the bench: every routine and call, audited
  kSweeps,       // every value callback over inputs taken from the module and general extremes
  kMouse,        // the mouse-area list and its handlers
  kRelocations,  // the module loaded at two further bases
  kPanel,        // an aircraft's panel.cfg and the modules it names (gaugebench panel check)
  kLive,         // a gauge as it runs in the live panel (gaugebench serve)
};

// "file", "records", "life", "sweeps", "mouse", "relocations", "panel", "live"
const char* phase_name(Phase phase);

struct CheckInfo {
  std::string_view id;
  Severity severity;
  Phase phase;
  std::string_view reason;
};

// In phase order.
std::span<const CheckInfo> catalogue();
// The entry of `id`; throws std::logic_error for an id the catalogue does not declare.
const CheckInfo& check_info(std::string_view id);
// A finding of `id`, with the catalogue's severity: the one way a Finding is made. Throws
// std::logic_error for an id the catalogue does not declare.
Finding make_finding(std::string_view id, std::string where, std::string message);

}  // namespace bench
