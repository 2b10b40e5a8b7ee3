#include "validate.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "gauge_records.h"
#include "host.h"
#include "text.h"
#include "text_escape.h"

namespace bench {
namespace {

using gauge::ElementHeader;
using gauge::HostVar;

using RawValue = std::array<std::uint8_t, 8>;

// Bases for the relocation check: two loads far from each other and from the usual preferred bases.
constexpr std::uint32_t kRelocationBaseA = 0x50000000;
constexpr std::uint32_t kRelocationBaseB = 0x6C000000;
constexpr std::uint32_t kHostWord = 0;

RawValue raw_double(double value) { return std::bit_cast<RawValue>(value); }

RawValue raw_i32(std::int32_t value) {
  RawValue raw{};
  std::memcpy(raw.data(), &value, 4);
  return raw;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Whether a dial table has two points or more with finite values that increase strictly: only then
// does it give a range to hold a value within.
bool increasing(const std::vector<gauge::DialPoint>& table) {
  if (table.size() < 2) return false;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!std::isfinite(table[i].value) || (i > 0 && !(table[i].value > table[i - 1].value))) return false;
  }
  return true;
}

// One input the sweep places in a variable record.
struct Input {
  RawValue raw;
  std::string label;
};

std::vector<Input> sweep_inputs(const std::vector<double>& extra) {
  std::vector<double> doubles{0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              0.5,
                              2.0,
                              3.0,
                              4.0,
                              5.0,
                              10.0,
                              100.0,
                              1000.0,
                              1000.5,
                              10000.0,
                              16383.0,
                              16384.0,
                              17000.0,
                              1e6,
                              -1e6,
                              1e300,
                              -1e300,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest(),
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
  doubles.insert(doubles.end(), extra.begin(), extra.end());
  std::vector<Input> inputs;
  std::set<std::uint64_t> seen;
  for (double value : doubles) {
    if (seen.insert(std::bit_cast<std::uint64_t>(value)).second) inputs.push_back({raw_double(value), number(value)});
  }
  inputs.push_back({raw_double(std::numeric_limits<double>::quiet_NaN()), "NaN"});
  inputs.push_back({raw_double(-std::numeric_limits<double>::quiet_NaN()), "-NaN"});
  // Some variables are read as a 32-bit integer in the first four bytes.
  for (std::int32_t value :
       {1, 2, 3, 4, 5, -1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
    inputs.push_back({raw_i32(value), "i32 " + std::to_string(value)});
  }
  return inputs;
}

// One value side of an element: a needle's or frame image's record, a slider's x or y.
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

class Validator {
 public:
  explicit Validator(PeImage image) : image_(std::move(image)) { report_.file = image_.source_name(); }

  ValidationReport run() {
    if (check_file() && load()) {
      try {
        records_ = read_gauge_records(*host_);
        for (const Finding& problem : records_.problems) add(problem);
        if (check_linkage() && records_.header) {
          check_header();
          check_elements();
          live();
        }
        check_relocations();
      } catch (const std::exception& error) {
        // Whatever the checks above could not foresee about a malformed module.
        add("module.unreadable", Severity::kFail, "module",
            std::string("the bench could not go on reading or running the module: ") + error.what());
      }
    }
    std::stable_sort(report_.findings.begin(), report_.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
    return std::move(report_);
  }

 private:
  // Adds a finding, or counts it again when the same id was already found at the same place.
  void add(const Finding& finding) {
    for (Finding& known : report_.findings) {
      if (known.id == finding.id && known.where == finding.where) {
        ++known.count;
        return;
      }
    }
    report_.findings.push_back(finding);
  }
  void add(std::string id, Severity severity, std::string where, std::string message) {
    add(Finding{std::move(id), severity, std::move(where), std::move(message)});
  }

  // ---- The file ---------------------------------------------------------------------------------

  bool check_file() {
    const std::string file = image_.source_name();
    if (!image_.imports.empty()) {
      std::string list;
      for (const Import& import : image_.imports) {
        list += (list.empty() ? "" : ", ") + import.dll;
      }
      add("module.imports", Severity::kFail, "import directory",
          "the module imports from " + list + "; a gauge module must import nothing (the host resolves no imports)");
      return false;
    }
    bool exports_ok = true;
    for (const char* name : {"Linkage", "ImportTable"}) {
      if (!image_.export_rva(name)) {
        add("module.export-missing", Severity::kFail, "export directory",
            std::string("the module exports no '") + name + "'; the host finds the gauge through it");
        exports_ok = false;
      }
    }
    for (const Export& entry : image_.exports) {
      if (entry.name != "Linkage" && entry.name != "ImportTable") {
        add("module.export-extra", Severity::kNote, "export directory",
            "exports '" + (entry.name.empty() ? "#" + std::to_string(entry.ordinal) : entry.name) +
                "' besides Linkage and ImportTable; the host looks at neither");
      }
    }
    if (image_.export_dll_name.empty()) {
      add("module.export-name-missing", Severity::kWarn, "export directory", "the export directory records no name");
    } else if (lower(image_.export_dll_name) != lower(file)) {
      add("module.export-name-mismatch", Severity::kWarn, "export directory",
          "the export directory names the module '" + image_.export_dll_name + "', but the file is '" + file +
              "'; rename one so that they agree");
    }
    for (const Section& section : image_.sections) {
      if (section.writable() && section.executable()) {
        add("module.section-writable-executable", Severity::kWarn, "section '" + section.name + "'",
            "the section is both writable and executable");
      }
    }
    if (image_.relocations.empty()) {
      add("module.no-relocations", Severity::kFail, "base relocation directory",
          "the module carries no base relocations: it works only at its preferred base " + hex(image_.image_base) +
              ", and the host crashes it wherever another module already sits there");
    }
    if (!image_.version) {
      add("module.version-missing", Severity::kNote, "resources", "the module carries no version resource");
    }
    for (const Bitmap& bitmap : image_.bitmaps) {
      if (!bitmap.has_pixels()) continue;
      const auto highest = *std::max_element(bitmap.pixels.begin(), bitmap.pixels.end());
      if (highest >= bitmap.palette.size()) {
        add("bitmap.index-beyond-palette", Severity::kWarn, "bitmap " + std::to_string(bitmap.id),
            "a pixel uses colour index " + std::to_string(highest) + ", beyond the " +
                std::to_string(bitmap.palette.size()) + "-entry colour table");
      }
    }
    return exports_ok;
  }

  bool load() {
    std::optional<std::uint32_t> base;
    if (image_.relocations.empty()) base = image_.image_base;
    try {
      host_ = std::make_unique<Host>(image_, base);
    } catch (const GuestFault& fault) {
      add_fault("entry hook (process attach)", fault);
      return false;
    } catch (const HostError& error) {
      const std::string message = error.what();
      if (message.find("refused process attach") != std::string::npos) {
        add("module.entry-refused", Severity::kFail, "entry hook at " + hex(image_.image_base + image_.entry_rva),
            "the entry hook returns 0 for process attach: Windows refuses to load the module");
      } else {
        add("module.unloadable", Severity::kFail, "module", message);
      }
      return false;
    } catch (const std::exception& error) {
      add("module.unloadable", Severity::kFail, "module", error.what());
      return false;
    }
    if (image_.entry_rva != 0) audit("entry hook (process attach)", host_->base() + image_.entry_rva, 0);
    return true;
  }

  // ---- Calls into the module --------------------------------------------------------------------

  bool is_code(std::uint32_t address) const {
    if (!host_->in_image(address)) return false;
    const Section* section = image_.section_at(address - host_->base());
    return section != nullptr && section->executable();
  }

  // A function pointer of a record: present and pointing at code. `missing` is the severity of a 0.
  bool callable(std::uint32_t address, const std::string& where, const std::string& what,
                std::optional<Severity> missing) {
    if (address == 0) {
      if (missing) add("record.function-missing", *missing, where, what + " is 0");
      return false;
    }
    if (!is_code(address)) {
      add("call.target-not-code", Severity::kFail, where,
          what + " " + describe_address(*host_, address) + " is not in an executable section of the module");
      return false;
    }
    return true;
  }

  std::string call_where(const std::string& what, std::uint32_t function) const {
    return what + ", function " + hex(host_->preferred_address(function));
  }

  void add_fault(const std::string& where, const GuestFault& fault) {
    static const std::map<FaultKind, std::pair<const char*, const char*>> kIds{
        {FaultKind::kOther, {"call.fault", "the call failed"}},
        {FaultKind::kUnmappedAccess, {"call.memory-fault", "the call touched memory outside every mapping"}},
        {FaultKind::kWriteProtected, {"call.write-to-read-only", "the call wrote into code or read-only data"}},
        {FaultKind::kProtection, {"call.memory-fault", "the call read unreadable or ran non-executable memory"}},
        {FaultKind::kInterrupt, {"call.exception", "the call raised a processor exception"}},
        {FaultKind::kBudget, {"call.endless", "the call did not return"}},
        {FaultKind::kUnbalancedStack, {"call.stack-unbalanced", "the call did not pop exactly its arguments"}},
        {FaultKind::kServiceFailed, {"call.service-refused", "a host service refused the call's request"}},
        {FaultKind::kNoValue, {"callback.no-value", "the value callback returned no value on the x87 stack"}},
    };
    const auto& [id, summary] = kIds.at(fault.kind());
    if (host_ == nullptr) {
      // The fault came while the module was being loaded (its entry hook): no addresses to place.
      add(id, Severity::kFail, where, std::string(summary) + ": " + fault.detail());
      return;
    }
    std::string message = summary;
    switch (fault.kind()) {
      case FaultKind::kUnmappedAccess:
      case FaultKind::kWriteProtected:
      case FaultKind::kProtection:
        message += ": address " + describe_address(*host_, fault.address()) + ", touched by the code block at " +
                   describe_address(*host_, fault.stopped_at());
        break;
      case FaultKind::kInterrupt:
        message += " before " + describe_address(*host_, fault.stopped_at());
        break;
      case FaultKind::kBudget:
        message += " within " + std::to_string(Emulator::kInstructionBudget) + " instructions; it was running at " +
                   describe_address(*host_, fault.stopped_at());
        break;
      default:
        message += ": " + fault.detail();
    }
    add(id, Severity::kFail, where, message);
  }

  // Checks what the last call left of its caller's state; `depth` values may stay on the x87 stack.
  void audit(const std::string& what, std::uint32_t function, int depth) {
    const CallAudit& call = host_->emulator().last_call();
    const std::string where = call_where(what, function);
    for (int i = 0; i < 4; ++i) {
      if (call.callee_saved_before[i] != call.callee_saved_after[i]) {
        add("call.callee-saved-clobbered", Severity::kFail, where,
            std::string(CallAudit::kRegisterNames[i]) + " held " + hex(call.callee_saved_before[i]) +
                " before the call and " + hex(call.callee_saved_after[i]) +
                " after it; the callee must restore EBX, ESI, EDI and EBP");
      }
    }
    if (call.x87_depth != depth) {
      add("call.x87-stack-unbalanced", Severity::kFail, where,
          "left " + std::to_string(call.x87_depth) + " value(s) on the x87 stack; " +
              (depth == 0 ? "a routine or handler leaves it empty" : "a value callback leaves exactly its result"));
    }
    if (call.fpcw_before != call.fpcw_after) {
      add("call.fpu-control-changed", Severity::kFail, where,
          "the x87 control word was " + hex(call.fpcw_before) + " before the call and " + hex(call.fpcw_after) +
              " after it");
    }
    if (call.mxcsr_before != call.mxcsr_after) {
      add("call.fpu-control-changed", Severity::kFail, where,
          "the MXCSR control bits were " + hex(call.mxcsr_before) + " before the call and " + hex(call.mxcsr_after) +
              " after it");
    }
  }

  // Runs one host call of guest function `function`; reports a fault or audits the return.
  // A function that once ran out of its instruction budget is not called again: it would only
  // burn the budget again.
  template <class Call>
  bool guarded(const std::string& what, std::uint32_t function, int depth, Call&& call) {
    if (endless_.count(function) != 0) return false;
    const std::uint64_t calls = host_->emulator().call_count();
    try {
      call();
    } catch (const GuestFault& fault) {
      add_fault(call_where(what, function), fault);
      if (fault.kind() == FaultKind::kBudget) endless_.insert(function);
      return false;
    } catch (const std::exception& error) {
      add("call.host-error", Severity::kFail, call_where(what, function), error.what());
      return false;
    }
    if (host_->emulator().call_count() != calls) {
      audit(what, function, depth);
      check_writes(what, function);
    }
    return true;
  }

  // The records the host reads, which no call of the module may write into. The value fields of
  // the elements' variable records are left out: a callback may write its own (and one does).
  struct Guarded {
    std::string what;
    std::uint32_t begin, end;
  };

  void guard_records() {
    auto add_range = [&](std::string what, std::uint32_t begin, std::uint32_t size) {
      if (size != 0 && host_->in_image(begin, size)) guarded_.push_back({std::move(what), begin, begin + size});
    };
    add_range("Linkage", host_->linkage(), sizeof(gauge::LinkageRecord));
    add_range("ImportTable", host_->import_table(), sizeof(gauge::ImportRecord));
    if (records_.header) add_range("the gauge header", records_.header_address, sizeof(gauge::GaugeHeader));
    add_range("the element-root slot", records_.root_slot, 4);
    for (const ElementRecords& element : records_.elements) {
      const std::string name = "element " + std::to_string(element.index);
      const std::uint32_t size = element_record_size(element.header.kind);
      std::vector<std::uint32_t> values;  // offsets of value fields the module may write
      for (const ValueSideRecord& side : element.sides) values.push_back(side.layout->var);
      std::uint32_t from = 0;
      for (std::uint32_t var : values) {
        const std::uint32_t value = var + offsetof(HostVar, value);
        add_range(name, element.address + from, value - from);
        from = value + 8;
      }
      add_range(name, element.address + from, size - from);
      if (element.header.next_list != 0) {
        add_range("the next list of " + name, element.header.next_list,
                  static_cast<std::uint32_t>(4 * (element.next.size() + 1)));
      }
      if (!element.dial_points.empty()) {
        add_range("the dial table of " + name, element.needle->dial_points,
                  static_cast<std::uint32_t>(element.dial_points.size() * sizeof(gauge::DialPoint)));
      }
    }
    if (!mouse_.records.empty()) {
      add_range("the mouse-area list", mouse_.address,
                static_cast<std::uint32_t>(mouse_.records.size() * sizeof(gauge::MouseArea)));
    }
  }

  void check_writes(const std::string& what, std::uint32_t function) {
    for (const GuestWrite& write : host_->emulator().writes()) {
      for (const Guarded& range : guarded_) {
        if (write.address < range.end && write.address + write.size > range.begin) {
          add("call.writes-into-records", Severity::kFail, call_where(what, function),
              "wrote " + std::to_string(write.size) + " bytes at " + describe_address(*host_, write.address) +
                  ", offset " + std::to_string(write.address - range.begin) + " into " + range.what +
                  ", which the host reads; a module writes only its own state and its variables' values");
        }
      }
    }
  }

  // ---- Records ----------------------------------------------------------------------------------

  const Section* section_of(std::uint32_t address) const {
    return host_->in_image(address) ? image_.section_at(address - host_->base()) : nullptr;
  }

  // Records the host writes into must lie in writable memory: the host's writes would fault.
  void require_writable(std::uint32_t address, const std::string& where) {
    const Section* section = section_of(address);
    if (section != nullptr && !section->writable()) {
      add("record.read-only", Severity::kFail, where,
          "the record lies in read-only section '" + section->name + "', but the host writes into it");
    }
  }

  void host_field(bool set, const std::string& where, const std::string& field) {
    if (set) {
      add("record.host-field-set", Severity::kWarn, where + ", field " + field,
          "a field that belongs to the host is not 0 in the module");
    }
  }

  bool check_linkage() {
    const std::string where = "Linkage at " + describe_address(*host_, host_->linkage());
    if (!host_->in_image(host_->linkage(), sizeof(gauge::LinkageRecord)) ||
        !host_->in_image(host_->import_table(), sizeof(gauge::ImportRecord))) {
      add("module.export-outside-image", Severity::kFail, "export directory",
          "Linkage or ImportTable does not lie within the module image");
      return false;
    }
    const auto linkage = host_->read<gauge::LinkageRecord>(host_->linkage());
    require_writable(host_->linkage(), where);
    if (linkage.module_id != gauge::kModuleId) {
      add("linkage.module-id", Severity::kWarn, where + ", field module_id",
          "module id " + hex(linkage.module_id) + ", not " + hex(gauge::kModuleId));
    }
    callable(linkage.init, where + ", field init", "the init routine", Severity::kFail);
    callable(linkage.deinit, where + ", field deinit", "the deinit routine", Severity::kFail);
    for (int i = 0; i < 3; ++i)
      host_field(linkage.host_words[i] != 0, where, "host word " + std::to_string(12 + 4 * i));
    if (records_.gauge_headers.size() > 1) {
      add("linkage.several-gauges", Severity::kNote, where,
          "Linkage lists " + std::to_string(records_.gauge_headers.size()) + " gauges; only the first is checked");
    }

    const auto imports = host_->read<gauge::ImportRecord>(host_->import_table());
    const std::string import_where = "ImportTable at " + describe_address(*host_, host_->import_table());
    require_writable(host_->import_table(), import_where);
    gauge::ImportRecord in_file{};
    try {
      const auto bytes =
          image_.bytes_at(host_->import_table() - host_->base(), sizeof(gauge::ImportRecord), "ImportTable");
      std::memcpy(&in_file, bytes.data(), sizeof in_file);
    } catch (const LoadError&) {
      // In zero-filled memory: all 0.
    }
    if (imports.entries[0].id != gauge::kServicesImportId) {
      add("import-table.id", Severity::kFail, import_where + ", entry 0",
          "entry id " + hex(imports.entries[0].id) + ", not " + hex(gauge::kServicesImportId) +
              ": the host does not hand the module its services table");
    }
    host_field(in_file.entries[0].address != 0, import_where, "entry 0 address");
    if (imports.entries[1].id != 0 || imports.entries[1].address != 0) {
      add("import-table.unterminated", Severity::kFail, import_where + ", entry 1",
          "the entry after the services entry is not the end entry (0, 0)");
    }
    return true;
  }

  void check_header() {
    const gauge::GaugeHeader& header = *records_.header;
    const std::string where = "gauge header at " + describe_address(*host_, records_.header_address);
    require_writable(records_.header_address, where);
    if (header.version != gauge::kGaugeVersion) {
      add("gauge.version", Severity::kWarn, where + ", field version",
          "version " + std::to_string(header.version) + ", not " + std::to_string(gauge::kGaugeVersion));
    }
    if (header.size == 0) add("gauge.size-zero", Severity::kWarn, where + ", field size", "the gauge size is 0");
    const std::uint32_t routines[7] = {header.routine_1, header.setup,     header.routine_3, header.routine_4,
                                       header.routine_5, header.routine_6, header.teardown};
    for (int i = 0; i < 7; ++i) {
      routines_ok_[i] = callable(routines[i], where + ", routine " + std::to_string(i + 1),
                                 "routine " + std::to_string(i + 1), Severity::kFail);
    }
    host_field(header.host_word_40 != 0, where, "host word 40");
    for (int i = 0; i < 10; ++i)
      host_field(header.host_words[i] != 0, where, "host word " + std::to_string(48 + 4 * i));
  }

  const Bitmap* background() const {
    if (records_.elements.empty()) return nullptr;
    return image_.bitmap(records_.elements.front().header.bitmap_id);
  }

  // The bitmap `id` that `where` names must be present and 8 bits a pixel.
  const Bitmap* require_bitmap(std::uint32_t id, const std::string& where) {
    const Bitmap* bitmap = image_.bitmap(id);
    if (bitmap == nullptr) {
      add("element.bitmap-missing", Severity::kFail, where,
          "bitmap " + std::to_string(id) + " is not among the module's bitmap resources");
      return nullptr;
    }
    if (bitmap->bits_per_pixel != 8 || bitmap->compression != 0) {
      add("element.bitmap-not-8-bit", Severity::kFail, where,
          "bitmap " + std::to_string(id) + " has " + std::to_string(bitmap->bits_per_pixel) + " bits a pixel" +
              (bitmap->compression != 0 ? ", compressed" : "") +
              "; the host draws uncompressed bitmaps of 8 bits a pixel");
      return nullptr;
    }
    return bitmap;
  }

  void check_var(const HostVar& var, const std::string& where) {
    host_field(var.host_word_4 != 0, where, "host word 4");
    host_field(var.host_word_8 != 0, where, "host word 8");
    const double previous = var.previous_value;  // a copy: the packed field may be misaligned
    host_field(std::bit_cast<std::uint64_t>(previous) != 0, where, "previous value");
  }

  void check_elements() {
    for (const ElementRecords& element : records_.elements) {
      const ElementHeader& h = element.header;
      const std::string where = describe_element(*host_, element);
      require_writable(element.address, where);
      if (element.index == 0) {
        if (h.kind != gauge::kStaticImage) {
          add("element.root-not-static-image", Severity::kFail, where + ", field kind",
              "the root element is a " + std::string(element_kind_name(h.kind)) +
                  "; the host takes it as the background, a static image");
        }
        if (h.x != 0 || h.y != 0 || h.offset_x != 0 || h.offset_y != 0) {
          add("element.root-not-at-origin", Severity::kWarn, where,
              "the background stands at (" + std::to_string(h.x) + ", " + std::to_string(h.y) + ") with offset (" +
                  std::to_string(h.offset_x) + ", " + std::to_string(h.offset_y) + "), not at (0, 0)");
        }
      }
      if (h.gauge_header != records_.header_address) {
        add("element.gauge-header-mismatch", Severity::kWarn, where + ", field gauge_header",
            "names gauge header " + hex(host_->preferred_address(h.gauge_header)) + ", not the gauge's own " +
                hex(host_->preferred_address(records_.header_address)));
      }
      host_field(h.previous_x != 0 || h.previous_y != 0, where, "previous position");
      host_field(h.previous_element != 0, where, "previous element");
      if (h.failure_list != 0 && !host_->in_image(h.failure_list, sizeof(gauge::FailureList))) {
        add("element.failure-list-outside-image", Severity::kFail, where + ", field failure_list",
            "the failure list " + hex(h.failure_list) + " lies outside the module image");
      }
      if (element.kind != nullptr && h.image_flags != element.kind->image_flags) {
        add("element.image-flags", Severity::kWarn, where + ", field image_flags",
            "image flags " + std::to_string(h.image_flags) + "; a " + element.kind->name + " carries " +
                std::to_string(element.kind->image_flags));
      }
      if (element.kind != nullptr && element.kind->drawing != Drawing::kFramed) {
        const Bitmap* bitmap = require_bitmap(h.bitmap_id, where + ", field bitmap_id");
        if (bitmap != nullptr && element.kind->drawing == Drawing::kStill) {
          check_inside_background(*bitmap, element, where);
        }
      }
      if (element.read()) {
        for (const FieldLayout& field : element.kind->host_words) {
          for (std::uint32_t at = 0; at < field.size; at += 4) {
            host_field(host_->read<std::uint32_t>(element.address + field.offset + at) != 0, where, field.name);
          }
        }
      }
      if (element.needle) check_needle(element, where);
      if (element.slider) check_slider(element, where);
      if (element.frame_image) check_frame_image(element, where);
    }
  }

  void check_inside_background(const Bitmap& bitmap, const ElementRecords& element, const std::string& where) {
    const Bitmap* back = background();
    if (back == nullptr || element.index == 0) return;
    const std::int64_t left = std::int64_t{element.header.x} - element.header.offset_x;
    const std::int64_t top = std::int64_t{element.header.y} - element.header.offset_y;
    if (left < 0 || top < 0 || left + bitmap.width > back->width || top + bitmap.height > back->height) {
      add("element.outside-background", Severity::kWarn, where,
          "its " + std::to_string(bitmap.width) + " x " + std::to_string(bitmap.height) + " bitmap at (" +
              std::to_string(left) + ", " + std::to_string(top) + ") reaches beyond the " +
              std::to_string(back->width) + " x " + std::to_string(back->height) + " background");
    }
  }

  void check_needle(const ElementRecords& element, const std::string& where) {
    const gauge::Needle& needle = *element.needle;
    check_var(needle.var, where + ", its variable record");
    callable(needle.callback, where + ", field callback", "the value callback", Severity::kWarn);
    if (const Bitmap* bitmap = image_.bitmap(needle.header.bitmap_id)) {
      if (needle.header.offset_x < 0 || needle.header.offset_y < 0 || needle.header.offset_x >= bitmap->width ||
          needle.header.offset_y >= bitmap->height) {
        add("needle.pivot-outside-bitmap", Severity::kWarn, where + ", fields offset_x/offset_y",
            "the pivot (" + std::to_string(needle.header.offset_x) + ", " + std::to_string(needle.header.offset_y) +
                ") lies outside the " + std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height) +
                " needle bitmap");
      }
      if (needle.needle_x < 0 || needle.needle_y < 0 || needle.needle_x >= bitmap->width ||
          needle.needle_y >= bitmap->height) {
        add("needle.point-outside-bitmap", Severity::kWarn, where + ", fields needle_x/needle_y",
            "the needle point (" + std::to_string(needle.needle_x) + ", " + std::to_string(needle.needle_y) +
                ") lies outside the " + std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height) +
                " needle bitmap");
      }
    }
    if (element.dial_points.empty()) return;
    require_writable(needle.dial_points, where + ", dial table");
    if (element.dial_points.size() < 2) {
      add("needle.dial-table-too-short", Severity::kFail, where + ", field dial_point_count",
          "a dial table of one point gives the needle no direction to turn between");
    }
    const Bitmap* back = background();
    for (std::size_t i = 0; i < element.dial_points.size(); ++i) {
      const gauge::DialPoint& point = element.dial_points[i];
      const std::string point_where = where + ", dial point " + std::to_string(i);
      if (!std::isfinite(point.value)) {
        add("needle.dial-value-not-finite", Severity::kFail, point_where, "its value is " + number(point.value));
      } else if (i > 0 && std::isfinite(element.dial_points[i - 1].value) &&
                 !(point.value > element.dial_points[i - 1].value)) {
        add("needle.dial-table-not-increasing", Severity::kFail, point_where,
            "value " + number(point.value) + " is not greater than " + number(element.dial_points[i - 1].value) +
                " of dial point " + std::to_string(i - 1) + "; the values must increase strictly");
      }
      if (point.x == needle.header.x && point.y == needle.header.y) {
        add("needle.dial-point-at-pivot", Severity::kFail, point_where,
            "the point (" + std::to_string(point.x) + ", " + std::to_string(point.y) +
                ") is the needle's own position, so it gives no direction");
      }
      if (back != nullptr && (point.x < 0 || point.y < 0 || point.x >= back->width || point.y >= back->height)) {
        add("needle.dial-point-outside-background", Severity::kWarn, point_where,
            "the point (" + std::to_string(point.x) + ", " + std::to_string(point.y) + ") lies outside the " +
                std::to_string(back->width) + " x " + std::to_string(back->height) + " background");
      }
      const double angle = point.angle;  // a copy: the packed field may be misaligned
      host_field(std::bit_cast<std::uint64_t>(angle) != 0, point_where, "angle");
    }
  }

  void check_slider(const ElementRecords& element, const std::string& where) {
    const gauge::Slider& slider = *element.slider;
    // By value: the record's doubles are only 4-aligned.
    const HostVar x_var = slider.x_var;
    const HostVar y_var = slider.y_var;
    const double x_scale = slider.x_scale;
    const double y_scale = slider.y_scale;
    for (const auto& [name, var, callback, scale] :
         {std::tuple{"x", x_var, std::uint32_t{slider.x_callback}, x_scale},
          std::tuple{"y", y_var, std::uint32_t{slider.y_callback}, y_scale}}) {
      const std::string side = where + ", " + name + " side";
      check_var(var, side + " variable record");
      if (!std::isfinite(scale)) {
        add("slider.scale-not-finite", Severity::kFail, side + ", field scale", "the scale is " + number(scale));
      }
      if (callback != 0) {
        callable(callback, side + ", field callback", "the value callback", std::nullopt);
      } else if (var.token != 0) {
        add("slider.callback-missing", Severity::kNote, side,
            "variable " + std::to_string(var.token) +
                " but no value callback: the host moves the bitmap by the "
                "variable as it comes");
      }
    }
  }

  void check_frame_image(const ElementRecords& element, const std::string& where) {
    const gauge::FrameImage& frame = *element.frame_image;
    check_var(frame.var, where + ", its variable record");
    callable(frame.callback, where + ", field callback", "the value callback", Severity::kWarn);
    if (frame.frame_count == 0) {
      add("frame.count-zero", Severity::kFail, where + ", field frame_count", "the frame image has no frames");
      return;
    }
    if (frame.frame_count > 1 && frame.frame_step == 0) {
      add("frame.step-zero", Severity::kWarn, where + ", field frame_step",
          "frame step 0: all " + std::to_string(frame.frame_count) + " frames are the same bitmap " +
              std::to_string(frame.header.bitmap_id));
    }
    const Bitmap* first = nullptr;
    for (std::uint32_t i = 0; i < element.bitmaps.size(); ++i) {
      const std::uint32_t id = element.bitmaps[i];
      const Bitmap* bitmap = require_bitmap(id, where + ", frame " + std::to_string(i));
      if (bitmap == nullptr) continue;
      if (first == nullptr) {
        first = bitmap;
        check_inside_background(*bitmap, element, where);
      } else if (bitmap->width != first->width || bitmap->height != first->height) {
        add("frame.size-mismatch", Severity::kWarn, where + ", frame " + std::to_string(i),
            "bitmap " + std::to_string(id) + " is " + std::to_string(bitmap->width) + " x " +
                std::to_string(bitmap->height) + ", frame 0 is " + std::to_string(first->width) + " x " +
                std::to_string(first->height));
      }
    }
  }

  // ---- A life in the bench ----------------------------------------------------------------------

  void live() {
    const auto linkage = host_->read<gauge::LinkageRecord>(host_->linkage());
    if (is_code(linkage.init)) {
      guarded("module init routine", linkage.init, 0, [&] { host_->call_init(); });
    }
    if (!routines_ok_[1]) return;
    if (!setup()) return;
    guard_records();
    collect_value_sides();
    sweep_value_callbacks();
    exercise_mouse_handlers();
    for (int routine : {1, 3, 4, 5, 6}) {
      if (!routines_ok_[routine - 1]) continue;
      guarded("gauge routine " + std::to_string(routine), routine_address(routine), 0,
              [&] { host_->call_routine(routine, kHostWord); });
    }
    teardown();
    // A second life: the host may hide and show a gauge again while the module stays loaded.
    host_->clear_log();
    if (guarded("gauge routine 2 (second set-up)", routine_address(2), 0, [&] { host_->setup(kHostWord); })) {
      for (ValueSide& side : sides_) value_of(side, "after a second set-up");
      if (routines_ok_[6])
        guarded("gauge routine 7 (second tear-down)", routine_address(7), 0, [&] { host_->teardown(); });
    }
    if (is_code(linkage.deinit)) {
      guarded("module deinit routine", linkage.deinit, 0, [&] { host_->call_deinit(); });
    }
    if (image_.entry_rva != 0) {
      for (std::uint32_t reason : {Host::kThreadAttach, Host::kThreadDetach, Host::kProcessDetach}) {
        guarded("entry hook (reason " + std::to_string(reason) + ")", host_->base() + image_.entry_rva, 0,
                [&] { host_->call_entry(reason); });
      }
    }
  }

  std::uint32_t routine_address(int routine) const {
    return host_->read<std::uint32_t>(records_.header_address + offsetof(gauge::GaugeHeader, routine_1) +
                                      4 * static_cast<std::uint32_t>(routine - 1));
  }

  bool setup() {
    host_->clear_log();
    const bool ok = guarded("gauge routine 2 (set-up)", routine_address(2), 0, [&] { host_->setup(kHostWord); });
    const std::vector<ServiceCall> calls = host_->service_calls();
    const std::string where = "gauge routine 2 (set-up)";
    const auto first = std::find_if(calls.begin(), calls.end(), [](const ServiceCall& c) { return c.position == 25; });
    if (first == calls.end()) {
      if (ok) {
        add("setup.tree-not-installed", Severity::kFail, where,
            "set-up never installs the element tree (service 25): the host draws nothing and fills no image record");
      }
      return false;
    }
    if (first != calls.begin()) {
      add("setup.order", Severity::kWarn, where, "set-up calls other services before it installs the element tree");
    }
    std::optional<ServiceCall> reg, activate;
    for (const ServiceCall& call : calls) {
      if (call.position == gauge::kServiceRegisterMouse && !reg) reg = call;
      if (call.position == gauge::kServiceActivateMouse && !activate) activate = call;
      if (call.position == gauge::kServicePrepareVariable) check_prepared(call.arguments[0]);
      if (call.position == gauge::kServiceSendEvent) {
        add("setup.sends-events", Severity::kNote, where,
            "set-up sends event " + hex(call.arguments[0]) + " with parameter " + std::to_string(call.arguments[1]));
      }
    }
    if (!ok) return false;
    if (!reg || !activate) {
      add("setup.mouse-not-registered", Severity::kWarn, where,
          std::string("set-up does not ") + (!reg ? "register (service 32)" : "activate (service 33)") +
              " a mouse-area list; even a gauge without mouse areas registers an empty one");
      return true;
    }
    if (reg->arguments[1] != records_.header_address || activate->arguments[1] != records_.header_address) {
      add("setup.mouse-header-mismatch", Severity::kWarn, where,
          "the mouse-area list is registered with gauge header " + hex(host_->preferred_address(reg->arguments[1])) +
              ", not the gauge's own");
    }
    const std::optional<std::uint32_t> image = host_->image_record(records_.root);
    if (image && reg->arguments[2] != *image + offsetof(gauge::ImageRecord, width)) {
      add("setup.mouse-size-address", Severity::kWarn, where + ", service 32 argument 3",
          "hands " + hex(reg->arguments[2]) +
              ", not the address of the background's size in the host's image "
              "record (" +
              hex(*image + 4) + ")");
    }
    check_mouse_list(reg->arguments[0]);
    return true;
  }

  void check_prepared(std::uint32_t var) {
    const std::string where = "variable record at " + describe_address(*host_, var) + ", prepared by set-up";
    if (!host_->in_image(var, sizeof(HostVar))) {
      add("variable.outside-image", Severity::kFail, where, "the record lies outside the module image");
      return;
    }
    require_writable(var, where);
    const auto record = host_->read<HostVar>(var);
    if (record.token == 0) {
      add("variable.token-zero", Severity::kWarn, where, "the record has token 0, which names no host variable");
    } else {
      prepared_tokens_.insert(record.token);
    }
  }

  void check_mouse_list(std::uint32_t list) {
    mouse_ = read_mouse_list(*host_, list);
    for (const Finding& problem : mouse_.problems) add(problem);
    if (!mouse_.records.empty() && mouse_.records.front().record.kind != gauge::kGroupStart) {
      add("mouse.first-not-group", Severity::kWarn, "mouse-area list at " + describe_address(*host_, list),
          "the list does not open with a group start");
    }
    const Bitmap* back = background();
    std::vector<const MouseRecord*> areas;
    for (const MouseRecord& record : mouse_.records) {
      if (record.record.kind != gauge::kArea) continue;
      const std::string where = "mouse-area list at " + describe_address(*host_, list) + ", record " +
                                std::to_string(record.index) + " (area)";
      const gauge::MouseArea& area = record.record;
      if (area.width <= 0 || area.height <= 0) {
        add("mouse.area-empty", Severity::kWarn, where,
            "the box is " + std::to_string(area.width) + " x " + std::to_string(area.height) + ": no click reaches it");
      } else {
        areas.push_back(&record);
        if (back != nullptr && (record.x < 0 || record.y < 0 || record.x + area.width > back->width ||
                                record.y + area.height > back->height)) {
          add("mouse.area-outside-background", Severity::kWarn, where,
              "the box (" + std::to_string(record.x) + ", " + std::to_string(record.y) + ", " +
                  std::to_string(area.width) + ", " + std::to_string(area.height) +
                  ") in background pixels reaches "
                  "beyond the " +
                  std::to_string(back->width) + " x " + std::to_string(back->height) + " background");
        }
      }
      if (area.handler == 0) {
        add("mouse.area-handler-missing", Severity::kWarn, where, "the area has no mouse handler");
      } else {
        callable(area.handler, where + ", field handler", "the mouse handler", std::nullopt);
      }
    }
    for (std::size_t i = 0; i < areas.size(); ++i) {
      for (std::size_t j = i + 1; j < areas.size(); ++j) {
        const MouseRecord& a = *areas[i];
        const MouseRecord& b = *areas[j];
        if (a.x < b.x + b.record.width && b.x < a.x + a.record.width && a.y < b.y + b.record.height &&
            b.y < a.y + a.record.height) {
          add("mouse.areas-overlap", Severity::kNote,
              "mouse-area list at " + describe_address(*host_, list) + ", record " + std::to_string(b.index),
              "the area overlaps the area of record " + std::to_string(a.index) +
                  ", which takes the clicks in the overlap");
        }
      }
    }
  }

  void teardown() {
    if (!routines_ok_[6]) return;
    host_->clear_log();
    if (!guarded("gauge routine 7 (tear-down)", routine_address(7), 0, [&] { host_->teardown(); })) return;
    const std::vector<ServiceCall>& calls = host_->service_calls();
    const auto position_of = [&](std::uint32_t service) {
      return std::find_if(calls.begin(), calls.end(), [&](const ServiceCall& c) { return c.position == service; });
    };
    const std::string where = "gauge routine 7 (tear-down)";
    const auto unregister = position_of(gauge::kServiceUnregisterMouse);
    const auto release = position_of(gauge::kServiceReleaseTree);
    if (unregister == calls.end() && mouse_.address != 0) {
      add("teardown.mouse-not-unregistered", Severity::kWarn, where,
          "tear-down leaves the mouse-area list registered (no service 34)");
    }
    if (release == calls.end()) {
      add("teardown.tree-not-released", Severity::kWarn, where,
          "tear-down does not release the element tree (no service 31)");
    }
    if (unregister != calls.end() && release != calls.end() && release < unregister) {
      add("teardown.order", Severity::kWarn, where,
          "tear-down releases the element tree before it unregisters the mouse areas that lie over it");
    }
  }

  // ---- Value callbacks --------------------------------------------------------------------------

  void collect_value_sides() {
    for (const ElementRecords& element : records_.elements) {
      const std::string where = describe_element(*host_, element);
      for (const ValueSideRecord& side : element.sides) {
        if (!is_code(side.callback)) continue;
        const std::string name = side.side == Side::kMain ? "" : std::string(", ") + side_name(side.side) + " side";
        sides_.push_back({&element, side.side, side.var, side.callback, side.record.token, side.scale,
                          "value callback of " + where + name});
      }
    }
  }

  // Asks one side for its value as the host does and checks the answer.
  void value_of(ValueSide& side, const std::string& input) {
    double value = 0;
    if (!guarded(side.where, side.callback, 1,
                 [&] { value = host_->element_value(side.element->address, side.side); })) {
      return;
    }
    const std::string where = call_where(side.where, side.callback);
    if (!std::isfinite(value)) {
      add("callback.value-not-finite", Severity::kFail, where,
          "returned " + number(value) + " for " + input + "; the host turns, moves or picks by this number");
      return;
    }
    side.low = std::min(side.low, value);
    side.high = std::max(side.high, value);
    const ElementRecords& element = *side.element;
    if (element.needle && increasing(element.dial_points)) {
      const double first = element.dial_points.front().value;
      const double last = element.dial_points.back().value;
      if (value < first || value > last) {
        add("needle.value-outside-dial-table", Severity::kWarn, where,
            "returned " + number(value) + " for " + input + ", outside the dial table's " + number(first) + " to " +
                number(last) + "; hold the value within the table");
      }
    }
    if (element.frame_image && element.frame_image->frame_count != 0) {
      if (!picks_frame(value, element.frame_image->frame_count)) {
        add("frame.value-outside-frames", Severity::kWarn, where,
            "returned " + number(value) + " for " + input + ", which picks no frame of " +
                std::to_string(element.frame_image->frame_count));
      }
    }
    if (element.slider) check_travel(side, value, input, where);
  }

  void check_travel(const ValueSide& side, double value, const std::string& input, const std::string& where) {
    const Bitmap* back = background();
    const Bitmap* knob = image_.bitmap(side.element->header.bitmap_id);
    if (back == nullptr || knob == nullptr) return;
    const double start = static_cast<double>(side.side == Side::kX ? side.element->left() : side.element->top());
    const double length = side.side == Side::kX ? knob->width : knob->height;
    const double room = side.side == Side::kX ? back->width : back->height;
    const double at = start + slider_travel(value, side.scale);
    if (at < 0 || at + length > room) {
      add("slider.travel-outside-background", Severity::kWarn, where,
          "returned " + number(value) + " for " + input + ": times the scale " + number(side.scale) +
              " that moves the bitmap to " + number(at) + ", beyond the background's " + number(room) + " pixels");
    }
  }

  void set_all(const std::set<std::uint32_t>& tokens, const RawValue& raw) {
    for (std::uint32_t token : tokens) host_->set_variable_bytes(token, raw);
  }

  void sweep_value_callbacks() {
    if (sides_.empty()) return;
    std::set<std::uint32_t> tokens = prepared_tokens_;
    std::vector<double> extra;
    for (const ValueSide& side : sides_) {
      if (side.token != 0) tokens.insert(side.token);
      const auto& points = side.element->dial_points;
      for (std::size_t i = 0; i < points.size(); ++i) {
        extra.push_back(points[i].value);
        if (i > 0) extra.push_back((points[i - 1].value + points[i].value) / 2);
      }
      if (side.element->frame_image) {
        for (std::size_t f = 0; f < side.element->bitmaps.size(); ++f) extra.push_back(static_cast<double>(f));
      }
    }
    const std::vector<Input> inputs = sweep_inputs(extra);
    // Records with token 0 take the input in place: the host gives them nothing of its own.
    auto run = [&](const std::optional<std::uint32_t>& varied, const Input& input, const RawValue& baseline,
                   const std::string& label) {
      for (ValueSide& side : sides_) {
        if (side.token == 0) {
          host_->emulator().write(side.var + offsetof(HostVar, value), !varied || *varied == 0 ? input.raw : baseline);
        }
        value_of(side, label);
      }
    };
    for (const auto& [baseline, baseline_label] :
         {std::pair{raw_double(0.0), "0"}, std::pair{raw_double(1000.5), "1000.5"}}) {
      std::set<std::uint32_t> varied = tokens;
      varied.insert(0);
      for (std::uint32_t token : varied) {
        for (const Input& input : inputs) {
          set_all(tokens, baseline);
          if (token != 0) host_->set_variable_bytes(token, input.raw);
          const std::string label = (token == 0 ? std::string("its own record") : "variable " + std::to_string(token)) +
                                    " = " + input.label + " (the other variables " + baseline_label + ")";
          run(token, input, baseline, label);
        }
      }
    }
    for (const Input& input : inputs) {
      set_all(tokens, input.raw);
      run(std::nullopt, input, input.raw, "every variable = " + input.label);
    }
    for (std::uint32_t token : tokens) host_->clear_variable(token);
    for (const ValueSide& side : sides_) {
      if (side.element->slider && side.low <= side.high && side.low == side.high && side.token != 0) {
        add("slider.value-constant", Severity::kNote, call_where(side.where, side.callback),
            "returned " + number(side.low) + " for every input: the slider never moves");
      }
    }
    tokens_ = tokens;
  }

  // ---- Mouse handlers ---------------------------------------------------------------------------

  void exercise_mouse_handlers() {
    if (!mouse_.ended || !mouse_.problems.empty()) return;
    for (const MouseRecord& record : mouse_.records) {
      const gauge::MouseArea& area = record.record;
      if (record.record.kind != gauge::kArea || !is_code(area.handler)) continue;
      const std::string what = "mouse handler of area record " + std::to_string(record.index);
      const std::int32_t w = std::max(area.width, 1);
      const std::int32_t h = std::max(area.height, 1);
      const std::pair<std::int32_t, std::int32_t> points[] = {{0, 0}, {w / 2, h / 2}, {w - 1, h - 1}, {-1, -1}, {w, h}};
      for (const RawValue& baseline : {raw_double(0.0), raw_double(1000.5)}) {
        for (const auto& point : points) {
          for (std::uint32_t flags : {0u, 0x20000000u}) {
            set_all(tokens_, baseline);
            std::uint32_t result = 0;
            if (guarded(what, area.handler, 0,
                        [&] { result = host_->mouse(record.index, point.first, point.second, flags); }) &&
                result != 0) {
              add("mouse.handler-result", Severity::kNote, call_where(what, area.handler),
                  "returned " + std::to_string(result) + "; mouse handlers of this format return 0");
            }
          }
        }
      }
    }
    for (std::uint32_t token : tokens_) host_->clear_variable(token);
  }

  // ---- Relocations ------------------------------------------------------------------------------

  // The records compared between two loads: where they lie (as RVAs) and which of their words
  // hold addresses.
  struct Span {
    std::string what;
    std::uint32_t rva;
    std::uint32_t size;
    std::map<std::uint32_t, std::string> pointers;  // offset -> field name
  };

  std::vector<Span> record_spans(const Host& host, const GaugeRecords& records) const {
    std::vector<Span> spans;
    const std::uint32_t base = host.base();
    spans.push_back({"Linkage",
                     host.linkage() - base,
                     sizeof(gauge::LinkageRecord),
                     {{4, "init"}, {8, "deinit"}, {24, "gauge header"}}});
    if (!records.header) return spans;
    spans.push_back({"gauge header",
                     records.header_address - base,
                     sizeof(gauge::GaugeHeader),
                     {{4, "name"},
                      {8, "element_root"},
                      {12, "routine 1"},
                      {16, "routine 2"},
                      {20, "routine 3"},
                      {24, "routine 4"},
                      {28, "routine 5"},
                      {32, "routine 6"},
                      {36, "routine 7"}}});
    if (records.name) {
      spans.push_back(
          {"gauge name", records.header->name - base, static_cast<std::uint32_t>(records.name->size() + 1), {}});
    }
    if (records.root_slot != 0 && host.in_image(records.root_slot, 4)) {
      spans.push_back({"element-root slot", records.root_slot - base, 4, {{0, "root element"}}});
    }
    for (const ElementRecords& element : records.elements) {
      const std::uint32_t size = element_record_size(element.header.kind);
      if (size == 0 || !host.in_image(element.address, size)) continue;
      Span span{"element " + std::to_string(element.index) + " (" + element_kind_name(element.header.kind) + ")",
                element.address - base,
                size,
                {}};
      for (const FieldLayout& field : kHeaderPointers) span.pointers[field.offset] = field.name;
      for (const FieldLayout& field : element.kind->pointers) span.pointers[field.offset] = field.name;
      spans.push_back(std::move(span));
      if (element.header.next_list != 0) {
        Span next{"next list of element " + std::to_string(element.index),
                  element.header.next_list - base,
                  static_cast<std::uint32_t>(4 * (element.next.size() + 1)),
                  {}};
        for (std::size_t i = 0; i < element.next.size(); ++i) {
          next.pointers[static_cast<std::uint32_t>(4 * i)] = "entry " + std::to_string(i);
        }
        spans.push_back(std::move(next));
      }
      if (!element.dial_points.empty()) {
        spans.push_back({"dial table of element " + std::to_string(element.index),
                         element.needle->dial_points - base,
                         static_cast<std::uint32_t>(element.dial_points.size() * sizeof(gauge::DialPoint)),
                         {}});
      }
    }
    return spans;
  }

  static std::uint32_t normalised(const Host& host, std::uint32_t value) {
    return host.in_image(value) ? value - host.base() : value;
  }

  void check_relocations() {
    if (image_.relocations.empty() || host_ == nullptr || !records_.header) return;
    std::unique_ptr<Host> a, b;
    try {
      a = std::make_unique<Host>(image_, kRelocationBaseA);
      b = std::make_unique<Host>(image_, kRelocationBaseB);
    } catch (const std::exception& error) {
      add("relocation.unloadable", Severity::kFail, "module",
          "cannot load the module at " + hex(kRelocationBaseA) + " and " + hex(kRelocationBaseB) + ": " + error.what());
      return;
    }
    const std::uint32_t delta = kRelocationBaseB - kRelocationBaseA;
    const GaugeRecords records = read_gauge_records(*a);
    for (const Span& span : record_spans(*a, records)) {
      if (!a->in_image(a->base() + span.rva, span.size)) continue;
      std::vector<std::uint8_t> at_a(span.size), at_b(span.size);
      a->emulator().read(a->base() + span.rva, at_a);
      b->emulator().read(b->base() + span.rva, at_b);
      for (std::uint32_t offset = 0; offset < span.size; offset += 4) {
        const std::uint32_t width = std::min<std::uint32_t>(4, span.size - offset);
        std::uint32_t word_a = 0, word_b = 0;
        std::memcpy(&word_a, at_a.data() + offset, width);
        std::memcpy(&word_b, at_b.data() + offset, width);
        const auto pointer = span.pointers.find(offset);
        const std::string where =
            span.what + " at " + hex(image_.image_base + span.rva) + ", " +
            (pointer != span.pointers.end() ? "field " + pointer->second : "offset " + std::to_string(offset));
        if (pointer != span.pointers.end() && word_a != 0) {
          if (word_b - word_a == delta) continue;
          add("relocation.pointer-not-moved", Severity::kFail, where,
              "holds " + hex(word_a) + " with the module at " + hex(kRelocationBaseA) + " and " + hex(word_b) + " at " +
                  hex(kRelocationBaseB) +
                  ": no base relocation covers this address, so it points into "
                  "nothing once the module is not at its preferred base");
        } else if (word_a != word_b && word_b - word_a != delta) {
          add("relocation.value-differs", Severity::kFail, where,
              "holds " + hex(word_a) + " at one base and " + hex(word_b) + " at another");
        }
      }
    }
    // The same set-up, seen from two bases, must make the same calls.
    std::vector<ServiceCall> calls[2];
    Host* hosts[2] = {a.get(), b.get()};
    for (int i = 0; i < 2; ++i) {
      try {
        hosts[i]->setup(kHostWord);
      } catch (const std::exception&) {
        // Reported by the main run already.
      }
      calls[i] = hosts[i]->service_calls();
    }
    const std::size_t n = std::min(calls[0].size(), calls[1].size());
    for (std::size_t i = 0; i < n; ++i) {
      bool same =
          calls[0][i].position == calls[1][i].position && calls[0][i].arguments.size() == calls[1][i].arguments.size();
      for (std::size_t k = 0; same && k < calls[0][i].arguments.size(); ++k) {
        same = normalised(*a, calls[0][i].arguments[k]) == normalised(*b, calls[1][i].arguments[k]);
      }
      if (!same) {
        add("relocation.setup-differs", Severity::kFail, "gauge routine 2 (set-up), service call " + std::to_string(i),
            "set-up calls service " + std::to_string(calls[0][i].position) + " with other arguments at base " +
                hex(kRelocationBaseB) + " than at " + hex(kRelocationBaseA));
        break;
      }
    }
  }

  PeImage image_;
  ValidationReport report_;
  std::unique_ptr<Host> host_;
  GaugeRecords records_;
  MouseList mouse_;
  bool routines_ok_[7] = {};
  std::set<std::uint32_t> prepared_tokens_;
  std::set<std::uint32_t> tokens_;
  std::vector<ValueSide> sides_;
  std::vector<Guarded> guarded_;
  std::set<std::uint32_t> endless_;
};

}  // namespace

std::size_t ValidationReport::count(Severity severity) const {
  return static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.severity == severity; }));
}

