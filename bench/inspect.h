// Everything a panel designer may want to know about a module, read from the file and from the
// module running in the bench: the PE summary, Linkage and ImportTable, the gauge header, every
// element with every field decoded, the set-up's service calls and the variables it prepares, the
// mouse-area list with its boxes in background pixels, the bitmaps and the version strings.
//
// `inspect_module` gathers it into one model of what inspect shows, an `Inspection` (inspect.cpp):
// every value as it is shown, addresses already as the module's file places them (at its preferred
// base, as a disassembler of the file shows them), names and sizes looked up, derived values worked
// out. The two writers only lay the model out, each in its form: `inspection_json` one JSON
// document (inspect_json.cpp), `print_inspection` text for people (inspect_text.cpp). Neither reads
// the module or works a value out, so what one shows the other shows too. Bytes from the module are
// escaped in both forms (text_escape.h).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cpu_model.h"
#include "element_kinds.h"
#include "finding.h"
#include "host.h"
#include "listing.h"
#include "pe_image.h"
#include "records.h"

namespace bench {

// The parts of an Inspection, each as shown. Addresses are the file's (see above); counts and sizes
// as the file or the records give them.
namespace shown {

using Point = std::pair<std::int32_t, std::int32_t>;  // x, y; or width, height

struct Section {
  std::string name;
  std::uint32_t address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t characteristics = 0;
  std::string flags;  // "rwx", each letter "-" when the section lacks it
};

struct Export {
  std::string name;
  std::uint32_t ordinal = 0;
  std::uint32_t address = 0;
  std::string forwarder;  // empty for none
};

struct Import {
  std::string dll;
  std::vector<std::string> functions;
};

struct File {
  std::string name;
  std::size_t size = 0;  // bytes
  std::uint16_t machine = 0;
  std::string machine_name;  // "i386" or "other"
  bool dll = false;
  std::uint32_t preferred_base = 0;
  std::optional<std::uint32_t> entry;  // none without an entry hook
  std::uint32_t size_of_image = 0;
  std::vector<Section> sections;
  std::string export_name;
  std::vector<Export> exports;
  std::vector<Import> imports;
  std::size_t relocations = 0;
  std::uint64_t resource_bytes = 0;
  std::uint32_t loaded_at = 0;  // the base the bench loaded the module at, as it is
};

// An extension beyond the Pentium's that the code uses.
struct InstructionSet {
  Extension extension = Extension::kNone;
  std::string id;  // its finding id, "cpu.sse2"
  std::string name;
  bool runs_of_bytes = false;  // counted in runs of bytes no processor runs, not in instructions
  std::uint64_t count = 0;
  std::uint64_t first_address = 0;
  std::string first_instruction;
  std::string needs;  // what runs it
};

// The processor and Windows the module ran on.
struct RunAs {
  std::string cpu;
  std::string windows;
  std::string description;
};

struct Linkage {
  std::uint32_t address = 0;
  std::uint32_t module_id = 0;
  std::uint32_t init = 0;
  std::uint32_t deinit = 0;
  std::array<std::uint32_t, 3> host_words{};
  std::array<std::uint32_t, 2> gauge_headers{};
};

struct ImportEntry {
  std::uint32_t id = 0;
  std::uint32_t address = 0;
};

struct ImportTable {
  std::uint32_t address = 0;
  // The services entry, its slot as the file has it; then the end entry.
  std::array<ImportEntry, 2> entries{};
};

struct GaugeHeader {
  std::uint32_t address = 0;
  std::uint32_t version = 0;
  std::uint32_t name_address = 0;
  std::optional<std::string> name;
  std::uint32_t element_root_slot = 0;
  std::uint32_t root_element = 0;
  // Routines 1 to 7: 2 is set-up, 7 tear-down.
  std::array<std::uint32_t, 7> routines{};
  std::uint32_t host_word_40 = 0;
  std::uint32_t size = 0;
  std::vector<std::uint32_t> host_words;  // 48 to 87
};

struct Variable {
  std::uint32_t address = 0;  // of the record
  std::uint32_t token = 0;
  std::uint32_t host_word_4 = 0;
  std::uint32_t host_word_8 = 0;
  double value = 0;
  double previous_value = 0;
};

// A value side of an element: its variable record, callback and, for a slider, scale.
struct ValueSide {
  Side side = Side::kMain;
  std::string name;  // side_name
  Variable variable;
  std::uint32_t callback = 0;
  std::optional<double> scale;
};

struct NextList {
  std::uint32_t address = 0;
  std::vector<std::uint32_t> entries;  // before its 0
};

struct StaticImage {
  std::uint32_t image_record = 0;  // the host's, as it is
  std::vector<std::uint32_t> host_words;
};

struct Needle {
  std::array<std::uint32_t, 3> words_92{};
  Point needle_point;
  std::uint32_t dial_points = 0;
  std::uint32_t dial_point_count = 0;
  std::uint32_t word_120 = 0;
  std::vector<gauge::DialPoint> dial_table;  // when it lies in the image
};

struct Slider {
  std::uint32_t word_100 = 0;
};

struct Frame {
  std::uint32_t bitmap = 0;
  bool present = false;  // the module carries the bitmap
};

struct FrameImage {
  std::uint32_t frame_step = 0;
  std::array<std::uint32_t, 4> words_96{};
  std::uint32_t frame_count = 0;
  std::array<std::uint32_t, 5> words_116{};
  std::vector<Frame> frames;  // up to kMaxFrames
};

struct Element {
  std::size_t index = 0;  // in drawing order
  std::uint32_t address = 0;
  std::uint32_t kind = 0;
  std::string kind_name;
  std::uint32_t bitmap = 0;
  std::optional<Point> bitmap_size;  // none when the module lacks the bitmap
  Point position;
  Point previous_position;
  Point offset;
  std::uint32_t gauge_header = 0;
  std::uint32_t previous_element = 0;
  std::optional<NextList> next_list;  // none for 0
  std::uint32_t failure_list = 0;
  std::uint32_t image_flags = 0;
  std::array<std::uint32_t, 2> words_52{};  // words 52 and 56
  std::vector<ValueSide> sides;             // in the kind's order, when the record was read
  // The kind's own fields, when the record was read.
  std::optional<StaticImage> static_image;
  std::optional<Needle> needle;
  std::optional<Slider> slider;
  std::optional<FrameImage> frame_image;

