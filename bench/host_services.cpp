// The services the host offers the module: their traps and table, what each does (installing the
// tree and its image records, the mouse-area list, events, the store of variables) and what the
// host refuses of a call (a position it does not offer, a record it would write into read-only
// memory, a change of the tree from a value callback, more than a call's budget).
#include "host.h"

#include "bytes.h"
#include "fault_text.h"
#include "host_layout.h"
#include "pe_format.h"

namespace bench {
namespace {

using namespace host_layout;
using pe::kPage;

}  // namespace

// Relies on load_module having set services_table_ to the start of the host's data first: the
// table is written there, one 4-byte word per position, each holding the trap address for that
// position.
void Host::install_services() {
  // Every position has a trap; one the host does not offer takes no arguments and is refused.
  std::array<int, gauge::kServicePositions> argument_counts;
  argument_counts.fill(-1);
  for (const gauge::Service& service : gauge::kServices) {
    // A position listed twice in gauge::kServices keeps the argument count of its last listing.
    argument_counts[service.position] = static_cast<int>(service.arguments);
  }
  emu_->install_traps(kTrapBase, argument_counts, [this](std::uint32_t position) { on_service(position); });
  for (std::uint32_t position = 0; position < gauge::kServicePositions; ++position) {
    // The word for position p lies at services_table_ + 4p, so with the table at kHostData
    // position 3 lands at kHostData + 12; the static_assert in host_layout.h keeps every word
    // below the mouse point.
    emu_->write<std::uint32_t>(services_table_ + 4 * position, emu_->trap_address(position));
  }
}

// Stores the double's 8 bytes as they lie in host memory and replaces anything the store held for
// the token.
void Host::set_variable(std::uint32_t token, double value) {
  std::array<std::uint8_t, 8> bytes;
  std::memcpy(bytes.data(), &value, 8);
  variables_[token] = bytes;
}

// The first four bytes take `value` and the last four take `upper`, each in the host's own byte
// order.
void Host::set_variable_i32(std::uint32_t token, std::int32_t value, std::uint32_t upper) {
  std::array<std::uint8_t, 8> bytes;
  std::memcpy(bytes.data(), &value, 4);
  std::memcpy(bytes.data() + 4, &upper, 4);
  variables_[token] = bytes;
}

void Host::set_variable_bytes(std::uint32_t token, const std::array<std::uint8_t, 8>& bytes) {
  variables_[token] = bytes;
}

// Erasing a token the store does not hold does nothing; afterwards a read-variable call leaves the
// record's value untouched.
void Host::clear_variable(std::uint32_t token) { variables_.erase(token); }

std::optional<std::array<std::uint8_t, 8>> Host::variable(std::uint32_t token) const {
  const auto found = variables_.find(token);
  if (found == variables_.end()) return std::nullopt;
  return found->second;
}

// Only the two logs are emptied: the store of variables, the image records, the mouse state and
// the per-call budget counters are kept.
void Host::clear_log() {
  calls_.clear();
  events_.clear();
}

// Present only for static-image elements that install_tree has handled.
std::optional<std::uint32_t> Host::image_record(std::uint32_t element) const {
  const auto found = image_records_.find(element);
  if (found == image_records_.end()) return std::nullopt;
  return found->second;
}

// A bump allocator that never frees: the room left is checked against the unrounded size, then the
// heap advances by the size rounded up to 8, so allocate(12) returns the current address and moves
// on by 16; because the heap's start and end are multiples of 8, rounding never carries it past
// heap_end_.
std::uint32_t Host::allocate(std::uint32_t size) {
  if (heap_end_ - heap_next_ < size)
    throw HostError(image_->source_name() + ": the host's data has no room left for image records");
  const std::uint32_t address = heap_next_;
  heap_next_ += round_up(size, 8);
  return address;
}

// Accepts only the gauge's own root, then handles each static image in the walk; other kinds are
// skipped. A record is allocated only the first time an element is seen, so installing the tree
// again rewrites the same record instead of using up the heap.
void Host::install_tree(std::uint32_t root) {
  if (root != root_element()) {
    throw HostError("given " + describe_address(root) + ", which is not the gauge's root element");
  }
  for (std::uint32_t element : elements()) {
    if (read<std::uint32_t>(element + offsetof(gauge::ElementHeader, kind)) != gauge::kStaticImage) continue;
    const auto id = read<std::uint32_t>(element + offsetof(gauge::ElementHeader, bitmap_id));
    const Bitmap* bitmap = image_->bitmap(id);
    if (bitmap == nullptr) {
      throw HostError("element at " + describe_address(element) + " names bitmap " + std::to_string(id) +
                      ", which the module does not carry");
    }
    auto [slot, fresh] = image_records_.try_emplace(element, 0);
    if (fresh) slot->second = allocate(kImageRecordSize);
    const std::uint32_t record = slot->second;
    emu_->write<std::uint32_t>(record, id);
    emu_->write<std::int32_t>(record + offsetof(gauge::ImageRecord, width), bitmap->width);
    emu_->write<std::int32_t>(record + offsetof(gauge::ImageRecord, height), bitmap->height);
    emu_->write<std::uint32_t>(element + offsetof(gauge::StaticImage, image_record), record);
  }
}

// Walks every page the range touches, from the page holding `address` to the one holding its last
// byte, so a record that straddles a page boundary needs both pages in writable sections; a page
// in no section, such as the headers, refuses.
bool Host::writable(std::uint32_t address, std::uint32_t size) const {
  if (!in_image(address, size)) return true;  // the host's own memory or unmapped: the host's read tells
  for (std::uint32_t at = address & ~(kPage - 1); at < address + size; at += kPage) {
    const Section* section = image_->section_at(at - base_);
    if (section == nullptr || !section->writable()) return false;
  }
  return true;
}

// An unknown position throws a HostError; HostError and EmulatorError from serve are thrown again
// with the service's label in front, while any other exception, such as a TrapFault, passes
// through unchanged.
void Host::on_service(std::uint32_t position) {
  const gauge::Service* service = gauge::find_service(position);
  if (service == nullptr) {
    throw HostError("a call to service position " + std::to_string(position) + ", which the host does not offer");
  }
  try {
    serve(*service);
  } catch (const HostError& error) {
    throw HostError(service_label(position) + ": " + error.what());
  } catch (const EmulatorError& error) {
    throw HostError(service_label(position) + ": " + error.what());
  }
}

// The order of the checks matters: a tree change from a value callback is refused before any
// argument is read, and both budgets and the write check come before the call is logged, so a
// refused call never appears in the log.
void Host::serve(const gauge::Service& service) {
  const std::uint32_t position = service.position;
  if (in_value_callback_ && service.changes_tree) {
    throw TrapFault(stop::ReenteredTree{.service = service_label(position)});
  }
  ServiceCall call{position, {}};
  for (std::uint32_t i = 0; i < service.arguments; ++i) call.arguments.push_back(emu_->argument(i));
  const std::vector<std::uint32_t>& a = call.arguments;
  if (position == gauge::kServiceSendEvent && ++events_in_call_ > budget::kEvents) {
    throw TrapFault(stop::TooManyEvents{});
  }
  if (position == gauge::kServiceRegisterMouse && ++registrations_in_call_ > budget::kMouseRegistrations) {
    throw TrapFault(stop::TooManyMouseLists{});
  }
  if ((position == gauge::kServiceReadVariable || position == gauge::kServicePrepareVariable) &&
      !writable(a[0], sizeof(gauge::HostVar))) {
    throw TrapFault(stop::HostWouldFault{
        .service = service_label(position),
        .record = describe_address(a[0]),
    });
  }
  // One call's worth is logged; calls that pile up over many calls (a sweep) are not.
  if (calls_.size() < budget::kServiceCalls) calls_.push_back(call);
  // Only the services below act; any other offered service, prepare-variable among them, is just
  // logged. Registering a list leaves it inactive until activate names that same list.
  switch (position) {
    case gauge::kServiceInstallTree:
      install_tree(a[0]);
      break;
    case gauge::kServiceRegisterMouse:
      mouse_list_ = a[0];
      mouse_active_ = false;
      break;
    case gauge::kServiceActivateMouse:
      if (a[0] != mouse_list_) throw HostError("list " + describe_address(a[0]) + " was never registered");
      mouse_active_ = true;
      break;
    case gauge::kServiceUnregisterMouse:
      mouse_list_ = 0;
      mouse_active_ = false;
      break;
    case gauge::kServiceSendEvent:
      events_.push_back({a[0], a[1]});
      break;
    case gauge::kServiceReadVariable: {
      const auto token = read<std::uint32_t>(a[0] + offsetof(gauge::HostVar, token));
      const auto found = variables_.find(token);
      // The store's 8 bytes are written at the record's value field only when it holds the token;
      // otherwise the value there is left as it was.
      if (found != variables_.end()) emu_->write(a[0] + offsetof(gauge::HostVar, value), found->second);
      break;
    }
    default:
      break;
  }
  // Every served call returns 0 to the module.
  emu_->set_trap_result(0);
}

}  // namespace bench