int ValidationReport::exit_code() const {
  if (!usable) return 2;
  return clean() ? 0 : 1;
}

bool ValidationReport::has(std::string_view id) const {
  return std::any_of(findings.begin(), findings.end(), [&](const Finding& f) { return f.id == id; });
}

ValidationReport validate_image(PeImage image) { return Validator(std::move(image)).run(); }

Finding fault_finding(const Host* host, const std::string& where, const GuestFault& fault) {
  static const std::map<FaultKind, std::pair<const char*, const char*>> kIds{
      {FaultKind::kOther, {"call.fault", "the call failed"}},
      {FaultKind::kUnmappedAccess, {"call.memory-fault", "the call touched memory outside every mapping"}},
      {FaultKind::kWriteProtected, {"call.write-to-read-only", "the call wrote into code or read-only data"}},
      {FaultKind::kProtection, {"call.memory-fault", "the call read unreadable or ran non-executable memory"}},
      {FaultKind::kInterrupt, {"call.exception", "the call raised a processor exception"}},
      {FaultKind::kBudget, {"call.endless", "the call did not return"}},
      {FaultKind::kUnbalancedStack, {"call.stack-unbalanced", "the call did not pop exactly its arguments"}},
      {FaultKind::kServiceFailed, {"call.service-refused", "a host service refused the call's request"}},
      {FaultKind::kNoValue, {"callback.no-value", "the value callback returned no value on the x87 stack"}},
  };
  const auto& [id, summary] = kIds.at(fault.kind());
  if (host == nullptr) {
    // The fault came while the module was being loaded (its entry hook): no addresses to place.
    return {id, Severity::kFail, where, std::string(summary) + ": " + fault.detail()};
  }
  std::string message = summary;
  switch (fault.kind()) {
    case FaultKind::kUnmappedAccess:
    case FaultKind::kWriteProtected:
    case FaultKind::kProtection:
      message += ": address " + describe_address(*host, fault.address()) + ", touched by the code block at " +
                 describe_address(*host, fault.stopped_at());
      break;
    case FaultKind::kInterrupt:
      message += " before " + describe_address(*host, fault.stopped_at());
      break;
    case FaultKind::kBudget:
      message += " within " + std::to_string(Emulator::kInstructionBudget) + " instructions; it was running at " +
                 describe_address(*host, fault.stopped_at());
      break;
    default:
      message += ": " + fault.detail();
  }
  return {id, Severity::kFail, where, message};
}

