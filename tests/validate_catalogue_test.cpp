// The catalogue of validate's checks: every finding id is declared once with its severity, phase and
// reason, `validate --list-checks` prints exactly the catalogue, and every id of the catalogue is
// shown firing on a module made for it: a fixture, or a fixture or built module changed in memory
// (a record field, a routine replaced by a few bytes of code, a relocation taken away).
#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "cli_support.h"
#include "gauge_records.h"
#include "module_files.h"
#include "loader_edits.h"
#include "isolation.h"
#include "validate.h"

namespace GAUGE_UNITY_ID {

using testing_support::ModuleBytes;

std::string listing(const bench::ValidationReport& report) {
  std::string text = report.usable ? "" : "unusable: " + report.error + "\n";
  for (const bench::Finding& f : report.findings) {
    text += std::string(bench::severity_name(f.severity)) + " " + f.id + ": " + f.where + ": " + f.message + "\n";
  }
  return text.empty() ? "(no findings)" : text;
}

// A module's bytes and what the bench reads of it, to change in place. Addresses are given as the
// file places them (at the preferred base), as `inspect` shows them.
class Mutant {
 public:
  explicit Mutant(const std::filesystem::path& file)
      : name_(file.filename().string()), bytes_(testing_support::read_bytes(file)) {
    host_ = bench::Host::load(file);
    records_ = bench::read_gauge_records(*host_);
    host_->setup();
    for (const bench::ServiceCall& call : host_->service_calls()) {
      if (call.position == gauge::kServiceRegisterMouse) mouse_ = at(call.arguments[0]);
    }
  }

  const bench::PeImage& image() const { return host_->image(); }
  // The preferred address of a guest address of the loaded module.
  std::uint32_t at(std::uint32_t guest) const { return host_->preferred_address(guest); }
  std::uint32_t element(std::size_t index) const { return at(records_.elements.at(index).address); }
  std::uint32_t header() const { return at(records_.header_address); }
  std::uint32_t linkage() const { return at(host_->linkage()); }
  std::uint32_t import_table() const { return at(host_->import_table()); }
  std::uint32_t root_slot() const { return at(records_.root_slot); }
  std::uint32_t mouse_record(std::size_t index) const { return mouse_ + 44 * static_cast<std::uint32_t>(index); }
  std::uint32_t image_end() const { return image().image_base + image().size_of_image; }
  std::uint32_t bitmap_data(std::uint32_t id) const { return image().image_base + image().bitmap(id)->data_rva; }

  std::size_t offset(std::uint32_t address, std::uint32_t size) const {
    return image().file_offset(address - image().image_base, size, "mutant");
  }
  template <class T>
  void put(std::uint32_t address, T value) {
    testing_support::put(bytes_, offset(address, sizeof(T)), value);
  }
  template <class T>
  T get(std::uint32_t address) const {
    return testing_support::get<T>(bytes_, offset(address, sizeof(T)));
  }
  ModuleBytes& bytes() { return bytes_; }

  // Places code in the slack of the code section, after what the linker put there; returns its
  // address.
  std::uint32_t code(const std::vector<std::uint8_t>& instructions) {
    for (const bench::Section& section : image().sections) {
      if (!section.executable()) continue;
      const std::uint32_t start = section.virtual_size + slack_used_;
      if (start + instructions.size() > section.raw_size) throw std::runtime_error("mutant: no room for code");
      std::memcpy(bytes_.data() + section.raw_offset + start, instructions.data(), instructions.size());
      slack_used_ += static_cast<std::uint32_t>(instructions.size() + 15) / 16 * 16;
      return image().image_base + section.virtual_address + start;
    }
    throw std::runtime_error("mutant: no code section");
  }

  // Takes the base relocations away: the module then loads at its preferred base only, where the
  // addresses written here hold without a relocation.
  void strip_relocations() { testing_support::set_directory(bytes_, bench::pe::kBaseRelocationDirectory, 0, 0); }

  // Every HIGHLOW relocation entry, as (file offset of the entry, preferred address it fixes).
  std::vector<std::pair<std::size_t, std::uint32_t>> relocations() const {
    std::vector<std::pair<std::size_t, std::uint32_t>> out;
    for (const testing_support::RelocationEntry& entry : testing_support::relocation_entries(bytes_, image())) {
      if (entry.type == bench::pe::kRelocationHighLow) out.push_back({entry.file_offset, image().image_base + entry.rva});
    }
    return out;
  }
  // Points the relocation entry at file offset `entry` at `address`, in the same 4 KiB page.
  void move_relocation(std::size_t entry, std::uint32_t address) {
    testing_support::put(bytes_, entry, bench::pe::relocation_entry(bench::pe::kRelocationHighLow, address - image().image_base));
  }

  bench::ValidationReport validate(const std::string& name = {},
                                   const bench::Machine& machine = bench::Machine::period()) const {
    return bench::validate_image(bench::PeImage::parse(bytes_, name.empty() ? name_ : name), machine);
  }

