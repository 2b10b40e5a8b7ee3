#include "host.h"

#include <unicorn/unicorn.h>

#include "bytes.h"
#include "fault_text.h"
#include "gauge_records.h"
#include "pe_format.h"

#include <algorithm>

namespace bench {
namespace {

using gauge::ElementHeader;
using gauge::GaugeHeader;
using gauge::HostVar;
using gauge::StaticImage;

using pe::kPage;
constexpr std::uint32_t kTrapBase = 0x00010000;
constexpr std::uint32_t kHostData = 0x00030000;
constexpr std::uint32_t kHostDataSize = 0x00010000;
constexpr std::uint32_t kMousePointOffset = 0x100;
constexpr std::uint32_t kHeapOffset = 0x200;
constexpr std::uint32_t kImageRecordSize = 16;
constexpr std::uint32_t kPreferredAlternative = 0x10000000;
constexpr std::uint32_t kSecondAlternative = 0x20000000;
constexpr std::uint32_t kMaxImageSize = 0x04000000;

// Argument counts of the offered services; a position missing here is not offered.
int service_arguments(std::uint32_t position) {
  switch (position) {
    case gauge::kServiceTree1:
    case gauge::kServiceTree3:
    case gauge::kServiceTree4:
    case gauge::kServiceTree6:
    case gauge::kServiceReleaseTree:
    case gauge::kServicePrepareVariable:
    case gauge::kServiceReadVariable:
      return 1;
    case gauge::kServiceInstallTree:
    case gauge::kServiceTree5:
    case gauge::kServiceActivateMouse:
    case gauge::kServiceUnregisterMouse:
    case gauge::kServiceSendEvent:
      return 2;
    case gauge::kServiceRegisterMouse:
      return 3;
    default:
      return -1;
  }
}

// "service 40 (read_variable)": a service position as messages name it.
std::string service_label(std::uint32_t position) {
  const std::string name = service_name(position);
  return "service " + std::to_string(position) + (name.empty() ? "" : " (" + name + ")");
}

// The services that change the element tree, which the host walks while it asks for values.
bool changes_tree(std::uint32_t position) {
  return (position >= gauge::kServiceTree1 && position <= gauge::kServiceTree6) ||
         position == gauge::kServiceReleaseTree;
}

std::uint32_t section_protection(const Section& section) {
  std::uint32_t protection = 0;
  if (section.readable()) protection |= kRead;
  if (section.writable()) protection |= kWrite;
  if (section.executable()) protection |= kExec;
  return protection;
}

std::uint32_t round_up(std::uint64_t value, std::uint32_t to) {
  return static_cast<std::uint32_t>((value + to - 1) / to * to);
}

}  // namespace

std::string describe_imports(const std::vector<Import>& imports) {
  constexpr std::size_t kShown = 5;
  std::size_t functions = 0;
  std::string first;
  std::size_t shown = 0;
  for (const Import& import : imports) {
    functions += std::max<std::size_t>(import.functions.size(), 1);
    for (std::size_t i = 0; i < std::max<std::size_t>(import.functions.size(), 1) && shown < kShown; ++i, ++shown) {
      first += (first.empty() ? "" : ", ") + import.dll +
               (import.functions.empty() ? std::string() : "!" + import.functions[i]);
    }
  }
  if (functions <= kShown) return first;
  return std::to_string(functions) + " functions from " + std::to_string(imports.size()) + " DLL" +
         (imports.size() == 1 ? "" : "s") + ", the first " + first;
}

Host::Host(std::shared_ptr<const PeImage> image, std::optional<std::uint32_t> base, const Machine& machine)
    : image_(std::move(image)), owned_(std::make_unique<Emulator>()), emu_(owned_.get()) {
  emu_->set_machine(machine);
  load_module(base);
}

Host::Host(std::shared_ptr<const PeImage> image, Emulator& engine, std::optional<std::uint32_t> base,
           const Machine& machine)
    : image_(std::move(image)), emu_(&engine) {
  emu_->reset();
  emu_->set_machine(machine);
  load_module(base);
}

Host::Host(PeImage image, std::optional<std::uint32_t> base, const Machine& machine)
    : Host(std::make_shared<const PeImage>(std::move(image)), base, machine) {}

std::unique_ptr<Host> Host::load(const std::filesystem::path& path, std::optional<std::uint32_t> base,
                                 const Machine& machine) {
  return std::make_unique<Host>(PeImage::load(path), base, machine);
}

bool Host::in_image(std::uint32_t address, std::uint32_t size) const {
  const std::uint64_t end = std::uint64_t{base_} + round_up(image_->size_of_image, kPage);
  return address >= base_ && std::uint64_t{address} + size <= end;
}

std::uint32_t Host::preferred_address(std::uint32_t address) const {
  return in_image(address) ? image_->image_base + (address - base_) : address;
}

void Host::load_module(std::optional<std::uint32_t> chosen_base) {
  const std::string& name = image_->source_name();
  if (!image_->imports.empty()) {
    throw HostError(name + ": imports " + describe_imports(image_->imports) + "; a gauge module must import nothing");
  }
  if (image_->size_of_image == 0 || image_->size_of_image > kMaxImageSize) {
    throw HostError(name + ": image size " + hex(image_->size_of_image) + " is not loadable");
  }

  base_ = image_->image_base == kPreferredAlternative ? kSecondAlternative : kPreferredAlternative;
  const std::uint32_t mapped_size = round_up(image_->size_of_image, kPage);
  if (chosen_base) {
    if (*chosen_base % kPage != 0 || *chosen_base < kLowestBase ||
        std::uint64_t{*chosen_base} + mapped_size > 0x100000000ull) {
      throw HostError(name + ": cannot load at " + hex(*chosen_base) + ": a base must be page-aligned, at least " +
                      hex(kLowestBase) + ", and leave room for the image's " + hex(mapped_size) + " bytes");
    }
    base_ = *chosen_base;
  }
  for (std::uint32_t rva : image_->relocations) {
    if (rva > mapped_size - 4 || mapped_size < 4) {
      throw HostError(name + ": relocation at RVA " + hex(rva) + " lies outside the image");
    }
  }

  // Pages take the protection of the sections on them; headers and gaps are read-only.
  std::vector<std::uint32_t> pages(mapped_size / kPage, kRead);
  std::vector<bool> claimed(pages.size(), false);
  for (const Section& section : image_->sections) {
    const std::uint64_t size = std::max(section.virtual_size, section.raw_size);
    const std::uint64_t first = section.virtual_address / kPage;
    const std::uint64_t end =
        std::min<std::uint64_t>((section.virtual_address + size + kPage - 1) / kPage, pages.size());
    for (std::uint64_t page = first; page < end; ++page) {
      pages[page] = (claimed[page] ? pages[page] : 0) | section_protection(section);
      claimed[page] = true;
    }
  }
  // Each run of pages of one protection is a mapping of its own: protecting part of a mapping
  // afterwards makes the emulator copy all of it. A fresh mapping reads as zeros and costs nothing
  // until written, and only the bytes the file holds are placed, so that time and memory follow
  // the file, not the size its header claims.
  for (std::size_t page = 0; page < pages.size();) {
    std::size_t end = page;
    while (end < pages.size() && pages[end] == pages[page]) ++end;
    emu_->map(base_ + static_cast<std::uint32_t>(page * kPage), static_cast<std::uint32_t>((end - page) * kPage),
              pages[page], "the module image");
    page = end;
  }
  for (const PeImage::MappedPart& part : image_->mapped_parts()) emu_->write(base_ + part.rva, part.bytes);
  const std::uint32_t delta = base_ - image_->image_base;
  for (std::uint32_t rva : image_->relocations) {
    emu_->write<std::uint32_t>(base_ + rva, emu_->read<std::uint32_t>(base_ + rva) + delta);
  }

  emu_->watch_writes(base_, base_ + mapped_size);
  emu_->map(kHostData, kHostDataSize, kRead | kWrite, "the host's data");
  services_table_ = kHostData;
  mouse_point_ = kHostData + kMousePointOffset;
  heap_next_ = kHostData + kHeapOffset;
  heap_end_ = kHostData + kHostDataSize;
  std::array<int, kServiceCount> argument_counts;
  for (std::uint32_t position = 0; position < kServiceCount; ++position) {
    argument_counts[position] = service_arguments(position);
  }
  emu_->install_traps(kTrapBase, argument_counts, [this](std::uint32_t position) { on_service(position); });
  for (std::uint32_t position = 0; position < kServiceCount; ++position) {
    emu_->write<std::uint32_t>(services_table_ + 4 * position, emu_->trap_address(position));
  }

  if (image_->entry_rva != 0 && call_entry(kProcessAttach) == 0) {
    throw HostError(name + ": the entry hook refused process attach (returned 0)");
  }
  linkage_ = export_address("Linkage");
  import_table_ = export_address("ImportTable");
  const std::uint32_t image_end = base_ + mapped_size;
  if (!in_image(linkage_, sizeof(gauge::LinkageRecord)) || !in_image(import_table_, sizeof(gauge::ImportRecord))) {
    const bool linkage = !in_image(linkage_, sizeof(gauge::LinkageRecord));
    const std::uint32_t at = linkage ? linkage_ : import_table_;
    throw HostError(name + ": the export " + (linkage ? "Linkage" : "ImportTable") + " at " +
                    hex(preferred_address(at)) + " runs past the end of the module image at " +
                    hex(image_->image_base + (image_end - base_)) + ": the host cannot " +
                    (linkage ? "read the module record there" : "store its services table there"));
  }
  emu_->write<std::uint32_t>(import_table_ + offsetof(gauge::ImportRecord, entries[0].address), services_table_);

  // The host draws from inside its own set-up of the gauge's tree: a value callback that runs
  // set-up again re-enters it. Watched from before any code runs, at the routine the header names.
  try {
    const std::uint32_t setup_routine = read<std::uint32_t>(gauge_header() + offsetof(GaugeHeader, setup));
    if (in_image(setup_routine)) {
      emu_->watch_entry(setup_routine, [this] {
        if (in_value_callback_) {
          throw TrapFault(stop::ReenteredSetup{});
        }
      });
    }
  } catch (const HostError&) {
    // No readable gauge header: validate reports it, and nothing calls set-up.
  }
}

std::string Host::describe_address(std::uint32_t address) const {
  if (!in_image(address)) return hex(address) + " (outside the module)";
  const Section* section = image_->section_at(address - base_);
  return hex(preferred_address(address)) + " (" + (section != nullptr ? section->name : "headers") + ")";
}

HostError Host::unreadable(std::uint32_t address, std::size_t size) const {
  return HostError(image_->source_name() + ": the host cannot read " + std::to_string(size) + " bytes at " +
                   describe_address(address) + ": nothing is mapped there");
}

CallResult Host::call(std::uint32_t function, std::span<const std::uint32_t> arguments, const CallName& name) {
  events_in_call_ = 0;
  registrations_in_call_ = 0;
  try {
    return emu_->call(function, arguments, name);
  } catch (const GuestFault& fault) {
    throw GuestFault(fault, image_->source_name(), explain(fault, name, function));
  }
}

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

std::uint32_t Host::export_address(std::string_view name) const {
  const std::optional<std::uint32_t> rva = image_->export_rva(name);
  if (!rva) throw HostError(image_->source_name() + ": exports no '" + std::string(name) + "'");
  return base_ + *rva;
}

std::uint32_t Host::gauge_header() const {
  const auto header = read<std::uint32_t>(linkage_ + offsetof(gauge::LinkageRecord, gauges));
  if (header == 0) throw HostError(image_->source_name() + ": Linkage lists no gauge header");
  return header;
}

std::uint32_t Host::root_element() const {
  const auto slot = read<std::uint32_t>(gauge_header() + offsetof(GaugeHeader, element_root));
  if (slot == 0) throw HostError(image_->source_name() + ": the gauge header has no element-root slot");
  return read<std::uint32_t>(slot);
}

std::vector<std::uint32_t> Host::elements() const {
  const ElementTree tree = walk_element_tree(*this, root_element());
  throw_first_failure(tree.problems);
  std::vector<std::uint32_t> order;
  order.reserve(tree.elements.size());
  for (const ElementRecords& element : tree.elements) order.push_back(element.address);
  return order;
}

void Host::set_variable(std::uint32_t token, double value) {
  std::array<std::uint8_t, 8> bytes;
  std::memcpy(bytes.data(), &value, 8);
  variables_[token] = bytes;
}

void Host::set_variable_i32(std::uint32_t token, std::int32_t value, std::uint32_t upper) {
  std::array<std::uint8_t, 8> bytes;
  std::memcpy(bytes.data(), &value, 4);
  std::memcpy(bytes.data() + 4, &upper, 4);
  variables_[token] = bytes;
}

void Host::set_variable_bytes(std::uint32_t token, const std::array<std::uint8_t, 8>& bytes) {
  variables_[token] = bytes;
}

void Host::clear_variable(std::uint32_t token) { variables_.erase(token); }

std::optional<std::array<std::uint8_t, 8>> Host::variable(std::uint32_t token) const {
  const auto found = variables_.find(token);
  if (found == variables_.end()) return std::nullopt;
  return found->second;
}

void Host::clear_log() {
  calls_.clear();
  events_.clear();
}

std::optional<std::uint32_t> Host::image_record(std::uint32_t element) const {
  const auto found = image_records_.find(element);
  if (found == image_records_.end()) return std::nullopt;
  return found->second;
}

std::uint32_t Host::allocate(std::uint32_t size) {
  if (heap_end_ - heap_next_ < size)
    throw HostError(image_->source_name() + ": the host's data has no room left for image records");
  const std::uint32_t address = heap_next_;
  heap_next_ += round_up(size, 8);
  return address;
}

void Host::install_tree(std::uint32_t root) {
  if (root != root_element()) {
    throw HostError("given " + describe_address(root) + ", which is not the gauge's root element");
  }
  for (std::uint32_t element : elements()) {
    if (read<std::uint32_t>(element + offsetof(ElementHeader, kind)) != gauge::kStaticImage) continue;
    const auto id = read<std::uint32_t>(element + offsetof(ElementHeader, bitmap_id));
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
    emu_->write<std::uint32_t>(element + offsetof(StaticImage, image_record), record);
  }
}

bool Host::writable(std::uint32_t address, std::uint32_t size) const {
  if (!in_image(address, size)) return true;  // the host's own memory or unmapped: the host's read tells
  for (std::uint32_t at = address & ~(kPage - 1); at < address + size; at += kPage) {
    const Section* section = image_->section_at(at - base_);
    if (section == nullptr || !section->writable()) return false;
  }
  return true;
}

void Host::on_service(std::uint32_t position) {
  if (service_arguments(position) < 0) {
    throw HostError("a call to service position " + std::to_string(position) + ", which the host does not offer");
  }
  try {
    serve(position);
  } catch (const HostError& error) {
    throw HostError(service_label(position) + ": " + error.what());
  } catch (const EmulatorError& error) {
    throw HostError(service_label(position) + ": " + error.what());
  }
}

void Host::serve(std::uint32_t position) {
  const int count = service_arguments(position);
  if (in_value_callback_ && (changes_tree(position) || position == gauge::kServiceInstallTree)) {
    throw TrapFault(stop::ReenteredTree{.service = service_label(position)});
  }
  ServiceCall call{position, {}};
  for (int i = 0; i < count; ++i) call.arguments.push_back(emu_->argument(static_cast<std::uint32_t>(i)));
  const std::vector<std::uint32_t>& a = call.arguments;
  if (position == gauge::kServiceSendEvent && ++events_in_call_ > budget::kEvents) {
    throw TrapFault(stop::TooManyEvents{});
  }
  if (position == gauge::kServiceRegisterMouse && ++registrations_in_call_ > budget::kMouseRegistrations) {
    throw TrapFault(stop::TooManyMouseLists{});
  }
  if ((position == gauge::kServiceReadVariable || position == gauge::kServicePrepareVariable) &&
      !writable(a[0], sizeof(HostVar))) {
    throw TrapFault(stop::HostWouldFault{
        .service = service_label(position),
        .record = describe_address(a[0]),
    });
  }
  // One call's worth is logged; calls that pile up over many calls (a sweep) are not.
  if (calls_.size() < budget::kServiceCalls) calls_.push_back(call);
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
      const auto token = read<std::uint32_t>(a[0] + offsetof(HostVar, token));
      const auto found = variables_.find(token);
      if (found != variables_.end()) emu_->write(a[0] + offsetof(HostVar, value), found->second);
      break;
    }
    default:
      break;
  }
  emu_->set_trap_result(0);
}

