// What the checks of validate share while they run over one module: the module (its image, the
// host it runs in, its records and mouse list), what earlier checks learnt for later ones, and the
// report the findings go to. Every check reports through `report`, naming its finding by an id of
// the catalogue, which gives the severity.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "gauge_records.h"
#include "host.h"
#include "validation_report.h"

namespace bench::validation {

using RawValue = std::array<std::uint8_t, 8>;

inline RawValue raw_double(double value) { return std::bit_cast<RawValue>(value); }

// The word the host hands set-up and the routines that take one.
inline constexpr std::uint32_t kHostWord = 0;

// One value side whose callback the checks call: a needle's or frame image's, a slider's x or y.
struct ValueSide {
  const ElementRecords* element;
  Side side;
  std::uint32_t var;
  std::uint32_t callback;
  std::uint32_t token;
  double scale;  // sliders
  std::string where;
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
};

// A range of records the host reads, which no call of the module may write into.
struct Guarded {
  std::string what;
  std::uint32_t begin, end;
};

class Context {
 public:
  Context(std::shared_ptr<const PeImage> image, const Machine& machine);

  const PeImage& image() const { return *image_; }
  // The processor and Windows the module runs on in every host of the checks.
  const Machine& machine() const { return machine_; }
  const std::shared_ptr<const PeImage>& shared_image() const { return image_; }

  // Reports a finding of catalogue id `id`, or counts it again when the same id was already found
  // at the same place.
  void report(std::string_view id, std::string where, std::string message);
  void add(const Finding& finding);
  void add_fault(const std::string& where, const GuestFault& fault);

  // ---- Calls into the module ----
  bool is_code(std::uint32_t address) const;
  // A function pointer of a record: present and pointing at code. A 0 is reported as `missing_id`
  // when one is given.
  bool callable(std::uint32_t address, const std::string& where, const std::string& what,
                std::optional<std::string_view> missing_id);
  std::string call_where(const std::string& what, std::uint32_t function) const;
  // Checks what the last call left of its caller's state; `depth` values may stay on the x87 stack.
  void audit(const std::string& what, std::uint32_t function, int depth);
  // Runs one host call of guest function `function`; reports a fault or audits the return. A
  // function that once went over a budget is not called again: it would only spend it again.
  template <class Call>
  bool guarded(const std::string& what, std::uint32_t function, int depth, Call&& call);
  // The records the host reads, which no call may write into. The value fields of the elements'
  // variable records are left out: a callback may write its own (and one does).
  void guard_records();
  void check_writes(const std::string& what, std::uint32_t function);
  std::uint32_t routine_address(int routine) const;
  void set_all(const std::set<std::uint32_t>& tokens, const RawValue& raw);

  // ---- Records ----
  const Section* section_of(std::uint32_t address) const;
  // Records the host writes into must lie in writable memory: the host's writes would fault.
  void require_writable(std::uint32_t address, const std::string& where);
  void host_field(bool set, const std::string& where, const std::string& field);
  const Bitmap* background() const;
  // The bitmap `id` that `where` names must be present and 8 bits a pixel.
  const Bitmap* require_bitmap(std::uint32_t id, const std::string& where);

  ValidationReport result;
  std::unique_ptr<Host> host;
  GaugeRecords records;
  MouseList mouse;
  bool routines_ok[7] = {};
  std::set<std::uint32_t> prepared_tokens;  // tokens of the variables set-up prepares
  std::vector<double> prepared_values;      // the values their records hold when prepared
  std::set<std::uint32_t> tokens;           // every token the sweeps placed
  // What the variables other than the one varied hold during the sweeps and the handlers' calls.
  std::vector<std::pair<RawValue, std::string>> baselines{{raw_double(0.0), "0"}};
  std::vector<ValueSide> sides;
  std::vector<Guarded> guarded_ranges;
  std::set<std::uint32_t> over_budget;

 private:
  std::shared_ptr<const PeImage> image_;
  Machine machine_;
};

template <class Call>
bool Context::guarded(const std::string& what, std::uint32_t function, int depth, Call&& call) {
  if (over_budget.count(function) != 0) return false;
  const std::uint64_t calls = host->emulator().call_count();
  try {
    call();
  } catch (const GuestFault& fault) {
    add_fault(call_where(what, function), fault);
    switch (fault.kind()) {
      case FaultKind::kBudget:
      case FaultKind::kTooManyServiceCalls:
      case FaultKind::kTooManyEvents:
      case FaultKind::kTooManyMouseLists:
        over_budget.insert(function);
        break;
      default:
        break;
    }
    return false;
  } catch (const std::exception& error) {
    report("call.host-error", call_where(what, function), error.what());
    return false;
  }
  if (host->emulator().call_count() != calls) {
    audit(what, function, depth);
    check_writes(what, function);
  }
  return true;
}

}  // namespace bench::validation