 private:
  std::string name_;
  ModuleBytes bytes_;
  std::unique_ptr<bench::Host> host_;
  bench::GaugeRecords records_;
  std::uint32_t mouse_ = 0;
  std::uint32_t slack_used_ = 0;
};

std::vector<std::uint8_t> le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// x86 for a routine that calls host services with absolute addresses, for a module without
// relocations: `push` each argument (last first), `mov eax, [ImportTable + 4]` (the services table the
// host stored), `call [eax + 4 * position]`; then `ret 4` for a routine that takes the host word, else
// `ret`.
struct ServiceCall {
  std::uint32_t position;
  std::vector<std::uint32_t> arguments;
};
std::vector<std::uint8_t> routine_calling(std::uint32_t import_table, const std::vector<ServiceCall>& calls,
                                          bool takes_a_word = true) {
  std::vector<std::uint8_t> code;
  auto append = [&](std::vector<std::uint8_t> bytes) { code.insert(code.end(), bytes.begin(), bytes.end()); };
  for (const ServiceCall& call : calls) {
    for (auto argument = call.arguments.rbegin(); argument != call.arguments.rend(); ++argument) {
      append({0x68});  // push imm32
      append(le32(*argument));
    }
    append({0xA1});  // mov eax, [moffs32]
    append(le32(import_table + 4));
    append({0xFF, 0x90});  // call [eax + disp32]
    append(le32(4 * call.position));
  }
  if (takes_a_word) {
    append({0xC2, 0x04, 0x00});  // ret 4
  } else {
    append({0xC3});  // ret
  }
  return code;
}

const std::vector<std::uint8_t> kReturnOne = {0xD9, 0xE8, 0xC2, 0x04, 0x00};  // fld1; ret 4

// `code` with one more instruction in front.
std::vector<std::uint8_t> with_one(const std::vector<std::uint8_t>& code, std::vector<std::uint8_t> instruction) {
  instruction.insert(instruction.end(), code.begin(), code.end());
  return instruction;
}

using MakeModule = std::function<bench::ValidationReport()>;

struct FiringCase {
  const char* id;
  MakeModule make;
};

void PrintTo(const FiringCase& c, std::ostream* os) { *os << c.id; }

std::filesystem::path sound() { return testing_support::fixture_file("fixture_flaw_sound.dll"); }
std::filesystem::path mag() { return testing_support::dist_file("tovel_orvik_mag.dll"); }
std::filesystem::path throttle() { return testing_support::dist_file("TOVEL_throttle.single_prop.gau"); }
std::filesystem::path fuel() { return testing_support::dist_file("tovel_orvik_fuel.dll"); }

MakeModule fixture(const char* file) {
  return [file] { return bench::validate_module(testing_support::fixture_file(file)); };
}

// A change to a fixture or module, validated under the file's own name.
MakeModule mutant(std::function<std::filesystem::path()> file, std::function<void(Mutant&)> change) {
  return [file, change] {
    Mutant m(file());
    change(m);
    return m.validate();
  };
}

// The fuel module with the loader edit named `edit` (loader_edits.h), its checksum as the edit leaves it.
MakeModule loader_mutant(const char* edit) {
  return mutant(fuel, [edit](Mutant& m) { testing_support::loader_edit(edit).apply(m.bytes()); });
}

// The entry point of a mutant set to `address`.
void set_entry(Mutant& m, std::uint32_t address) {
  testing_support::edit_optional_header(
      m.bytes(), [&](bench::pe::OptionalHeader32& header) { header.entry_rva = address - m.image().image_base; });
}

// The data section (the third) of a mutant with the characteristic bits `set` set and `clear` cleared.
void data_section_characteristics(Mutant& m, std::uint32_t set, std::uint32_t clear) {
  testing_support::edit_section_header(m.bytes(), 2, [&](bench::pe::SectionHeader& section) {
    section.characteristics = (section.characteristics | set) & ~clear;
  });
}

constexpr std::uint32_t kNeedleElement = 1;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<FiringCase> firing_cases() {
  using gauge::ElementHeader;
  using gauge::FrameImage;
  using gauge::GaugeHeader;
  using gauge::MouseArea;
  using gauge::Needle;
  using gauge::Slider;
  auto needle = [](Mutant& m) { return m.element(kNeedleElement); };
  auto dial_point = [needle](Mutant& m, std::uint32_t i) {
    return m.get<std::uint32_t>(needle(m) + offsetof(Needle, dial_points)) + 24 * i;
  };
  // The throttle's first lever and the magneto's key.
  auto lever = [](Mutant& m) { return m.element(1); };
  auto key = [](Mutant& m) { return m.element(1); };
  auto needle_callback = [needle](Mutant& m, const std::vector<std::uint8_t>& code) {
    m.put<std::uint32_t>(needle(m) + offsetof(Needle, callback), m.code(code));
  };
  auto set_up_with = [](Mutant& m, std::function<std::vector<ServiceCall>(Mutant&)> calls) {
    m.strip_relocations();
    m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, setup),
                         m.code(routine_calling(m.import_table(), calls(m))));
  };
  auto tear_down_with = [](Mutant& m, std::vector<ServiceCall> calls) {
    m.strip_relocations();
    m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, teardown),
                         m.code(routine_calling(m.import_table(), calls, false)));
  };
  // Set-up as the frame makes it, less or more: install the tree, register and activate the list.
  auto install = [](Mutant& m) { return ServiceCall{gauge::kServiceInstallTree, {m.element(0), 0}}; };
  auto register_list = [](std::uint32_t list, std::uint32_t header, std::uint32_t size) {
    return ServiceCall{gauge::kServiceRegisterMouse, {list, header, size}};
  };
  auto activate = [](Mutant& m, std::uint32_t list) {
    return ServiceCall{gauge::kServiceActivateMouse, {list, m.header()}};
  };
  const std::uint32_t kSizeUnknown = 0;

  return {
      // ---- The file ----
      {"bitmap.index-beyond-palette",
       mutant(fuel,
              [](Mutant& m) {
                // The background's colour table cut to two entries.
                m.put<std::uint32_t>(
                    m.bitmap_data(m.get<std::uint32_t>(m.element(0) + offsetof(ElementHeader, bitmap_id))) + 32, 2);
              })},
      // ---- The instruction sets: one instruction of each extension in the needle's callback ----
      {"cpu.3dnow", mutant(sound, [=](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0x0F, 0x0E})); })},
      {"cpu.avx", mutant(sound, [=](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0xC5, 0xF8, 0x77})); })},
      {"cpu.invalid-opcode",
       mutant(sound, [=](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0x0F, 0x0D, 0xC0})); })},
      {"cpu.mmx", mutant(sound, [=](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0x0F, 0x77})); })},
      {"cpu.other",
       mutant(sound, [=](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0xF3, 0x0F, 0xB8, 0xC1})); })},
      {"cpu.p6", mutant(sound, [=](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0x0F, 0x45, 0xC1})); })},
      {"cpu.sse", mutant(sound, [=](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0x0F, 0x57, 0xC0})); })},
      {"cpu.sse2", fixture("fixture_flaw_sse2.dll")},
      {"cpu.sse3",
       mutant(sound, [=](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0xF2, 0x0F, 0x7C, 0xC1})); })},
      {"module.entry-refused", mutant(sound,
                                      [](Mutant& m) {
                                        // xor eax, eax; ret 12
                                        set_entry(m, m.code({0x31, 0xC0, 0xC2, 0x0C, 0x00}));
                                      })},
      {"module.export-extra",
       mutant(sound, [](Mutant& m) { testing_support::replace_text(m.bytes(), "Linkage", "Linkagf"); })},
      {"module.export-missing",
       mutant(sound, [](Mutant& m) { testing_support::replace_text(m.bytes(), "Linkage", "Linkagf"); })},
      {"module.export-name-mismatch", [] { return Mutant(sound()).validate("another_name.dll"); }},
      {"module.export-name-missing", mutant(sound,
                                            [](Mutant& m) {
                                              testing_support::replace_text(m.bytes(), "fixture_flaw_sound.dll",
                                                                            std::string(1, '\0'));
                                            })},
      {"module.imports", fixture("fixture_importing.dll")},
      {"module.no-relocations", mutant(sound, [](Mutant& m) { m.strip_relocations(); })},
      {"module.section-writable-executable",
       mutant(sound, [](Mutant& m) { data_section_characteristics(m, bench::pe::kSectionExecute, 0); })},
      // Without relocations it must load at its preferred base, which lies below every base a host uses.
      {"module.unloadable", mutant(sound,
                                   [](Mutant& m) {
                                     m.strip_relocations();
                                     testing_support::edit_optional_header(
                                         m.bytes(), [](bench::pe::OptionalHeader32& h) { h.image_base = 0x00010000; });
                                   })},
      {"module.version-missing", fixture("fixture_flaw_sound.dll")},
      // ---- The loader's header rules: the edits of loader_edits.h, each of which loader_checks_test.cpp
      // shows breaking only its rules ----
      {"loader.bound-imports", loader_mutant("bound_imports")},
      {"loader.checksum", loader_mutant("checksum_wrong")},
      {"loader.claim-beyond-file", loader_mutant("size_of_image_64_mib")},
      {"loader.clr-header", loader_mutant("clr_header")},
      {"loader.entry-not-in-code", loader_mutant("entry_in_data")},
      {"loader.file-alignment", loader_mutant("file_alignment_0x80000000")},
      {"loader.file-characteristics", loader_mutant("relocations_stripped")},
      {"loader.load-config", loader_mutant("load_configuration")},
      {"loader.os-version", loader_mutant("os_version_5_0")},
      {"loader.section-alignment", loader_mutant("section_alignment_0x200_addresses_differ")},
      {"loader.section-file-alignment", loader_mutant("section_raw_size_unaligned")},
      {"loader.section-layout", loader_mutant("section_alignment_1")},
      {"loader.size-of-headers", loader_mutant("size_of_headers_unaligned")},
      {"loader.size-of-image", loader_mutant("size_of_image_0x20000")},
      {"loader.subsystem-version", loader_mutant("subsystem_version_5_0")},
      {"loader.tls-directory", loader_mutant("tls_directory_into_the_dos_header")},
      // ---- The records ----
      {"element.bitmap-missing", fixture("fixture_flaw_bitmap_missing.dll")},
      {"element.bitmap-not-8-bit", mutant(sound,
                                          [](Mutant& m) {
                                            // 4 bits a pixel, 16 colours.
                                            m.put<std::uint16_t>(m.bitmap_data(1) + 14, 4);
                                            m.put<std::uint32_t>(m.bitmap_data(1) + 32, 16);
                                          })},
      {"element.cycle", mutant(sound,
                               [needle](Mutant& m) {
                                 m.strip_relocations();
                                 m.put<std::uint32_t>(
                                     needle(m) + offsetof(ElementHeader, next_list),
                                     m.get<std::uint32_t>(m.element(0) + offsetof(ElementHeader, next_list)));
                               })},
      {"element.failure-list-outside-image",
       mutant(sound,
              [needle](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(ElementHeader, failure_list), 0x100); })},
      {"element.gauge-header-mismatch", mutant(sound,
                                               [needle](Mutant& m) {
                                                 m.put<std::uint32_t>(needle(m) + offsetof(ElementHeader, gauge_header),
                                                                      m.header() + 4);
                                               })},
      {"element.image-flags",
       mutant(sound,
              [needle](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(ElementHeader, image_flags), 1); })},
      {"element.kind-unknown",
       mutant(sound, [needle](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(ElementHeader, kind), 2); })},
      // The background's next list moved onto the 0 that ends it.
      {"element.next-list-empty", mutant(sound,
                                         [](Mutant& m) {
                                           const std::uint32_t list = m.element(0) + offsetof(ElementHeader, next_list);
                                           m.put<std::uint32_t>(list, m.get<std::uint32_t>(list) + 4);
                                         })},
      {"element.next-list-outside-image",
       mutant(sound,
              [](Mutant& m) {
                m.put<std::uint32_t>(m.element(0) + offsetof(ElementHeader, next_list), m.image_end() + 0x10000);
              })},
      {"element.next-list-unterminated", fixture("fixture_flaw_next_list_unterminated.dll")},
      // The needle made a static image, whose bitmap, moved right, no longer fits on the background.
      {"element.outside-background",
       mutant(sound, [needle](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(ElementHeader, kind), 0); })},
      {"element.outside-image",
       mutant(sound,
              [](Mutant& m) { m.put<std::uint32_t>(m.root_slot(), static_cast<std::uint32_t>(bench::pe::align_up(m.image_end(), bench::pe::kPage) - 60)); })},
      {"element.root-not-at-origin",
       mutant(sound, [](Mutant& m) { m.put<std::int32_t>(m.element(0) + offsetof(ElementHeader, x), 1); })},
      {"element.root-not-static-image",
       mutant(sound, [needle](Mutant& m) { m.put<std::uint32_t>(m.root_slot(), needle(m)); })},
      // Words that each point four bytes further on: every word is an element whose next list is the
      // words from ten on, so the tree grows past any bound.
      {"element.too-many", mutant(fuel,
                                  [](Mutant& m) {
                                    m.strip_relocations();
                                    const bench::Bitmap* background = m.image().bitmap(
                                        m.get<std::uint32_t>(m.element(0) + offsetof(ElementHeader, bitmap_id)));
                                    const std::uint32_t words = m.image().image_base + background->data_rva + 1024;
                                    for (std::uint32_t i = 0; i < 1300; ++i)
                                      m.put<std::uint32_t>(words + 4 * i, words + 4 * i);
                                    m.put<std::uint32_t>(m.root_slot(), words);
                                  })},
      {"frame.count-zero",
       mutant(mag, [key](Mutant& m) { m.put<std::uint32_t>(key(m) + offsetof(FrameImage, frame_count), 0); })},
      // Frames from the background on: frame 0 the background, frame 1 the key.
      {"frame.size-mismatch", mutant(mag,
                                     [key](Mutant& m) {
                                       m.put<std::uint32_t>(key(m) + offsetof(ElementHeader, bitmap_id), 200);
                                       m.put<std::uint32_t>(key(m) + offsetof(FrameImage, frame_step), 100);
                                       m.put<std::uint32_t>(key(m) + offsetof(FrameImage, frame_count), 2);
                                     })},
      {"frame.step-zero",
       mutant(mag, [key](Mutant& m) { m.put<std::uint32_t>(key(m) + offsetof(FrameImage, frame_step), 0); })},
      {"gauge.header-outside-image", mutant(sound,
                                            [](Mutant& m) {
                                              m.put<std::uint32_t>(m.linkage() + offsetof(gauge::LinkageRecord, gauges),
                                                                   m.image_end() + 0x10000);
                                            })},
      {"gauge.name-missing", mutant(sound,
                                    [](Mutant& m) {
                                      m.strip_relocations();
                                      m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, name), 0);
                                    })},
      // The name moved onto 300 bytes of 'A' written over the background's pixels.
      {"gauge.name-unterminated",
       mutant(fuel,
              [](Mutant& m) {
                const std::uint32_t text =
                    m.bitmap_data(m.get<std::uint32_t>(m.element(0) + offsetof(ElementHeader, bitmap_id))) + 2048;
                for (std::uint32_t i = 0; i < 300; ++i) m.put<char>(text + i, 'A');
                m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, name), text);
              })},
      {"gauge.root-missing", mutant(sound,
                                    [](Mutant& m) {
                                      m.strip_relocations();
                                      m.put<std::uint32_t>(m.root_slot(), 0);
                                    })},
      {"gauge.root-slot-missing", mutant(sound,
                                         [](Mutant& m) {
                                           m.strip_relocations();
                                           m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, element_root), 0);
                                         })},
      {"gauge.root-slot-outside-image", mutant(sound,
                                               [](Mutant& m) {
                                                 m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, element_root),
                                                                      m.image_end() + 0x10000);
                                               })},
      {"gauge.size-zero",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, size), 0); })},
      {"gauge.version",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, version), 600); })},
      {"import-table.id", mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.import_table(), 5); })},
      {"import-table.unterminated", mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.import_table() + 8, 1); })},
      // Linkage's list and the 64 words after it all name the gauge header.
      {"linkage.gauge-list-unterminated", mutant(sound,
                                                 [](Mutant& m) {
                                                   m.strip_relocations();
                                                   const std::uint32_t list =
                                                       m.linkage() + offsetof(gauge::LinkageRecord, gauges);
                                                   for (std::uint32_t i = 0; i < 65; ++i) {
                                                     m.put<std::uint32_t>(list + 4 * i, m.header());
                                                   }
                                                 })},
      {"linkage.module-id", mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.linkage(), 0x14); })},
      {"linkage.no-gauge", mutant(sound,
                                  [](Mutant& m) {
                                    m.strip_relocations();
                                    m.put<std::uint32_t>(m.linkage() + offsetof(gauge::LinkageRecord, gauges), 0);
                                  })},
      // The list's second entry names the header again; ImportTable's words follow it.
      {"linkage.several-gauges", mutant(sound,
                                        [](Mutant& m) {
                                          m.strip_relocations();
                                          m.put<std::uint32_t>(m.linkage() + offsetof(gauge::LinkageRecord, gauges) + 4,
                                                               m.header());
                                        })},
      // Linkage's export moved to the last bytes of the image, where its record does not fit.
      {"module.export-outside-image",
       mutant(sound,
              [](Mutant& m) {
                const std::uint32_t rva = m.linkage() - m.image().image_base;
                const auto last = static_cast<std::uint32_t>(m.image().mapped_size() - 8);
                // The export address table, as the export directory places it.
                const auto directory = testing_support::get<bench::pe::DataDirectory>(
                    m.bytes(), testing_support::data_directory(m.bytes(), bench::pe::kExportDirectory));
                const auto exports = testing_support::get<bench::pe::ExportDirectory>(
                    m.bytes(), m.offset(m.image().image_base + directory.rva, sizeof(bench::pe::ExportDirectory)));
                const std::uint32_t count = exports.function_count;
                const std::uint32_t table_rva = exports.functions_rva;
                const std::size_t table = m.offset(m.image().image_base + table_rva, 4 * count);
                for (std::uint32_t i = 0; i < count; ++i) {
                  if (testing_support::get<std::uint32_t>(m.bytes(), table + 4 * i) == rva) {
                    testing_support::put<std::uint32_t>(m.bytes(), table + 4 * i, last);
                  }
                }
              })},
      {"needle.dial-point-at-pivot", mutant(sound,
                                            [dial_point](Mutant& m) {
                                              m.put<std::int32_t>(dial_point(m, 0), 1);
                                              m.put<std::int32_t>(dial_point(m, 0) + 4, 1);
                                            })},
      {"needle.dial-point-outside-background",
       mutant(sound, [dial_point](Mutant& m) { m.put<std::int32_t>(dial_point(m, 2), 1000); })},
      // The last point turned to the upper left: the needle turns clockwise, then back.
      {"needle.dial-points-half-turn-apart", mutant(sound,
                                                  [dial_point](Mutant& m) {
                                                    m.put<std::int32_t>(dial_point(m, 2), 0);
                                                    m.put<std::int32_t>(dial_point(m, 2) + 4, 0);
                                                  })},
      {"needle.dial-table-missing",
       mutant(sound, [needle](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(Needle, dial_point_count), 0); })},
      {"needle.dial-table-not-increasing", fixture("fixture_flaw_dial_table_unordered.dll")},
      {"needle.dial-table-outside-image",
       mutant(sound,
              [needle](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(Needle, dial_point_count), 5000); })},
      {"needle.dial-table-too-short",
       mutant(sound, [needle](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(Needle, dial_point_count), 1); })},
      {"needle.dial-value-not-finite",
       mutant(sound, [dial_point](Mutant& m) { m.put<double>(dial_point(m, 1) + 8, kNaN); })},
      {"needle.pivot-outside-bitmap",
       mutant(sound,
              [needle](Mutant& m) { m.put<std::int32_t>(needle(m) + offsetof(ElementHeader, offset_x), 1000); })},
      {"needle.point-outside-bitmap",
       mutant(sound, [needle](Mutant& m) { m.put<std::int32_t>(needle(m) + offsetof(Needle, needle_x), 1000); })},
      {"record.function-missing", mutant(sound,
                                         [](Mutant& m) {
                                           m.strip_relocations();
                                           m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, routine_1), 0);
                                         })},
      {"callback.missing", mutant(sound,
                                  [needle](Mutant& m) {
                                    m.strip_relocations();
                                    m.put<std::uint32_t>(needle(m) + offsetof(Needle, callback), 0);
                                  })},
      {"record.host-field-set",
       mutant(sound, [needle](Mutant& m) { m.put<std::int32_t>(needle(m) + offsetof(ElementHeader, previous_x), 5); })},
      // The data section made read-only.
      {"record.read-only", mutant(sound, [](Mutant& m) { data_section_characteristics(m, 0, bench::pe::kSectionWrite); })},
      {"slider.callback-missing", mutant(throttle,
                                         [lever](Mutant& m) {
                                           m.strip_relocations();
                                           m.put<std::uint32_t>(lever(m) + offsetof(Slider, y_callback), 0);
                                         })},
      {"slider.scale-not-finite",
       mutant(throttle, [lever](Mutant& m) { m.put<double>(lever(m) + offsetof(Slider, y_scale), kNaN); })},
      // ---- A life in the bench ----
      {"call.callee-saved-clobbered", fixture("fixture_flaw_clobbers_ebx.dll")},
      // The emulator dies on this module's code: validated once in a process of its own to learn
      // where, then here with those calls failing instead of being made.
      {"call.emulator-failed",
       [] {
         const std::filesystem::path file = testing_support::fixture_file("fixture_emulator_abort.dll");
         bench::rehearse([&file] { bench::validate_module(file); });
         return bench::validate_module(file);
       }},
      {"call.endless", fixture("fixture_endless.dll")},
      {"call.exception", mutant(sound, [needle_callback](Mutant& m) { needle_callback(m, {0xCC}); })},  // int3
      {"call.fault", mutant(sound,
                            [needle_callback](Mutant& m) {
                              needle_callback(m, {0x0F, 0x0B});
                            })},
      {"call.fpu-control-changed", fixture("fixture_flaw_fpu_control_changed.dll")},
      // The callback writes kind 7 into its own element (mov eax, [esp + 4]; mov dword [eax - 60], 7;
      // fld1; ret 4): the host cannot ask it again.
      {"call.host-error", mutant(sound,
                                 [needle_callback](Mutant& m) {
                                   needle_callback(m, {0x8B, 0x44, 0x24, 0x04, 0xC7, 0x40, 0xC4, 0x07, 0x00, 0x00, 0x00,
                                                       0xD9, 0xE8, 0xC2, 0x04, 0x00});
                                 })},
      {"call.instruction-unsupported", fixture("fixture_flaw_sse2.dll")},
      {"call.memory-fault", fixture("fixture_read.dll")},
      {"call.service-refused", fixture("fixture_flaw_next_list_unterminated.dll")},
      {"call.stack-unbalanced", fixture("fixture_unpopped.dll")},
      // The callback pointing into the data section.
      {"call.target-not-code",
       mutant(sound,
              [needle](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(Needle, callback), m.element(0)); })},
      {"call.write-to-read-only", fixture("fixture_code_write.dll")},
      {"call.direction-flag-set", fixture("fixture_direction_flag.dll")},
      {"call.privileged-instruction", fixture("fixture_cli.dll")},
      {"call.too-many-events", fixture("fixture_event_storm.dll")},
      {"call.too-many-mouse-lists", fixture("fixture_mouse_storm.dll")},
      {"call.too-many-service-calls", fixture("fixture_service_storm.dll")},
      {"call.variable-read-only", fixture("fixture_read_only_var.dll")},
      {"call.writes-callers-stack", fixture("fixture_caller_stack.dll")},
      {"call.writes-into-records", fixture("fixture_flaw_writes_dial_table.dll")},
      {"call.x87-exception", fixture("fixture_unmasked_divide.dll")},
      // fstp st(0) on the empty stack the callback starts with.
      {"call.x87-stack-fault",
       mutant(sound, [=](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0xDD, 0xD8})); })},
      {"call.x87-stack-unbalanced", fixture("fixture_flaw_x87_unbalanced.dll")},
      // On a Pentium III: push 0x9F80; ldmxcsr [esp] (flush-to-zero); mulps xmm0, xmm0; fld1;
      // fmul st(0), st(0); pop eax; ret 4.
      {"call.x87-unmodelled",
       [=] {
         Mutant m(sound());
         needle_callback(m, {0x68, 0x80, 0x9F, 0x00, 0x00, 0x0F, 0xAE, 0x14, 0x24, 0x0F, 0x59, 0xC0, 0xD9, 0xE8, 0xD8,
                             0xC8, 0x58, 0xC2, 0x04, 0x00});
         return m.validate({}, bench::Machine::named("pentium3", "98se"));
       }},
      {"callback.reenters-host", fixture("fixture_reenter_tree.dll")},
      {"callback.no-value", mutant(sound,
                                   [needle_callback](Mutant& m) {
                                     needle_callback(m, {0xC2, 0x04, 0x00});
                                   })},
      {"setup.mouse-header-mismatch", mutant(sound,
                                             [=](Mutant& m) {
                                               set_up_with(m, [=](Mutant& m) {
                                                 return std::vector<ServiceCall>{
                                                     install(m),
                                                     register_list(m.mouse_record(0), m.header() + 4, kSizeUnknown),
                                                     activate(m, m.mouse_record(0))};
                                               });
                                             })},
      {"setup.mouse-not-registered",
       mutant(sound,
              [=](Mutant& m) { set_up_with(m, [=](Mutant& m) { return std::vector<ServiceCall>{install(m)}; }); })},
      {"setup.mouse-size-address", mutant(sound,
                                          [=](Mutant& m) {
                                            set_up_with(m, [=](Mutant& m) {
                                              return std::vector<ServiceCall>{
                                                  install(m), register_list(m.mouse_record(0), m.header(), 4),
                                                  activate(m, m.mouse_record(0))};
                                            });
                                          })},
      {"setup.order", mutant(sound,
                             [=](Mutant& m) {
                               set_up_with(m, [=](Mutant& m) {
                                 return std::vector<ServiceCall>{{gauge::kServiceTree1, {m.element(0)}}, install(m)};
                               });
                             })},
      {"setup.sends-events",
       mutant(sound,
              [=](Mutant& m) {
                set_up_with(m, [=](Mutant& m) {
                  return std::vector<ServiceCall>{install(m), {gauge::kServiceSendEvent, {0x10001, 0}}};
                });
              })},
      {"setup.tree-not-installed",
       mutant(sound, [=](Mutant& m) { set_up_with(m, [](Mutant&) { return std::vector<ServiceCall>{}; }); })},
      {"teardown.mouse-not-unregistered", mutant(sound,
                                                 [=](Mutant& m) {
                                                   tear_down_with(m, {{gauge::kServiceReleaseTree, {m.element(0)}}});
                                                 })},
      {"teardown.order", mutant(sound,
                                [=](Mutant& m) {
                                  tear_down_with(m,
                                                 {{gauge::kServiceReleaseTree, {m.element(0)}},
                                                  {gauge::kServiceUnregisterMouse, {m.mouse_record(0), m.header()}}});
                                })},
      {"teardown.tree-not-released",
       mutant(sound,
              [=](Mutant& m) {
                tear_down_with(m, {{gauge::kServiceUnregisterMouse, {m.mouse_record(0), m.header()}}});
              })},
      {"variable.outside-image",
       mutant(sound,
              [=](Mutant& m) {
                set_up_with(m, [=](Mutant& m) {
                  return std::vector<ServiceCall>{install(m), {gauge::kServicePrepareVariable, {0x100}}};
                });
              })},
      // Set-up prepares the needle's own variable record, its token made 0.
      {"variable.token-zero", mutant(sound,
                                     [=](Mutant& m) {
                                       m.put<std::uint32_t>(needle(m) + offsetof(Needle, var), 0);
                                       set_up_with(m, [=](Mutant& m) {
                                         return std::vector<ServiceCall>{
                                             install(m),
                                             {gauge::kServicePrepareVariable,
                                              {static_cast<std::uint32_t>(needle(m) + offsetof(Needle, var))}}};
                                       });
                                     })},
      // ---- Value sweeps ----
      {"callback.value-not-finite", fixture("fixture_flaw_returns_nan.dll")},
      // fld1; fchs; ret 4: -1, which picks no frame.
      {"frame.value-outside-frames", mutant(mag,
                                            [key](Mutant& m) {
                                              m.put<std::uint32_t>(key(m) + offsetof(FrameImage, callback),
                                                                   m.code({0xD9, 0xE8, 0xD9, 0xE0, 0xC2, 0x04, 0x00}));
                                            })},
      {"needle.value-outside-dial-table", fixture("fixture_flaw_value_outside_table.dll")},
      {"slider.travel-outside-background",
       mutant(throttle, [lever](Mutant& m) { m.put<double>(lever(m) + offsetof(Slider, y_scale), -1e6); })},
      {"slider.value-constant", mutant(throttle,
                                       [lever](Mutant& m) {
                                         m.put<std::uint32_t>(lever(m) + offsetof(Slider, y_callback),
                                                              m.code(kReturnOne));
                                       })},
      // ---- The mouse ----
      {"mouse.area-empty",
       mutant(sound, [](Mutant& m) { m.put<std::int32_t>(m.mouse_record(1) + offsetof(MouseArea, width), 0); })},
      {"mouse.area-handler-missing", mutant(sound,
                                            [](Mutant& m) {
                                              m.strip_relocations();
                                              m.put<std::uint32_t>(m.mouse_record(1) + offsetof(MouseArea, handler), 0);
                                            })},
      {"mouse.area-outside-background",
       mutant(sound, [](Mutant& m) { m.put<std::int32_t>(m.mouse_record(1) + offsetof(MouseArea, x), 1000); })},
      {"mouse.area-outside-group",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.mouse_record(0), gauge::kArea); })},
      // The group end made a second area over the first.
      {"mouse.areas-overlap", mutant(sound,
                                     [](Mutant& m) {
                                       m.put<std::uint32_t>(m.mouse_record(2), gauge::kArea);
                                       m.put<std::int32_t>(m.mouse_record(2) + offsetof(MouseArea, width), 2);
                                       m.put<std::int32_t>(m.mouse_record(2) + offsetof(MouseArea, height), 2);
                                     })},
      {"mouse.first-not-group",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.mouse_record(0), gauge::kArea); })},
      {"mouse.group-end-unmatched",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.mouse_record(0), gauge::kGroupEnd); })},
      {"mouse.group-unclosed", fixture("fixture_flaw_mouse_group_unclosed.dll")},
      // mov eax, 1; ret 8
      {"mouse.handler-result", mutant(sound,
                                      [](Mutant& m) {
                                        m.put<std::uint32_t>(m.mouse_record(1) + offsetof(MouseArea, handler),
                                                             m.code({0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x08, 0x00}));
                                      })},
      {"mouse.kind-unknown", mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.mouse_record(1), 9); })},
      {"mouse.list-missing",
       mutant(
           sound,
           [=](Mutant& m) {
             set_up_with(m, [=](Mutant& m) {
               return std::vector<ServiceCall>{install(m), register_list(0, m.header(), kSizeUnknown), activate(m, 0)};
             });
           })},
      {"mouse.list-unterminated", fixture("fixture_flaw_mouse_list_unterminated.dll")},
      // Group start, group end, a second group start.
      {"mouse.several-outer-groups", mutant(sound,
                                            [](Mutant& m) {
                                              m.put<std::uint32_t>(m.mouse_record(1), gauge::kGroupEnd);
                                              m.put<std::uint32_t>(m.mouse_record(2), gauge::kGroupStart);
                                            })},
      // ---- Relocations ----
      {"relocation.pointer-not-moved", mutant(sound,
                                              [needle](Mutant& m) {
                                                const std::uint32_t field = needle(m) + offsetof(Needle, callback);
                                                for (const auto& [entry, fixes] : m.relocations()) {
                                                  if (fixes == field)
                                                    testing_support::put<std::uint16_t>(m.bytes(), entry, 0);
                                                }
                                              })},
      // A second relocation on set-up's gauge-header operand: moved twice, it registers the list with a
      // header that lies elsewhere at each base.
      {"relocation.setup-differs",
       mutant(sound,
              [](Mutant& m) {
                const std::uint32_t setup = m.get<std::uint32_t>(m.header() + offsetof(GaugeHeader, setup));
                std::optional<std::uint32_t> operand;
                for (const auto& [entry, fixes] : m.relocations()) {
                  if (fixes >= setup && fixes < setup + 0x70 && m.get<std::uint32_t>(fixes) == m.header()) {
                    operand = fixes;
                  }
                }
                ASSERT_TRUE(operand.has_value());
                for (const auto& [entry, fixes] : m.relocations()) {
                  if (fixes / bench::pe::kPage == *operand / bench::pe::kPage && (fixes < setup || fixes >= setup + 0x70)) {
                    m.move_relocation(entry, *operand);
                    return;
                  }
                }
                FAIL() << "no second relocation in set-up's page";
              })},
      // An entry hook that refuses to attach at 0x50000000 (mov eax, [esp + 4]; cmp eax, 0x50000000;
      // setne al; movzx eax, al; ret 12), where the relocation check loads it.
      {"relocation.unloadable", mutant(sound,
                                       [](Mutant& m) {
                                         std::vector<std::uint8_t> hook = {0x8B, 0x44, 0x24, 0x04, 0x3D};
                                         for (std::uint8_t b : le32(0x50000000)) hook.push_back(b);
                                         for (std::uint8_t b : {0x0F, 0x95, 0xC0, 0x0F, 0xB6, 0xC0, 0xC2, 0x0C, 0x00})
                                           hook.push_back(b);
                                         set_entry(m, m.code(hook));
                                       })},
      // A relocation moved two bytes into the needle's word 120: the word changes by other than the move.
      {"relocation.value-differs", mutant(sound,
                                          [needle](Mutant& m) {
                                            const std::uint32_t word = needle(m) + offsetof(Needle, word_120);
                                            for (const auto& [entry, fixes] : m.relocations()) {
                                              if (fixes / bench::pe::kPage == word / bench::pe::kPage &&
                                                  fixes == needle(m) + offsetof(Needle, callback)) {
                                                m.move_relocation(entry, word + 2);
                                              }
                                            }
                                          })},
  };
}

