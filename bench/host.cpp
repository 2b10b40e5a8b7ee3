// The calls into the module: the entry hook, the init and deinit routines, the gauge routines,
// value callbacks and mouse handlers, each a guest call whose fault is told in plain words; and the
// records the host reads to make them (the gauge header, the element tree, the mouse areas).
#include "host.h"

#include "bytes.h"
#include "fault_text.h"

namespace bench {
namespace {

using gauge::ElementHeader;
using gauge::GaugeHeader;
using gauge::HostVar;

}  // namespace

// Both per-call counters start from zero here, so the event and mouse-list budgets count each
// guest call on its own. Only a GuestFault is caught; it is thrown again with the module's file
// name and the host's explanation, and any other exception passes through unchanged.
CallResult Host::call(std::uint32_t function, std::span<const std::uint32_t> arguments, const CallName& name) {
  events_in_call_ = 0;
  registrations_in_call_ = 0;
  try {
    return emu_->call(function, arguments, name);
  } catch (const GuestFault& fault) {
    throw GuestFault(fault, image_->source_name(), explain(fault, name, function));
  }
}

// Builds the call's name from its parts; for example, CallName("value callback", callback, "of
// element", element) gives "value callback 0x… of element 0x…", with addresses placed as the
// module's file places them. A name without an address of its own gets " at " and the called
// function's address and section instead.
std::string Host::explain(const GuestFault& fault, const CallName& name, std::uint32_t function) const {
  std::string call(name.text);
  if (name.address) call += " " + hex(preferred_address(*name.address));
  if (!name.joiner.empty()) {
    call += " " + std::string(name.joiner) + " " +
            (name.second_is_address ? hex(preferred_address(name.second)) : std::to_string(name.second));
  }
  if (!name.address) call += " at " + describe_address(function);
  return call + ": " + explain_fault(fault, [this](std::uint32_t address) { return describe_address(address); });
}

// Reads the word at Linkage's gauges field; a zero there is an error, so every caller past this
// point has a nonzero header address.
std::uint32_t Host::gauge_header() const {
  const auto header = read<std::uint32_t>(linkage_ + offsetof(gauge::LinkageRecord, gauges));
  if (header == 0) throw HostError(image_->source_name() + ": Linkage lists no gauge header");
  return header;
}

// Two reads: the slot's address from the gauge header, then the root element through that slot. A
// zero slot fails here, but a zero root is returned as read.
std::uint32_t Host::root_element() const {
  const auto slot = read<std::uint32_t>(gauge_header() + offsetof(GaugeHeader, element_root));
  if (slot == 0) throw HostError(image_->source_name() + ": the gauge header has no element-root slot");
  return read<std::uint32_t>(slot);
}

// Only a failing problem stops the walk; warnings are dropped, and the result is the element
// addresses in drawing order.
std::vector<std::uint32_t> Host::elements() const {
  const ElementTree tree = walk_element_tree(*this, root_element());
  if (const Finding* failure = first_failure(tree.problems)) throw HostError(failure->where + ": " + failure->message);
  std::vector<std::uint32_t> order;
  order.reserve(tree.elements.size());
  for (const ElementRecords& element : tree.elements) order.push_back(element.address);
  return order;
}

// The entry hook gets the image base, the reason and a zero, and its eax is returned; the address
// is the base plus the image's entry RVA.
std::uint32_t Host::call_entry(std::uint32_t reason) {
  const std::uint32_t arguments[] = {base_, reason, 0};
  return call(base_ + image_->entry_rva(), arguments, "entry hook (reason " + std::to_string(reason) + ")").eax;
}

void Host::call_init() {
  call(read<std::uint32_t>(linkage_ + offsetof(gauge::LinkageRecord, init)), {}, "module init routine");
}

void Host::call_deinit() {
  call(read<std::uint32_t>(linkage_ + offsetof(gauge::LinkageRecord, deinit)), {}, "module deinit routine");
}

// Routines 1 to 7 fill consecutive 4-byte slots from routine_1, so routine 3 is read at routine_1
// + 8. Only routines 2 and 5 receive the host word; the others are called with no arguments.
void Host::call_routine(int number, std::uint32_t host_word) {
  if (number < 1 || number > 7)
    throw HostError(image_->source_name() + ": there is no gauge routine " + std::to_string(number));
  const auto routine = read<std::uint32_t>(gauge_header() + offsetof(GaugeHeader, routine_1) + 4 * (number - 1));
  const std::string name = "gauge routine " + std::to_string(number);
  if (routine == 0) throw HostError(image_->source_name() + ": " + name + " is missing from the gauge header");
  if (number == 2 || number == 5) {
    const std::uint32_t arguments[] = {host_word};
    call(routine, arguments, name);
  } else {
    call(routine, {}, name);
  }
}

// Both offsets come from the kind's side layout and are relative to the element. An unknown kind,
// or a kind without that side, throws. The callback is returned through `callback`, which must not
// be null.
std::uint32_t Host::element_var(std::uint32_t element, Side side, std::uint32_t* callback) const {
  const auto kind = read<std::uint32_t>(element + offsetof(ElementHeader, kind));
  const ElementKind* known = element_kind(kind);
  const ValueSideLayout* layout = known != nullptr ? known->side(side) : nullptr;
  if (layout == nullptr) {
    throw HostError(image_->source_name() + ": element at " + describe_address(element) + " (kind " +
                    std::to_string(kind) + ") has no such value side");
  }
  *callback = read<std::uint32_t>(element + layout->callback);
  return element + layout->var;
}

double Host::element_value(std::uint32_t element, Side side) {
  std::uint32_t callback = 0;
  const std::uint32_t var = element_var(element, side, &callback);
  if (callback == 0)
    throw HostError(image_->source_name() + ": element at " + describe_address(element) + " has no value callback");
  // The record is read and written back whole: one guest-memory access each way.
  auto record = read<HostVar>(var);
  // The old value moves to previous_value first. A host variable is copied in only for a nonzero
  // token the host knows; otherwise value keeps what the guest left.
  std::memcpy(&record.previous_value, &record.value, sizeof record.value);
  const auto found = record.token == 0 ? variables_.end() : variables_.find(record.token);
  if (found != variables_.end()) std::memcpy(&record.value, found->second.data(), sizeof record.value);
  emu_->write(var, record);
  return call_value_callback(callback, var, CallName("value callback", callback, "of element", element));
}

double Host::call_value_callback(std::uint32_t callback, std::uint32_t var, const CallName& name) {
  const std::uint32_t arguments[] = {var};
  // The flag is cleared on every path out, including a thrown fault, so it is set only while the
  // callback runs.
  in_value_callback_ = true;
  CallResult result;
  try {
    result = call(callback, arguments, name);
  } catch (...) {
    in_value_callback_ = false;
    throw;
  }
  in_value_callback_ = false;
  if (!result.has_st0) {
    throw guest_fault(stop::NoValue{.callback = callback}, callback, name.str());
  }
  return result.st0;
}

// The list is read again from guest memory on every call, so the result follows what the module
// has written since. Warnings such as several outer groups do not stop it.
std::vector<ResolvedArea> Host::mouse_areas() const {
  if (mouse_list_ == 0) throw HostError(image_->source_name() + ": no mouse-area list is registered");
  const MouseList list = read_mouse_list(*this, mouse_list_);
  if (const Finding* failure = first_failure(list.problems)) {
    throw HostError(image_->source_name() + ": " + failure->where + ": " + failure->message);
  }
  return list.areas();
}

std::optional<Hit> Host::hit(std::int32_t x, std::int32_t y) const { return area_at(mouse_areas(), x, y); }

// Returns nothing when no area holds the point; otherwise it returns the handler's eax for the
// point relative to the area.
std::optional<std::uint32_t> Host::click(std::int32_t x, std::int32_t y, std::uint32_t flags) {
  const std::optional<Hit> found = hit(x, y);
  if (!found) return std::nullopt;
  return mouse(found->area.record, found->x, found->y, flags);
}

// The record is looked up by its index in the list. An area without a handler returns 0 without a
// call. The point is written to the host's mouse-point record, and its address is passed, not the
// coordinates. An index that names a group record or lies past the list throws.
std::uint32_t Host::mouse(std::size_t record, std::int32_t x, std::int32_t y, std::uint32_t flags) {
  for (const ResolvedArea& area : mouse_areas()) {
    if (area.record != record) continue;
    if (area.handler == 0) return 0;
    emu_->write(mouse_point_, gauge::MousePoint{x, y});
    const std::uint32_t arguments[] = {mouse_point_, flags};
    return call(area.handler, arguments,
                CallName("mouse handler", area.handler, "of area record", static_cast<std::uint32_t>(record), false))
        .eax;
  }
  throw HostError(image_->source_name() + ": mouse-area record " + std::to_string(record) + " is not an area");
}

}  // namespace bench
