// Everything a panel designer may want to know about a module, read from the file and from the
// module running in the bench: the PE summary, Linkage and ImportTable, the gauge header, every
// element with every field decoded, the set-up's service calls and the variables it prepares, the
// mouse-area list with its boxes in background pixels, the bitmaps and the version strings.
//
// `inspect_module` gathers it as typed data (an `Inspection`); `inspection_json` writes it as one
// JSON document and `print_inspection` as text for people, each from the same data. Addresses are
// written as the module's file places them (at its preferred base), as a disassembler of the file
// shows them; bytes from the module are escaped in both forms (text_escape.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gauge_records.h"
#include "host.h"
#include "listing.h"
#include "pe_image.h"

namespace bench {

struct PreparedVariable {
  std::uint32_t address = 0;
  gauge::HostVar record{};
};

struct Inspection {
  std::shared_ptr<const PeImage> image;
  std::uint32_t loaded_at = 0;  // the base the bench loaded the module at
  std::uint32_t linkage = 0;    // guest addresses, as every address below
  gauge::LinkageRecord linkage_record{};
  std::uint32_t import_table = 0;
  gauge::ImportRecord import_record{};
  std::uint32_t services_slot_in_file = 0;  // ImportTable's services slot as the file has it
  GaugeRecords records;
  std::optional<std::string> setup_error;  // set-up faulted or failed
  std::vector<ServiceCall> setup_calls;    // the first kListedEntries
  std::size_t setup_calls_left_out = 0;    // the calls beyond them
  std::vector<PreparedVariable> prepared;  // the first kListedEntries
  std::size_t prepared_left_out = 0;
  std::optional<std::pair<std::int32_t, std::int32_t>> background_size;  // from the host's image record
  std::optional<MouseList> mouse;                                        // the list set-up registered
  std::vector<Finding> problems;  // what reading the records and the mouse list turned up
  std::vector<ExtensionUse> instruction_sets;  // the extensions beyond the Pentium's that the code uses
  Machine machine = Machine::period();         // the processor and Windows the module ran on

  // A guest address as the module's file places it; addresses outside the module as they are.
  std::uint32_t at(std::uint32_t guest) const;
};

// Throws LoadError for a file that is not a module, HostError when the bench cannot load it. A
// set-up that faults is described (`setup_error`), not thrown.
Inspection inspect_module(const std::filesystem::path& path, const Machine& machine = Machine::period());
// The same for a module already read; throws HostError when the bench cannot load it.
Inspection inspect_image(PeImage image, const Machine& machine = Machine::period());
// The same for a module freshly loaded into `host` (on an engine of the caller's, say).
Inspection inspect_host(Host& host);

nlohmann::ordered_json inspection_json(const Inspection& inspection);
void print_inspection(std::ostream& out, const Inspection& inspection);

}  // namespace bench