  const ValueSide* main_side() const;
};

struct ServiceCall {
  std::uint32_t position = 0;
  std::string name;
  std::vector<std::uint32_t> arguments;
};

// What set-up did.
struct Setup {
  std::optional<std::string> error;  // set-up faulted or failed
  std::vector<ServiceCall> calls;    // the first kListedEntries
  std::size_t calls_left_out = 0;    // the calls beyond them
  std::vector<Variable> prepared;    // the first kListedEntries
  std::size_t prepared_left_out = 0;
  std::optional<Point> background_size;  // from the host's image record
};

struct MouseRecord {
  std::size_t index = 0;
  std::uint32_t kind = 0;
  std::string kind_name;
  int depth = 0;
  std::array<std::int32_t, 4> box{};                // x, y, width, height as the record has them
  std::array<std::int64_t, 4> box_in_background{};  // the same box in background pixels
  bool placed = false;  // an area or group start, whose box stands somewhere on the background
  std::int32_t cursor = 0;
  std::uint32_t help_id = 0;
  std::uint32_t event_mask = 0;
  std::uint32_t event_id = 0;
  std::uint32_t handler = 0;
  std::uint32_t handler_data = 0;
};

// The list set-up registered.
struct MouseList {
  std::uint32_t address = 0;
  bool ended = false;
  std::vector<MouseRecord> records;
};

struct Bitmap {
  std::uint32_t id = 0;
  std::uint16_t language = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t bits_per_pixel = 0;
  std::uint32_t compression = 0;
  std::size_t palette_size = 0;
  std::uint32_t bytes = 0;
};

struct Translation {
  std::uint32_t language = 0;
  std::uint32_t code_page = 0;
};

struct Version {
  std::string file_version;  // "1.0.0.0"
  std::string product_version;
  std::uint32_t flags_mask = 0;
  std::uint32_t flags = 0;
  std::uint32_t os = 0;
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> string_tables;
  std::vector<Translation> translations;
};

}  // namespace shown

// What inspect shows of a module, in the order it shows it.
struct Inspection {
  shown::File file;
  std::vector<shown::InstructionSet> instruction_sets;  // beyond the Pentium's, in extension order
  shown::RunAs machine;
  shown::Linkage linkage;
  shown::ImportTable import_table;
  std::optional<shown::GaugeHeader> gauge;  // none when Linkage names no readable header
  std::vector<shown::Element> elements;     // in drawing order
  shown::Setup setup;
  std::optional<shown::MouseList> mouse;  // none when set-up registered no list
  std::vector<Finding> problems;          // what reading the records and the mouse list turned up
  std::vector<shown::Bitmap> bitmaps;
  std::optional<shown::Version> version;
};

// Throws LoadError for a file that is not a module, HostError when the bench cannot load it. A
// set-up that faults is described (`setup.error`), not thrown.
Inspection inspect_module(const std::filesystem::path& path, const Machine& machine = Machine::period());
// The same for a module already read; throws HostError when the bench cannot load it.
Inspection inspect_image(PeImage image, const Machine& machine = Machine::period());
// The same for a module freshly loaded into `host` (on an engine of the caller's, say).
Inspection inspect_host(Host& host);

nlohmann::ordered_json inspection_json(const Inspection& inspection);
void print_inspection(std::ostream& out, const Inspection& inspection);

}  // namespace bench
