// Gathering an Inspection: the module's file, records and set-up read through the host into the
// model of what inspect shows (inspect.h), every address turned into the file's and every value
// worked out here, once, for both writers.
#include "inspect.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "gauge_records.h"
#include "pe_format.h"

namespace bench {

// Returns the first side marked kMain, or null when the element has none.
const shown::ValueSide* shown::Element::main_side() const {
  for (const ValueSide& s : sides) {
    if (s.side == Side::kMain) return &s;
  }
  return nullptr;
}

namespace {

// Three characters in the order read, write, execute, e.g. "r-x" for readable executable code.
std::string section_flags(const Section& section) {
  return std::string(section.readable() ? "r" : "-") + (section.writable() ? "w" : "-") +
         (section.executable() ? "x" : "-");
}

std::string version_text(std::uint32_t ms, std::uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

// Copies a fixed-size array of words into a vector of the same length; word_array below keeps the
// fixed size instead.
template <std::size_t N>
std::vector<std::uint32_t> word_list(const std::uint32_t (&words)[N]) {
  return {std::begin(words), std::end(words)};
}

template <std::size_t N>
std::array<std::uint32_t, N> word_array(const std::uint32_t (&words)[N]) {
  std::array<std::uint32_t, N> out{};
  std::copy(std::begin(words), std::end(words), out.begin());
  return out;
}

// Reads the model's parts from a module loaded into `host`; every guest address through `at`.
class Gatherer {
 public:
  // Holds references only: the host, and the image it loaded, must outlive the gatherer.
  explicit Gatherer(Host& host) : host_(host), image_(host.image()) {}

  // The records are read before set-up runs, so linkage, header and elements show memory as
  // loading left it, before set-up's install-tree call writes image records into the elements; the
  // mouse list is read only after set-up, and its problems follow the records' problems.
  Inspection run() {
    Inspection out;
    out.file = file();
    out.instruction_sets = instruction_sets();
    const Machine machine = host_.emulator().machine();
    out.machine = {
        .cpu = std::string(machine.processor->id),
        .windows = std::string(machine.windows->id),
        .description = machine.describe(),
    };
    out.linkage = linkage();
    out.import_table = import_table();
    const GaugeRecords records = read_gauge_records(host_, host_.linkage());
    out.problems = records.problems;
    if (records.header) out.gauge = gauge_header(records);
    for (const ElementRecords& e : records.elements) out.elements.push_back(element(e));
    const std::uint32_t mouse_list = setup(records, out.setup);
    if (mouse_list != 0) {
      const MouseList mouse = read_mouse_list(host_, mouse_list);
      out.mouse = mouse_areas(mouse);
      out.problems.insert(out.problems.end(), mouse.problems.begin(), mouse.problems.end());
    }
    out.bitmaps = bitmaps();
    out.version = version();
    return out;
  }

 private:
  // Addresses inside the image map back to the preferred base and any other address is unchanged:
  // loaded at 0x10000000 with a preferred base of 0x00400000, 0x10001234 shows as 0x00401234.
  std::uint32_t at(std::uint32_t guest) const { return host_.preferred_address(guest); }

  // Every address here is the image base plus an RVA, so it matches the file; loaded_at alone
  // gives where the host placed the module.
  shown::File file() const {
    shown::File out{
        .name = image_.source_name(),
        .size = image_.file().size(),
        .machine = image_.machine(),
        .machine_name = image_.machine() == pe::kMachineI386 ? "i386" : "other",
        .dll = image_.is_dll(),
        .preferred_base = image_.image_base(),
        .entry = std::nullopt,
        .size_of_image = image_.size_of_image(),
        .sections = {},
        .export_name = image_.export_dll_name,
        .exports = {},
        .imports = {},
        .relocations = image_.relocations.size(),
        .resource_bytes = image_.resource_bytes(),
        .loaded_at = host_.base(),
    };
    // The entry stays empty when the entry RVA is 0, the same case in which the host calls no
    // entry hook.
    if (image_.entry_rva() != 0) out.entry = image_.image_base() + image_.entry_rva();
    for (const Section& s : image_.sections) {
      out.sections.push_back({
          .name = s.name,
          .address = image_.image_base() + s.virtual_address,
          .virtual_size = s.virtual_size,
          .raw_size = s.raw_size,
          .characteristics = s.characteristics,
          .flags = section_flags(s),
      });
    }
    for (const Export& e : image_.exports) {
      out.exports.push_back({
          .name = e.name,
          .ordinal = e.ordinal,
          .address = image_.image_base() + e.rva,
          .forwarder = e.forwarder,
      });
    }
    for (const Import& i : image_.imports) {
      out.imports.push_back({
          .dll = i.dll,
          .functions = i.functions,
      });
    }
    return out;
  }

  // One row for each extension use scan_code reports; runs_of_bytes is true only for
  // Extension::kInvalid.
  std::vector<shown::InstructionSet> instruction_sets() const {
    std::vector<shown::InstructionSet> out;
    for (const ExtensionUse& use : scan_code(image_)) {
      const ExtensionInfo& extension = extension_info(use.extension);
      out.push_back({
          .extension = use.extension,
          .id = std::string(extension.finding_id),
          .name = std::string(extension.name),
          .runs_of_bytes = use.extension == Extension::kInvalid,
          .count = use.count,
          .first_address = image_.image_base() + std::uint64_t{use.first_rva},
          .first_instruction = use.first_mnemonic,
          .needs = std::string(extension_needs(use.extension)),
      });
    }
    return out;
  }

  // Read from guest memory after relocation, so every pointer in the record goes through `at` to
  // get back to the file's addresses.
  shown::Linkage linkage() const {
    const auto l = host_.read<gauge::LinkageRecord>(host_.linkage());
    return {
        .address = at(host_.linkage()),
        .module_id = l.module_id,
        .init = at(l.init),
        .deinit = at(l.deinit),
        .host_words = word_array(l.host_words),
        .gauge_headers = {at(l.gauges[0]), at(l.gauges[1])},
    };
  }

  shown::ImportTable import_table() const {
    const auto t = host_.read<gauge::ImportRecord>(host_.import_table());
    // The services slot as the file has it: the host has written its table there.
    std::uint32_t services_slot_in_file = 0;
    try {
      // The file's bytes need no `at`: relocations were applied only in guest memory, so the file
      // still holds preferred-base values.
      const auto bytes = image_.bytes_at(host_.import_table() - host_.base() + 4, 4, "ImportTable");
      std::memcpy(&services_slot_in_file, bytes.data(), 4);
    } catch (const LoadError&) {
      // In zero-filled memory: 0.
    }
    return {
        .address = at(host_.import_table()),
        .entries = {{
            {.id = t.entries[0].id, .address = services_slot_in_file},
            {.id = t.entries[1].id, .address = at(t.entries[1].address)},
        }},
    };
  }

  // The routines are listed in header order, set-up second and teardown seventh, the same
  // numbering call_routine takes.
  shown::GaugeHeader gauge_header(const GaugeRecords& records) const {
    const gauge::GaugeHeader& h = *records.header;
    return {
        .address = at(records.header_address),
        .version = h.version,
        .name_address = at(h.name),
        .name = records.name,
        .element_root_slot = at(h.element_root),
        .root_element = at(records.root),
        .routines = {at(h.routine_1), at(h.setup), at(h.routine_3), at(h.routine_4), at(h.routine_5), at(h.routine_6),
                     at(h.teardown)},
        .host_word_40 = h.host_word_40,
        .size = h.size,
        .host_words = word_list(h.host_words),
    };
  }

  // Only the record's address is converted; the token, words and values are shown as read.
  shown::Variable variable(const gauge::HostVar& v, std::uint32_t address) const {
    return {
        .address = at(address),
        .token = v.token,
        .host_word_4 = v.host_word_4,
        .host_word_8 = v.host_word_8,
        .value = v.value,
        .previous_value = v.previous_value,
    };
  }

  // Empty when the module carries no bitmap with that id.
  std::optional<shown::Point> bitmap_size(std::uint32_t id) const {
    const Bitmap* bitmap = image_.bitmap(id);
    if (bitmap == nullptr) return std::nullopt;
    return shown::Point{bitmap->width, bitmap->height};
  }

  // The next list is left empty when the header's pointer is 0, and a side's scale is shown only
  // when that side's layout has one.
  shown::Element element(const ElementRecords& e) const {
    const gauge::ElementHeader& h = e.header;
    shown::Element out{
        .index = e.index,
        .address = at(e.address),
        .kind = h.kind,
        .kind_name = element_kind_name(h.kind),
        .bitmap = h.bitmap_id,
        .bitmap_size = bitmap_size(h.bitmap_id),
        .position = {h.x, h.y},
        .previous_position = {h.previous_x, h.previous_y},
        .offset = {h.offset_x, h.offset_y},
        .gauge_header = at(h.gauge_header),
        .previous_element = at(h.previous_element),
        .next_list = std::nullopt,
        .failure_list = at(h.failure_list),
        .image_flags = h.image_flags,
        .words_52 = {h.word_52, h.word_56},
        .sides = {},
        .static_image = std::nullopt,
        .needle = std::nullopt,
        .slider = std::nullopt,
        .frame_image = std::nullopt,
    };
    if (h.next_list != 0) {
      shown::NextList next{.address = at(h.next_list), .entries = {}};
      for (std::uint32_t entry : e.next) next.entries.push_back(at(entry));
      out.next_list = std::move(next);
    }
    for (const ValueSideRecord& s : e.sides) {
      out.sides.push_back({
          .side = s.side,
          .name = side_name(s.side),
          .variable = variable(s.record, s.var),
          .callback = at(s.callback),
          .scale = s.layout->scale ? std::optional<double>(s.scale) : std::nullopt,
      });
    }
    if (e.static_image) {
      out.static_image = shown::StaticImage{
          .image_record = e.static_image->image_record,
          .host_words = word_list(e.static_image->host_words),
      };
    }
    if (e.needle) {
      const gauge::Needle& n = *e.needle;
      out.needle = shown::Needle{
          .words_92 = word_array(n.words_92),
          .needle_point = {n.needle_x, n.needle_y},
          .dial_points = at(n.dial_points),
          .dial_point_count = n.dial_point_count,
          .word_120 = n.word_120,
          .dial_table = e.dial_points,
      };
    }
    if (e.slider) out.slider = shown::Slider{.word_100 = e.slider->word_100};
    if (e.frame_image) {
      const gauge::FrameImage& f = *e.frame_image;
      shown::FrameImage frames{
          .frame_step = f.frame_step,
          .words_96 = word_array(f.words_96),
          .frame_count = f.frame_count,
          .words_116 = word_array(f.words_116),
          .frames = {},
      };
      // Each frame's bitmap id is marked present according to whether the module carries that
      // bitmap.
      for (std::uint32_t bitmap : e.bitmaps) {
        frames.frames.push_back({.bitmap = bitmap, .present = image_.bitmap(bitmap) != nullptr});
      }
      out.frame_image = std::move(frames);
    }
    return out;
  }

  // Runs set-up and describes what it did into `out`; returns the mouse list it registered, or 0.
  std::uint32_t setup(const GaugeRecords& records, shown::Setup& out) {
    // A failed set-up is kept as text and gathering carries on with whatever service calls were
    // logged before it stopped.
    try {
      host_.setup();
    } catch (const std::exception& error) {
      out.error = error.what();
    }
    // The log is not cleared first, so it holds every call since the host's last clear_log,
    // including any made while the host was loading the module.
    const std::vector<ServiceCall>& calls = host_.service_calls();
    std::uint32_t mouse_list = 0;
    // Only variables lying wholly inside the image are read; those past kListedEntries are counted
    // but not listed.
    for (const std::uint32_t var : prepared_variables(calls)) {
      if (!host_.in_image(var, sizeof(gauge::HostVar))) continue;
      if (out.prepared.size() < kListedEntries) {
        out.prepared.push_back(variable(host_.read<gauge::HostVar>(var), var));
      } else {
        ++out.prepared_left_out;
      }
    }
    for (const ServiceCall& call : calls) {
      // When set-up registers more than one list, the last registration is the one whose list is
      // read.
      if (call.position == gauge::kServiceRegisterMouse) mouse_list = call.arguments[0];
    }
    // Listing stops at kListedEntries; since the log itself keeps only the first
    // budget::kServiceCalls calls, calls_left_out counts none beyond that.
    const std::size_t listed = std::min(calls.size(), kListedEntries);
    for (std::size_t i = 0; i < listed; ++i) {
      shown::ServiceCall call{.position = calls[i].position, .name = service_name(calls[i].position), .arguments = {}};
      for (std::uint32_t argument : calls[i].arguments) call.arguments.push_back(at(argument));
      out.calls.push_back(std::move(call));
    }
    out.calls_left_out = calls.size() - listed;
    // Known only when the root is a static image that set-up's install-tree call gave an image
    // record; its width and height are read back from that record.
    if (records.root != 0) {
      if (const std::optional<std::uint32_t> record = host_.image_record(records.root)) {
        out.background_size = shown::Point{host_.read<std::int32_t>(*record + offsetof(gauge::ImageRecord, width)),
                                           host_.read<std::int32_t>(*record + offsetof(gauge::ImageRecord, height))};
      }
    }
    return mouse_list;
  }

  // Only kArea and kGroupStart records count as placed; box_in_background pairs the reader's
  // background position with the record's own size.
  shown::MouseList mouse_areas(const MouseList& mouse) const {
    shown::MouseList out{.address = at(mouse.address), .ended = mouse.ended, .records = {}};
    for (const MouseRecord& r : mouse.records) {
      const gauge::MouseArea& m = r.record;
      out.records.push_back({
          .index = r.index,
          .kind = m.kind,
          .kind_name = mouse_kind_name(m.kind),
          .depth = r.depth,
          .box = {m.x, m.y, m.width, m.height},
          .box_in_background = {r.x, r.y, m.width, m.height},
          .placed = m.kind == gauge::kArea || m.kind == gauge::kGroupStart,
          .cursor = m.cursor,
          .help_id = m.help_id,
          .event_mask = m.event_mask,
          .event_id = m.event_id,
          .handler = at(m.handler),
          .handler_data = m.handler_data,
      });
    }
    return out;
  }

  std::vector<shown::Bitmap> bitmaps() const {
    std::vector<shown::Bitmap> out;
    for (const Bitmap& b : image_.bitmaps) {
      out.push_back({
          .id = b.id,
          .language = b.language,
          .width = b.width,
          .height = b.height,
          .bits_per_pixel = b.bits_per_pixel,
          .compression = b.compression,
          .palette_size = b.palette.size(),
          .bytes = b.data_size,
      });
    }
    return out;
  }

  std::optional<shown::Version> version() const {
    if (!image_.version) return std::nullopt;
    const VersionInfo& v = *image_.version;
    shown::Version out{
        .file_version = version_text(v.file_version_ms, v.file_version_ls),
        .product_version = version_text(v.product_version_ms, v.product_version_ls),
        .flags_mask = v.flags_mask,
        .flags = v.flags,
        .os = v.os,
        .type = v.type,
        .subtype = v.subtype,
        .string_tables = v.string_tables,
        .translations = {},
    };
    // Each translation word is split with the language in the low 16 bits and the code page in the
    // high 16: 0x04B00409 gives language 0x0409 and code page 0x04B0.
    for (std::uint32_t t : v.translations) out.translations.push_back({.language = t & 0xFFFF, .code_page = t >> 16});
    return out;
  }

  Host& host_;
  const PeImage& image_;
};

}  // namespace

// The host exists only for the gathering and is destroyed when the function returns.
Inspection inspect_module(const std::filesystem::path& path, const Machine& machine) {
  const std::unique_ptr<Host> host = Host::load(path, std::nullopt, machine);
  return Gatherer(*host).run();
}

Inspection inspect_image(PeImage image, const Machine& machine) {
  Host host(std::move(image), std::nullopt, machine);
  return Gatherer(host).run();
}

// Runs set-up on the caller's host, so its logs, store, image records and guest memory are left as
// set-up changed them.
Inspection inspect_host(Host& host) { return Gatherer(host).run(); }

}  // namespace bench