std::uint32_t Host::call_entry(std::uint32_t reason) {
  const std::uint32_t arguments[] = {base_, reason, 0};
  return call(base_ + image_->entry_rva, arguments, "entry hook (reason " + std::to_string(reason) + ")").eax;
}

void Host::call_init() {
  call(read<std::uint32_t>(linkage_ + offsetof(gauge::LinkageRecord, init)), {}, "module init routine");
}

void Host::call_deinit() {
  call(read<std::uint32_t>(linkage_ + offsetof(gauge::LinkageRecord, deinit)), {}, "module deinit routine");
}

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
  std::memcpy(&record.previous_value, &record.value, sizeof record.value);
  const auto found = record.token == 0 ? variables_.end() : variables_.find(record.token);
  if (found != variables_.end()) std::memcpy(&record.value, found->second.data(), sizeof record.value);
  emu_->write(var, record);
  return call_value_callback(callback, var, CallName("value callback", callback, "of element", element));
}

double Host::call_value_callback(std::uint32_t callback, std::uint32_t var, const CallName& name) {
  const std::uint32_t arguments[] = {var};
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

std::vector<ResolvedArea> Host::mouse_areas() const {
  if (mouse_list_ == 0) throw HostError(image_->source_name() + ": no mouse-area list is registered");
  const MouseList list = read_mouse_list(*this, mouse_list_);
  try {
    throw_first_failure(list.problems);
  } catch (const HostError& error) {
    throw HostError(image_->source_name() + ": " + error.what());
  }
  return list.areas();
}

std::optional<Hit> Host::hit(std::int32_t x, std::int32_t y) const {
  for (const ResolvedArea& area : mouse_areas()) {
    const std::int64_t dx = std::int64_t{x} - area.x;
    const std::int64_t dy = std::int64_t{y} - area.y;
    if (dx >= 0 && dx < area.width && dy >= 0 && dy < area.height) {
      return Hit{area, static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)};
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Host::click(std::int32_t x, std::int32_t y, std::uint32_t flags) {
  const std::optional<Hit> found = hit(x, y);
  if (!found) return std::nullopt;
  return mouse(found->area.record, found->x, found->y, flags);
}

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
