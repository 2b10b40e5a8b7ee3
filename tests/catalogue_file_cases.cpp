// The catalogue's checks of the file, its instruction sets and its loader rules, each on a module
// made to fire it.
#include "catalogue_cases.h"

namespace catalogue_cases {

std::vector<FiringCase> file_firing_cases() {
  using gauge::ElementHeader;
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
                                        const std::uint32_t entry = m.code({0x31, 0xC0, 0xC2, 0x0C, 0x00});
                                        testing_support::put<std::uint32_t>(
                                            m.bytes(), testing_support::optional_header(m.bytes()) + 16,
                                            entry - m.image().image_base);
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
       mutant(sound,
              [](Mutant& m) {
                const std::size_t data = testing_support::section_header(m.bytes(), 2);
                testing_support::put<std::uint32_t>(
                    m.bytes(), data + 36, testing_support::get<std::uint32_t>(m.bytes(), data + 36) | 0x20000000);
              })},
      // Without relocations it must load at its preferred base, which lies below every base a host uses.
      {"module.unloadable", mutant(sound,
                                   [](Mutant& m) {
                                     m.strip_relocations();
                                     testing_support::put<std::uint32_t>(
                                         m.bytes(), testing_support::optional_header(m.bytes()) + 28, 0x00010000);
                                   })},
      {"module.version-missing", fixture("fixture_flaw_sound.dll")},
      // ---- The loader's header rules (loader_checks_test.cpp checks each edit breaks only its rules) ----
      {"loader.bound-imports", mutant(fuel, [](Mutant& m) { loader_directory(m, 11, 0x300, 0x20); })},
      {"loader.checksum", mutant(fuel, [](Mutant& m) { m.bytes().back() ^= 0x5a; })},
      {"loader.claim-beyond-file", mutant(fuel, [](Mutant& m) { loader_optional<std::uint32_t>(m, 56, 64u << 20); })},
      {"loader.clr-header", mutant(fuel, [](Mutant& m) { loader_directory(m, 14, 0x3000, 0x48); })},
      {"loader.entry-not-in-code", mutant(fuel, [](Mutant& m) { loader_optional<std::uint32_t>(m, 16, 0x3000); })},
      {"loader.file-alignment", mutant(fuel, [](Mutant& m) { loader_optional<std::uint32_t>(m, 36, 0x80000000); })},
      {"loader.file-characteristics", mutant(fuel,
                                             [](Mutant& m) {
                                               const std::size_t at = testing_support::coff_header(m.bytes()) + 18;
                                               testing_support::put<std::uint16_t>(
                                                   m.bytes(), at,
                                                   testing_support::get<std::uint16_t>(m.bytes(), at) | 0x0001);
                                             })},
      {"loader.load-config", mutant(fuel, [](Mutant& m) { loader_directory(m, 10, 0x3000, 0x40); })},
      {"loader.os-version", mutant(fuel, [](Mutant& m) { loader_optional<std::uint16_t>(m, 40, 5); })},
      {"loader.section-alignment", mutant(fuel, [](Mutant& m) { loader_optional<std::uint32_t>(m, 32, 0x200); })},
      {"loader.section-file-alignment",
       mutant(fuel,
              [](Mutant& m) {
                const std::size_t at = testing_support::section_header(m.bytes(), 0) + 16;
                testing_support::put<std::uint32_t>(m.bytes(), at,
                                                    testing_support::get<std::uint32_t>(m.bytes(), at) - 0x10);
              })},
      {"loader.section-layout", mutant(fuel, [](Mutant& m) { loader_optional<std::uint32_t>(m, 32, 1); })},
      {"loader.size-of-headers", mutant(fuel, [](Mutant& m) { loader_optional<std::uint32_t>(m, 60, 0x300); })},
      {"loader.size-of-image", mutant(fuel, [](Mutant& m) { loader_optional<std::uint32_t>(m, 56, 0x20000); })},
      {"loader.subsystem-version", mutant(fuel, [](Mutant& m) { loader_optional<std::uint16_t>(m, 48, 5); })},
      {"loader.tls-directory", mutant(fuel, [](Mutant& m) { loader_directory(m, 9, 0x10, 0x18); })},
  };
}

}  // namespace catalogue_cases
