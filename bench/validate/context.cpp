/*
 * Holds what the validation checks share (the image, the machine, the host and the report being
 * built) and the helpers they report through. Every report goes through add, which merges repeats
 * by id and place and limits how many places one id lists. The call helpers pair with the
 * emulator: callable vets a target before a guest call, and audit and check_writes afterwards read
 * the emulator's record of that call. check_writes tests writes only against the ranges that
 * guard_records has collected into guarded_ranges.
 */
#include "validate/context.h"

#include "listing.h"
#include "text.h"

namespace bench::validation {

Context::Context(std::shared_ptr<const PeImage> image, const Machine& machine)
    : image_(std::move(image)), machine_(machine) {
  result.file = image_->source_name();
}

void Context::report(std::string_view id, std::string where, std::string message) {
  add(make_finding(id, std::move(where), std::move(message)));
}

// A finding whose id and where match a listed one only raises that one's count. A new place for an
// id is listed until kListedEntries places of that id exist; beyond that the finding only raises
// left_out.
void Context::add(const Finding& finding) {
  std::size_t places = 0;
  for (Finding& known : result.findings) {
    if (known.id != finding.id) continue;
    if (known.where == finding.where) {
      ++known.count;
      return;
    }
    ++places;
  }
  // places counts the entries of this id that are listed at other places, so equality means the
  // limit is reached.
  if (places == kListedEntries) {
    ++result.left_out;
    return;
  }
  result.findings.push_back(finding);
}

void Context::add_fault(const std::string& where, const GuestFault& fault) {
  add(fault_finding(host.get(), where, fault));
}

bool Context::is_code(std::uint32_t address) const {
  if (!host->in_image(address)) return false;
  const Section* section = image().section_at(address - host->base());
  return section != nullptr && section->executable();
}

bool Context::callable(std::uint32_t address, const std::string& where, const std::string& what,
                       std::optional<std::string_view> missing_id) {
  // An address of 0 is reported only when the caller passes missing_id, so optional pointers can
  // be skipped silently. Either way the answer is false.
  if (address == 0) {
    if (missing_id) report(*missing_id, where, what + " is 0");
    return false;
  }
  if (!is_code(address)) {
    report("call.target-not-code", where,
           what + " " + describe_address(*host, address) + " is not in an executable section of the module");
    return false;
  }
  return true;
}

std::string Context::call_where(const std::string& what, std::uint32_t function) const {
  return what + ", function " + hex(host->preferred_address(function));
}

// depth is the x87 stack depth the call must leave: 0 for routines and handlers, 1 for a value
// callback. The loop checks the four callee-saved registers the message names. Each breach is a
// separate report under the same where, so add merges the repeats of one function.
void Context::audit(const std::string& what, std::uint32_t function, int depth) {
  const CallAudit& call = host->emulator().last_call();
  const std::string where = call_where(what, function);
  for (int i = 0; i < 4; ++i) {
    if (call.callee_saved_before[i] != call.callee_saved_after[i]) {
      report("call.callee-saved-clobbered", where,
             std::string(CallAudit::kRegisterNames[i]) + " held " + hex(call.callee_saved_before[i]) +
                 " before the call and " + hex(call.callee_saved_after[i]) +
                 " after it; the callee must restore EBX, ESI, EDI and EBP");
    }
  }
  if (call.x87_depth != depth) {
    report("call.x87-stack-unbalanced", where,
           "left " + std::to_string(call.x87_depth) + " value(s) on the x87 stack; " +
               (depth == 0 ? "a routine or handler leaves it empty" : "a value callback leaves exactly its result"));
  }
  if (call.fpcw_before != call.fpcw_after) {
    report("call.fpu-control-changed", where,
           "the x87 control word was " + hex(call.fpcw_before) + " before the call and " + hex(call.fpcw_after) +
               " after it");
  }
  if (call.direction_flag) {
    report("call.direction-flag-set", where,
           "returned with the direction flag set; the calling convention requires it clear on return (cld)");
  }
  if (call.caller_stack_write) {
    report("call.writes-callers-stack", where,
           "wrote " + std::to_string(call.caller_stack_write->size) + " bytes at " +
               hex(call.caller_stack_write->address) +
               ", above its return address and arguments: into the stack of the host that called it");
  }
  // A changed MXCSR shares its id with a changed x87 control word. When both change in one call
  // the where is the same, so the second only raises the first finding's count.
  if (call.mxcsr_before != call.mxcsr_after) {
    report("call.fpu-control-changed", where,
           "the MXCSR control bits were " + hex(call.mxcsr_before) + " before the call and " + hex(call.mxcsr_after) +
               " after it");
  }
}

void Context::guard_records() {
  // Ranges of size 0, or not wholly inside the image, are skipped.
  auto add_range = [&](std::string what, std::uint32_t begin, std::uint32_t size) {
    if (size != 0 && host->in_image(begin, size)) guarded_ranges.push_back({std::move(what), begin, begin + size});
  };
  add_range("Linkage", host->linkage(), sizeof(gauge::LinkageRecord));
  add_range("ImportTable", host->import_table(), sizeof(gauge::ImportRecord));
  if (records.header) add_range("the gauge header", records.header_address, sizeof(gauge::GaugeHeader));
  add_range("the element-root slot", records.root_slot, 4);
  for (const ElementRecords& element : records.elements) {
    const std::string name = "element " + std::to_string(element.index);
    const std::uint32_t size = element_record_size(element.header.kind);
    std::vector<std::uint32_t> values;  // offsets of value fields the module may write
    for (const ValueSideRecord& side : element.sides) values.push_back(side.layout->var);
    // The element record is guarded except for each value side's 8-byte value field, which the
    // module may write. from steps past each hole: if a value field sits at offset 24, [0, 24) is
    // guarded and from becomes 32.
    std::uint32_t from = 0;
    for (std::uint32_t var : values) {
      const std::uint32_t value = var + offsetof(gauge::HostVar, value);
      add_range(name, element.address + from, value - from);
      from = value + 8;
    }
    add_range(name, element.address + from, size - from);
    // The guarded range spans one 4-byte slot more than the listed next elements, so two next
    // elements guard 12 bytes.
    if (element.header.next_list != 0) {
      add_range("the next list of " + name, element.header.next_list,
                static_cast<std::uint32_t>(4 * (element.next.size() + 1)));
    }
    if (!element.dial_points.empty()) {
      add_range("the dial table of " + name, element.needle->dial_points,
                static_cast<std::uint32_t>(element.dial_points.size() * sizeof(gauge::DialPoint)));
    }
  }
  if (!mouse.records.empty()) {
    add_range("the mouse-area list", mouse.address,
              static_cast<std::uint32_t>(mouse.records.size() * sizeof(gauge::MouseArea)));
  }
}

void Context::check_writes(const std::string& what, std::uint32_t function) {
  for (const GuestWrite& write : host->emulator().writes()) {
    for (const Guarded& range : guarded_ranges) {
      // Half-open overlap test: a 4-byte write at 0x1008 meets a range [0x1000, 0x1010). Each
      // overlapping range gives its own report.
      if (write.address < range.end && write.address + write.size > range.begin) {
        report("call.writes-into-records", call_where(what, function),
               "wrote " + std::to_string(write.size) + " bytes at " + describe_address(*host, write.address) +
                   ", offset " + std::to_string(write.address - range.begin) + " into " + range.what +
                   ", which the host reads; a module writes only its own state and its variables' values");
      }
    }
  }
}

const Section* Context::section_of(std::uint32_t address) const {
  return host->in_image(address) ? image().section_at(address - host->base()) : nullptr;
}

// Addresses outside the image have no section and are not reported.
void Context::require_writable(std::uint32_t address, const std::string& where) {
  const Section* section = section_of(address);
  if (section != nullptr && !section->writable()) {
    report("record.read-only", where,
           "the record lies in read-only section '" + section->name + "', but the host writes into it");
  }
}

void Context::host_field(bool set, const std::string& where, const std::string& field) {
  if (set) {
    report("record.host-field-set", where + ", field " + field,
           "a field that belongs to the host is not 0 in the module");
  }
}

// The first element's bitmap serves as the background; with no elements there is none.
const Bitmap* Context::background() const {
  if (records.elements.empty()) return nullptr;
  return image().bitmap(records.elements.front().header.bitmap_id);
}

const Bitmap* Context::require_bitmap(std::uint32_t id, const std::string& where) {
  const Bitmap* bitmap = image().bitmap(id);
  if (bitmap == nullptr) {
    report("element.bitmap-missing", where,
           "bitmap " + std::to_string(id) + " is not among the module's bitmap resources");
    return nullptr;
  }
  // Only uncompressed 8-bit bitmaps are returned. Either failure reports and returns null, so
  // callers simply skip the element.
  if (bitmap->bits_per_pixel != 8 || bitmap->compression != 0) {
    report("element.bitmap-not-8-bit", where,
           "bitmap " + std::to_string(id) + " has " + std::to_string(bitmap->bits_per_pixel) + " bits a pixel" +
               (bitmap->compression != 0 ? ", compressed" : "") +
               "; the host draws uncompressed bitmaps of 8 bits a pixel");
    return nullptr;
  }
  return bitmap;
}

// Routines are numbered from 1, each a 4-byte slot after routine_1, so routine 3 is read 8 bytes
// past routine_1.
std::uint32_t Context::routine_address(int routine) const {
  return host->read<std::uint32_t>(records.header_address + offsetof(gauge::GaugeHeader, routine_1) +
                                   4 * static_cast<std::uint32_t>(routine - 1));
}

// The same raw bytes go to every token in the set.
void Context::set_all(const std::set<std::uint32_t>& tokens, const RawValue& raw) {
  for (std::uint32_t token : tokens) host->set_variable_bytes(token, raw);
}

}  // namespace bench::validation