class EveryCheckFires : public ::testing::TestWithParam<FiringCase> {};

TEST_P(EveryCheckFires, OnAModuleMadeForIt) {
  const FiringCase& c = GetParam();
  const bench::CheckInfo& check = bench::check_info(c.id);
  const bench::ValidationReport report = c.make();
  ASSERT_TRUE(report.usable) << report.error;
  bool found = false;
  for (const bench::Finding& f : report.findings) {
    if (f.id != c.id) continue;
    found = true;
    EXPECT_EQ(f.severity, check.severity) << f.where;
    EXPECT_FALSE(f.where.empty());
    EXPECT_FALSE(f.message.empty());
  }
  EXPECT_TRUE(found) << listing(report);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryCheckFires, ::testing::ValuesIn(firing_cases()), [](const auto& info) {
  std::string name = info.param.id;
  for (char& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  return name;
});

// Dial points seen from the needle's pivot (1, 1) of the sound fixture, whose table (0, 1), (2, 0),
// (3, 1) turns clockwise twice: which tables the needle would turn through the wrong way.
struct DialTurnCase {
  const char* name;
  std::array<std::array<std::int32_t, 2>, 3> points;
  const char* where;  // of the finding, or nullptr for none
  const char* against = nullptr;  // the message's turn against the table's way, where it names one
};

void PrintTo(const DialTurnCase& c, std::ostream* out) { *out << c.name; }

class DialTurns : public ::testing::TestWithParam<DialTurnCase> {};

TEST_P(DialTurns, WarnsWhereNeighboursAreHalfATurnOrMoreApart) {
  const DialTurnCase& c = GetParam();
  Mutant m(sound());
  const std::uint32_t table = m.get<std::uint32_t>(m.element(kNeedleElement) + offsetof(gauge::Needle, dial_points));
  for (std::uint32_t i = 0; i < c.points.size(); ++i) {
    m.put<std::int32_t>(table + 24 * i, c.points[i][0]);
    m.put<std::int32_t>(table + 24 * i + 4, c.points[i][1]);
  }
  std::vector<std::string> wheres;
  std::string message;
  for (const bench::Finding& f : m.validate().findings) {
    if (f.id == "needle.dial-points-half-turn-apart") {
      wheres.push_back(f.where);
      message = f.message;
    }
  }
  if (c.against != nullptr) {
    EXPECT_NE(message.find(c.against), std::string::npos) << message;
  }
  if (c.where == nullptr) {
    EXPECT_TRUE(wheres.empty()) << wheres.front();
  } else {
    ASSERT_EQ(wheres.size(), 1u);
    EXPECT_TRUE(wheres[0].ends_with(c.where)) << wheres[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Needle, DialTurns,
    ::testing::Values(DialTurnCase{"clockwise_throughout", {{{0, 1}, {2, 0}, {3, 1}}}, nullptr},
                      DialTurnCase{"counter_clockwise_throughout", {{{3, 1}, {2, 0}, {0, 1}}}, nullptr},
                      DialTurnCase{"opposite_neighbours", {{{0, 1}, {2, 0}, {0, 2}}}, "dial points 1 and 2"},
                      DialTurnCase{"back_the_other_way", {{{0, 1}, {2, 0}, {0, 0}}}, "dial table",
                                   "clockwise from point 0 to 1 (135.0 degrees) but counter-clockwise from point 1 "
                                   "to 2 (90.0 degrees)"},
                      // Opposite, but not neighbours: the turns between are each under half a turn.
                      DialTurnCase{"opposite_ends_through_the_middle", {{{0, 1}, {1, 0}, {2, 1}}}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Catalogue, EveryIdIsDeclaredOnceWithAReasonAndShownFiring) {
  std::set<std::string> declared;
  for (const bench::CheckInfo& check : bench::catalogue()) {
    SCOPED_TRACE(std::string(check.id));
    EXPECT_TRUE(declared.insert(std::string(check.id)).second) << "declared twice";
    // A panel's ids fire on panel.cfg fixtures, shown in panel_check_test.cpp.
    if (check.phase == bench::Phase::kPanel) declared.erase(std::string(check.id));
    EXPECT_FALSE(check.reason.empty());
    EXPECT_NE(check.id.find('.'), std::string_view::npos);
  }
  std::set<std::string> fired;
  for (const FiringCase& c : firing_cases()) EXPECT_TRUE(fired.insert(c.id).second) << c.id << " has two cases";
  EXPECT_EQ(fired, declared);
  EXPECT_THROW(bench::check_info("no.such-check"), std::logic_error);
}

TEST(Catalogue, ListChecksPrintsEveryIdOnceWithSeverityAndReason) {
  const testing_support::ProgramRun json = testing_support::run_gaugebench({"validate", "--list-checks", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  std::map<std::string, std::string> listed;
  for (const nlohmann::json& check : doc["checks"]) {
    EXPECT_TRUE(listed.emplace(check["id"], check["severity"]).second) << check["id"];
    EXPECT_FALSE(check["reason"].get<std::string>().empty());
  }
  ASSERT_EQ(listed.size(), bench::catalogue().size());
  for (const bench::CheckInfo& check : bench::catalogue()) {
    EXPECT_EQ(listed[std::string(check.id)], bench::severity_name(check.severity)) << check.id;
  }
  const testing_support::ProgramRun text = testing_support::run_gaugebench({"validate", "--list-checks"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("call.callee-saved-clobbered fail life: "), std::string::npos) << text.out;
}

}  // namespace
