// The host's loader and the module's memory: maps the module's image as Windows would (at a base
// other than its preferred one, its pages protected as its sections say), applies its relocations,
// lays out the host's own data and service traps, calls the entry hook for process attach and
// hands the module its services table. Then answers where an address lies and reads the module's
// memory for the records layer.
#include "host.h"

#include <algorithm>

#include "bytes.h"
#include "fault_text.h"
#include "host_layout.h"
#include "pe_format.h"

namespace bench {
namespace {

using namespace host_layout;
using pe::kPage;

// The bases the host loads a module at: the first unless the module prefers it, then the second.
constexpr std::uint32_t kPreferredAlternative = 0x10000000;
constexpr std::uint32_t kSecondAlternative = 0x20000000;

std::uint32_t section_protection(const Section& section) {
  std::uint32_t protection = 0;
  if (section.readable()) protection |= kRead;
  if (section.writable()) protection |= kWrite;
  if (section.executable()) protection |= kExec;
  return protection;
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
  const std::uint64_t end = std::uint64_t{base_} + image_->mapped_size();
  return address >= base_ && std::uint64_t{address} + size <= end;
}

std::uint32_t Host::preferred_address(std::uint32_t address) const {
  return in_image(address) ? image_->image_base() + (address - base_) : address;
}

std::string Host::describe_address(std::uint32_t address) const {
  if (!in_image(address)) return hex(address) + " (outside the module)";
  const Section* section = image_->section_at(address - base_);
  return hex(preferred_address(address)) + " (" + (section != nullptr ? section->name : "headers") + ")";
}

void Host::read_bytes(std::uint32_t address, std::span<std::uint8_t> out) const {
  try {
    emu_->read(address, out);
  } catch (const EmulatorError&) {
    throw HostError(image_->source_name() + ": the host cannot read " + std::to_string(out.size()) + " bytes at " +
                    describe_address(address) + ": nothing is mapped there");
  }
}

std::uint32_t Host::export_address(std::string_view name) const {
  const std::optional<std::uint32_t> rva = image_->export_rva(name);
  if (!rva) throw HostError(image_->source_name() + ": exports no '" + std::string(name) + "'");
  return base_ + *rva;
}

void Host::load_module(std::optional<std::uint32_t> chosen_base) {
  const std::string& name = image_->source_name();
  if (!image_->imports.empty()) {
    throw HostError(name + ": imports " + describe_imports(image_->imports) + "; a gauge module must import nothing");
  }
  // The image's reader refuses a larger size already; an image built otherwise is held to the same.
  if (image_->size_of_image() == 0 || image_->size_of_image() > PeImage::kMaxImageSize) {
    throw HostError(name + ": image size " + hex(image_->size_of_image()) + " is not loadable");
  }

  base_ = image_->image_base() == kPreferredAlternative ? kSecondAlternative : kPreferredAlternative;
  const std::uint32_t mapped_size = static_cast<std::uint32_t>(image_->mapped_size());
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
  const std::uint32_t delta = base_ - image_->image_base();
  for (std::uint32_t rva : image_->relocations) {
    emu_->write<std::uint32_t>(base_ + rva, emu_->read<std::uint32_t>(base_ + rva) + delta);
  }

  emu_->watch_writes(base_, base_ + mapped_size);
  emu_->map(kHostData, kHostDataSize, kRead | kWrite, "the host's data");
  services_table_ = kHostData;
  mouse_point_ = kHostData + kMousePointOffset;
  heap_next_ = kHostData + kHeapOffset;
  heap_end_ = kHostData + kHostDataSize;
  install_services();

  if (image_->entry_rva() != 0 && call_entry(kProcessAttach) == 0) {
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
                    hex(image_->image_base() + (image_end - base_)) + ": the host cannot " +
                    (linkage ? "read the module record there" : "store its services table there"));
  }
  emu_->write<std::uint32_t>(import_table_ + offsetof(gauge::ImportRecord, entries[0].address), services_table_);

  // The host draws from inside its own set-up of the gauge's tree: a value callback that runs
  // set-up again re-enters it. Watched from before any code runs, at the routine the header names.
  try {
    const std::uint32_t setup_routine = read<std::uint32_t>(gauge_header() + offsetof(gauge::GaugeHeader, setup));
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

}  // namespace bench
