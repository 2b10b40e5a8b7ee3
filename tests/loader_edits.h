// The header edits of the fuel module that break the rules a Windows loader of 1998 depends on,
// each named, with exactly the loader.* ids validate reports for the module so edited: one table
// for the test that each edit breaks only its rules and for the catalogue's showing each id fire.
#pragma once

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pe_edits.h"
#include "pe_image.h"

namespace testing_support {

struct LoaderEdit {
  const char* name;
  void (*apply)(ModuleBytes&);
  std::set<std::string> ids;    // with the checksum cleared after the edit, unless kept
  bool keeps_checksum = false;  // the edit is checked against the linker's checksum, not a cleared one
};

inline void PrintTo(const LoaderEdit& edit, std::ostream* os) { *os << edit.name; }

inline const std::vector<LoaderEdit>& loader_edits() {
  using bench::pe::FileHeader;
  using bench::pe::OptionalHeader32;
  using bench::pe::SectionHeader;
  static const std::vector<LoaderEdit> edits = {
      {"unchanged", [](ModuleBytes&) {}, {}},
      {"checksum_wrong", [](ModuleBytes& b) { b.back() ^= 0x5a; }, {"loader.checksum"}, true},
      {"section_alignment_1",
       [](ModuleBytes& b) { edit_optional_header(b, [](OptionalHeader32& h) { h.section_alignment = 1; }); },
       {"loader.section-alignment", "loader.file-alignment", "loader.section-layout", "loader.size-of-image"}},
      {"section_alignment_0x200_addresses_differ",
       [](ModuleBytes& b) { edit_optional_header(b, [](OptionalHeader32& h) { h.section_alignment = 0x200; }); },
       {"loader.section-alignment", "loader.section-layout", "loader.size-of-image"}},
      {"file_alignment_0x80000000",
       [](ModuleBytes& b) { edit_optional_header(b, [](OptionalHeader32& h) { h.file_alignment = 0x80000000; }); },
       {"loader.file-alignment", "loader.section-file-alignment", "loader.size-of-headers"}},
      // The most the reader accepts, far beyond what the file places.
      {"size_of_image_64_mib",
       [](ModuleBytes& b) {
         edit_optional_header(b, [](OptionalHeader32& h) {
           h.size_of_image = static_cast<std::uint32_t>(bench::PeImage::kMaxImageSize);
         });
       },
       {"loader.size-of-image", "loader.claim-beyond-file"}},
      {"size_of_image_0x20000",
       [](ModuleBytes& b) { edit_optional_header(b, [](OptionalHeader32& h) { h.size_of_image = 0x20000; }); },
       {"loader.size-of-image"}},
      {"size_of_headers_unaligned",
       [](ModuleBytes& b) { edit_optional_header(b, [](OptionalHeader32& h) { h.size_of_headers = 0x300; }); },
       {"loader.size-of-headers"}},
      {"section_raw_size_unaligned",
       [](ModuleBytes& b) { edit_section_header(b, 0, [](SectionHeader& s) { s.raw_size -= 0x10; }); },
       {"loader.section-file-alignment"}},
      {"os_version_5_0",
       [](ModuleBytes& b) { edit_optional_header(b, [](OptionalHeader32& h) { h.major_os_version = 5; }); },
       {"loader.os-version"}},
      {"subsystem_version_4_10",
       [](ModuleBytes& b) { edit_optional_header(b, [](OptionalHeader32& h) { h.minor_subsystem_version = 10; }); },
       {"loader.subsystem-version"}},
      {"subsystem_version_5_0",
       [](ModuleBytes& b) { edit_optional_header(b, [](OptionalHeader32& h) { h.major_subsystem_version = 5; }); },
       {"loader.subsystem-version"}},
      {"entry_in_data",
       [](ModuleBytes& b) { edit_optional_header(b, [](OptionalHeader32& h) { h.entry_rva = 0x3000; }); },
       {"loader.entry-not-in-code"}},
      {"tls_directory_into_the_dos_header",
       [](ModuleBytes& b) { set_directory(b, bench::pe::kTlsDirectory, 0x10, 0x18); },
       {"loader.tls-directory"}},
      {"clr_header",
       [](ModuleBytes& b) { set_directory(b, bench::pe::kClrDirectory, 0x3000, 0x48); },
       {"loader.clr-header"}},
      {"load_configuration",
       [](ModuleBytes& b) { set_directory(b, bench::pe::kLoadConfigDirectory, 0x3000, 0x40); },
       {"loader.load-config"}},
      {"bound_imports",
       [](ModuleBytes& b) { set_directory(b, bench::pe::kBoundImportDirectory, 0x300, 0x20); },
       {"loader.bound-imports"}},
      {"not_an_executable_image",
       [](ModuleBytes& b) {
         edit_file_header(b, [](FileHeader& h) { h.characteristics &= ~bench::pe::kFileExecutableImage; });
       },
       {"loader.file-characteristics"}},
      {"relocations_stripped",
       [](ModuleBytes& b) {
         edit_file_header(b, [](FileHeader& h) { h.characteristics |= bench::pe::kFileRelocsStripped; });
       },
       {"loader.file-characteristics"}},
      {"system_file",
       [](ModuleBytes& b) { edit_file_header(b, [](FileHeader& h) { h.characteristics |= bench::pe::kFileSystem; }); },
       {"loader.file-characteristics"}},
  };
  return edits;
}

// The edit of the table named `name`; throws std::out_of_range for a name it lacks.
inline const LoaderEdit& loader_edit(std::string_view name) {
  for (const LoaderEdit& edit : loader_edits()) {
    if (edit.name == name) return edit;
  }
  throw std::out_of_range("no loader edit named " + std::string(name));
}

}  // namespace testing_support
