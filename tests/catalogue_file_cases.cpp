// The catalogue's checks of the file, its instruction sets and its loader rules, each on a module
// made to fire it.
#include "catalogue_cases.h"

namespace catalogue_cases {

// Builds the file-level part of the catalogue's firing cases. Each entry pairs a check's name with
// a callable that produces a module and returns what validating it reports. Most entries apply one
// edit to the sound or fuel module through mutant. Fixture entries use a prebuilt module, and
// loader_mutant entries apply a named header edit.
std::vector<FiringCase> file_firing_cases() {
  using gauge::ElementHeader;
  // Each cpu case wraps one instruction with with_one(kReturnOne, ...) so the needle's callback
  // still returns, which leaves that instruction as the only thing the check can fire on; cpu.sse2
  // uses a prebuilt fixture instead. module.export-extra and module.export-missing share one edit:
  // renaming the Linkage export to Linkagf removes the expected name and adds an unknown one at
  // the same time. The entry point xor eax, eax; ret 12 returns zero and pops the three 4-byte
  // stack arguments an entry point receives.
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
      {"cpu.3dnow", mutant(sound, [](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0x0F, 0x0E})); })},
      {"cpu.avx", mutant(sound, [](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0xC5, 0xF8, 0x77})); })},
      {"cpu.invalid-opcode",
       mutant(sound, [](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0x0F, 0x0D, 0xC0})); })},
      {"cpu.mmx", mutant(sound, [](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0x0F, 0x77})); })},
      {"cpu.other",
       mutant(sound, [](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0xF3, 0x0F, 0xB8, 0xC1})); })},
      {"cpu.p6", mutant(sound, [](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0x0F, 0x45, 0xC1})); })},
      {"cpu.sse", mutant(sound, [](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0x0F, 0x57, 0xC0})); })},
      {"cpu.sse2", fixture("fixture_flaw_sse2.dll")},
      {"cpu.sse3",
       mutant(sound, [](Mutant& m) { needle_callback(m, with_one(kReturnOne, {0xF2, 0x0F, 0x7C, 0xC1})); })},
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
                                              // The name the module carries for itself,
                                              // fixture_flaw_sound.dll, is overwritten with text
                                              // that is a single NUL character, so that name now
                                              // starts with its terminator.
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
                                     // Relocations are stripped first because an image without a
                                     // relocation table cannot be rebased, so the base written
                                     // next is the only place it can load.
                                     m.strip_relocations();
                                     // 0x00010000 is the 64 KiB mark; image_base in the 32-bit
                                     // optional header is the only field that changes.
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
  };
}

}  // namespace catalogue_cases
