// Modules made to fire the catalogue's checks, shared by the test files that list them by phase
// (catalogue_*_cases.cpp), validate_catalogue_test.cpp, which shows every id firing, and
// dial_turns_test.cpp: a module's bytes changed in memory (`Mutant`), short routines of x86 for it,
// and the records of the modules the cases change.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.h"
#include "gauge_records.h"
#include "guest_code.h"
#include "loader_edits.h"
#include "module_files.h"
#include "report_listing.h"
#include "validate.h"

namespace catalogue_cases {

using testing_support::le32;
using testing_support::listing;
using testing_support::ModuleBytes;

// A module's bytes and what the bench reads of it, to change in place. Addresses are given as the
// file places them (at the preferred base), as `inspect` shows them.
class Mutant {
 public:
  explicit Mutant(const std::filesystem::path& file)
      : name_(file.filename().string()), bytes_(testing_support::read_bytes(file)) {
    host_ = bench::Host::load(file);
    records_ = bench::read_gauge_records(*host_, host_->linkage());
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
  std::uint32_t image_end() const { return image().image_base() + image().size_of_image(); }
  std::uint32_t bitmap_data(std::uint32_t id) const { return image().image_base() + image().bitmap(id)->data_rva; }

  std::size_t offset(std::uint32_t address, std::uint32_t size) const {
    return image().file_offset(address - image().image_base(), size, "mutant");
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
      return image().image_base() + section.virtual_address + start;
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
      if (entry.type == bench::pe::kRelocationHighLow) {
        out.push_back({entry.file_offset, image().image_base() + entry.rva});
      }
    }
    return out;
  }
  // Points the relocation entry at file offset `entry` at `address`, in the same 4 KiB page.
  void move_relocation(std::size_t entry, std::uint32_t address) {
    testing_support::put(bytes_, entry,
                         bench::pe::relocation_entry(bench::pe::kRelocationHighLow, address - image().image_base()));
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

// x86 for a routine that calls host services with absolute addresses, for a module without
// relocations: `push` each argument (last first), `mov eax, [ImportTable + 4]` (the services table the
// host stored), `call [eax + 4 * position]`; then `ret 4` for a routine that takes the host word, else
// `ret`.
struct ServiceCall {
  std::uint32_t position;
  std::vector<std::uint32_t> arguments;
};
inline std::vector<std::uint8_t> routine_calling(std::uint32_t import_table, const std::vector<ServiceCall>& calls,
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

inline const std::vector<std::uint8_t> kReturnOne = {0xD9, 0xE8, 0xC2, 0x04, 0x00};  // fld1; ret 4

// `code` with one more instruction in front.
inline std::vector<std::uint8_t> with_one(const std::vector<std::uint8_t>& code,
                                          std::vector<std::uint8_t> instruction) {
  instruction.insert(instruction.end(), code.begin(), code.end());
  return instruction;
}

using MakeModule = std::function<bench::ValidationReport()>;

struct FiringCase {
  const char* id;
  MakeModule make;
};

inline void PrintTo(const FiringCase& c, std::ostream* os) { *os << c.id; }

inline std::filesystem::path sound() { return testing_support::fixture_file("fixture_flaw_sound.dll"); }
inline std::filesystem::path mag() { return testing_support::dist_file("tovel_orvik_mag.dll"); }
inline std::filesystem::path throttle() { return testing_support::dist_file("TOVEL_throttle.single_prop.gau"); }
inline std::filesystem::path fuel() { return testing_support::dist_file("tovel_orvik_fuel.dll"); }

inline MakeModule fixture(const char* file) {
  return [file] { return bench::validate_module(testing_support::fixture_file(file)); };
}

// A change to a fixture or module, validated under the file's own name.
inline MakeModule mutant(std::function<std::filesystem::path()> file, std::function<void(Mutant&)> change) {
  return [file, change] {
    Mutant m(file());
    change(m);
    return m.validate();
  };
}

// The fuel module with the loader edit named `edit` (loader_edits.h), its checksum as the edit leaves it.
inline MakeModule loader_mutant(const char* edit) {
  return mutant(fuel, [edit](Mutant& m) { testing_support::loader_edit(edit).apply(m.bytes()); });
}

// The entry point of a mutant set to `address`.
inline void set_entry(Mutant& m, std::uint32_t address) {
  testing_support::edit_optional_header(
      m.bytes(), [&](bench::pe::OptionalHeader32& header) { header.entry_rva = address - m.image().image_base(); });
}

// The data section (the third) of a mutant with the characteristic bits `set` set and `clear` cleared.
inline void data_section_characteristics(Mutant& m, std::uint32_t set, std::uint32_t clear) {
  testing_support::edit_section_header(m.bytes(), 2, [&](bench::pe::SectionHeader& section) {
    section.characteristics = (section.characteristics | set) & ~clear;
  });
}

inline constexpr std::uint32_t kNeedleElement = 1;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The records the cases change: the sound fixture's needle and a point of its dial table, the
// throttle's first lever and the magneto's key.
inline std::uint32_t needle(Mutant& m) { return m.element(kNeedleElement); }
inline std::uint32_t dial_point(Mutant& m, std::uint32_t i) {
  return m.get<std::uint32_t>(needle(m) + offsetof(gauge::Needle, dial_points)) + 24 * i;
}
inline std::uint32_t lever(Mutant& m) { return m.element(1); }
inline std::uint32_t key(Mutant& m) { return m.element(1); }
// The needle's value callback replaced by `code`.
inline void needle_callback(Mutant& m, const std::vector<std::uint8_t>& code) {
  m.put<std::uint32_t>(needle(m) + offsetof(gauge::Needle, callback), m.code(code));
}
// Set-up, or tear-down, replaced by a routine making `calls`.
inline void set_up_with(Mutant& m, const std::function<std::vector<ServiceCall>(Mutant&)>& calls) {
  m.strip_relocations();
  m.put<std::uint32_t>(m.header() + offsetof(gauge::GaugeHeader, setup),
                       m.code(routine_calling(m.import_table(), calls(m))));
}
inline void tear_down_with(Mutant& m, const std::vector<ServiceCall>& calls) {
  m.strip_relocations();
  m.put<std::uint32_t>(m.header() + offsetof(gauge::GaugeHeader, teardown),
                       m.code(routine_calling(m.import_table(), calls, false)));
}
// Set-up as the frame makes it, less or more: install the tree, register and activate the list.
inline ServiceCall install(Mutant& m) { return ServiceCall{gauge::kServiceInstallTree, {m.element(0), 0}}; }
inline ServiceCall register_list(std::uint32_t list, std::uint32_t header, std::uint32_t size) {
  return ServiceCall{gauge::kServiceRegisterMouse, {list, header, size}};
}
inline ServiceCall activate(Mutant& m, std::uint32_t list) {
  return ServiceCall{gauge::kServiceActivateMouse, {list, m.header()}};
}
inline constexpr std::uint32_t kSizeUnknown = 0;

// The cases of each phase, in the catalogue's order (catalogue_*_cases.cpp).
std::vector<FiringCase> file_firing_cases();                    // the file, its instruction sets and loader rules
std::vector<FiringCase> record_firing_cases();                  // the records
std::vector<FiringCase> life_firing_cases();                    // a life in the bench: calls, set-up, tear-down
std::vector<FiringCase> sweep_mouse_relocation_firing_cases();  // value sweeps, the mouse, relocations

}  // namespace catalogue_cases