ValidationReport validate_module(const std::filesystem::path& path) {
  try {
    return validate_image(PeImage::load(path));
  } catch (const LoadError& error) {
    ValidationReport report;
    report.file = path.filename().string();
    report.usable = false;
    report.error = error.what();
    return report;
  }
}

int combined_exit_code(const std::vector<ValidationReport>& reports) {
  int code = 0;
  for (const ValidationReport& report : reports) code = std::max(code, report.exit_code());
  return code;
}

void print_validation(std::ostream& out, const std::vector<ValidationReport>& reports) {
  for (const ValidationReport& report : reports) {
    const std::string file = escape_text(report.file);
    if (!report.usable) {
      out << file << ": unusable: " << escape_text(report.error) << '\n';
      continue;
    }
    for (const Finding& f : report.findings) {
      out << file << ": " << severity_name(f.severity) << ' ' << f.id << ": " << escape_text(f.where) << ": "
          << escape_text(f.message);
      if (f.count > 1) out << " (found " << f.count << " times)";
      out << '\n';
    }
    out << file << ": " << (report.clean() ? "clean" : "NOT clean") << " (" << report.count(Severity::kFail)
        << " fail, " << report.count(Severity::kWarn) << " warn, " << report.count(Severity::kNote) << " note)\n";
  }
}

nlohmann::json validation_json(const std::vector<ValidationReport>& reports) {
  nlohmann::json modules = nlohmann::json::array();
  for (const ValidationReport& report : reports) {
    nlohmann::json module{{"file", report.file}, {"usable", report.usable}, {"exit_code", report.exit_code()}};
    if (!report.usable) module["error"] = report.error;
    module["clean"] = report.clean();
    module["counts"] = {{"fail", report.count(Severity::kFail)},
                        {"warn", report.count(Severity::kWarn)},
                        {"note", report.count(Severity::kNote)}};
    nlohmann::json findings = nlohmann::json::array();
    for (const Finding& f : report.findings) {
      findings.push_back({{"id", f.id},
                          {"severity", severity_name(f.severity)},
                          {"where", f.where},
                          {"message", f.message},
                          {"count", f.count}});
    }
    module["findings"] = std::move(findings);
    modules.push_back(std::move(module));
  }
  nlohmann::json doc{{"exit_code", combined_exit_code(reports)}, {"modules", std::move(modules)}};
  escape_strings(doc);
  return doc;
}

}  // namespace bench
