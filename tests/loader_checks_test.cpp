// The header rules a Windows loader of 1998 depends on, each with its own id: a mutant of a sound
// module with one header edit breaks exactly the rules that edit breaks, and validate reports them.
#include <gtest/gtest.h>

#include <set>

#include "catalogue.h"
#include "module_files.h"
#include "mutant_support.h"
#include "pe_format.h"
#include "validate.h"

namespace GAUGE_UNITY_ID {

using namespace testing_support;

constexpr std::size_t kDirectories = sizeof(bench::pe::OptionalHeader32);

// The loader.* ids that validate reports for the file.
std::set<std::string> loader_ids(const ModuleBytes& bytes) {
  std::set<std::string> ids;
  const bench::ValidationReport report = bench::validate_image(bench::PeImage::parse(bytes, "tovel_orvik_fuel.dll"));
  for (const bench::Finding& f : report.findings) {
    if (f.id.starts_with("loader.")) ids.insert(f.id);
  }
  return ids;
}

struct LoaderCase {
  const char* name;
  void (*edit)(ModuleBytes&);
  std::set<std::string> ids;
  bool keeps_checksum = false;  // the edit is checked against the linker's checksum, not a cleared one
};

void PrintTo(const LoaderCase& c, std::ostream* os) { *os << c.name; }

class LoaderRules : public ::testing::TestWithParam<LoaderCase> {};

// The fuel module, edited, with its checksum cleared so that only the edit shows (unless kept).
ModuleBytes edited(void (*edit)(ModuleBytes&), bool keep_checksum = false) {
  ModuleBytes bytes = read_bytes(dist_file("tovel_orvik_fuel.dll"));
  edit(bytes);
  if (!keep_checksum) {
    put<std::uint32_t>(bytes, optional_header(bytes) + offsetof(bench::pe::OptionalHeader32, checksum), 0);
  }
  return bytes;
}

TEST_P(LoaderRules, EachEditBreaksItsRules) {
  EXPECT_EQ(loader_ids(edited(GetParam().edit, GetParam().keeps_checksum)), GetParam().ids);
}

template <class T>
void set_optional(ModuleBytes& bytes, std::size_t field, T value) {
  put<T>(bytes, optional_header(bytes) + field, value);
}

void set_directory(ModuleBytes& bytes, std::uint32_t index, std::uint32_t rva, std::uint32_t size) {
  put<std::uint32_t>(bytes, optional_header(bytes) + kDirectories + 8 * index, rva);
  put<std::uint32_t>(bytes, optional_header(bytes) + kDirectories + 8 * index + 4, size);
}

void set_characteristics(ModuleBytes& bytes, std::uint16_t clear, std::uint16_t set) {
  const std::size_t at = coff_header(bytes) + offsetof(bench::pe::FileHeader, characteristics);
  put<std::uint16_t>(bytes, at, static_cast<std::uint16_t>((get<std::uint16_t>(bytes, at) & ~clear) | set));
}

using O = bench::pe::OptionalHeader32;

INSTANTIATE_TEST_SUITE_P(
    Edits, LoaderRules,
    ::testing::Values(
        LoaderCase{"unchanged", [](ModuleBytes&) {}, {}},
        LoaderCase{"checksum_wrong", [](ModuleBytes& b) { b[b.size() - 1] ^= 0x5a; }, {"loader.checksum"}, true},
        LoaderCase{
            "section_alignment_1",
            [](ModuleBytes& b) { set_optional<std::uint32_t>(b, offsetof(O, section_alignment), 1); },
            {"loader.section-alignment", "loader.file-alignment", "loader.section-layout", "loader.size-of-image"}},
        LoaderCase{"section_alignment_0x200_addresses_differ",
                   [](ModuleBytes& b) { set_optional<std::uint32_t>(b, offsetof(O, section_alignment), 0x200); },
                   {"loader.section-alignment", "loader.section-layout", "loader.size-of-image"}},
        LoaderCase{"file_alignment_0x80000000",
                   [](ModuleBytes& b) { set_optional<std::uint32_t>(b, offsetof(O, file_alignment), 0x80000000); },
                   {"loader.file-alignment", "loader.section-file-alignment", "loader.size-of-headers"}},
        LoaderCase{"size_of_image_64_mib",
                   [](ModuleBytes& b) { set_optional<std::uint32_t>(b, offsetof(O, size_of_image), 64u << 20); },
                   {"loader.size-of-image", "loader.claim-beyond-file"}},
        LoaderCase{"size_of_headers_unaligned",
                   [](ModuleBytes& b) { set_optional<std::uint32_t>(b, offsetof(O, size_of_headers), 0x300); },
                   {"loader.size-of-headers"}},
        LoaderCase{"section_raw_size_unaligned",
                   [](ModuleBytes& b) {
                     const std::size_t at = section_header(b, 0) + offsetof(bench::pe::SectionHeader, raw_size);
                     put<std::uint32_t>(b, at, get<std::uint32_t>(b, at) - 0x10);
                   },
                   {"loader.section-file-alignment"}},
        LoaderCase{"os_version_5_0",
                   [](ModuleBytes& b) { set_optional<std::uint16_t>(b, offsetof(O, major_os_version), 5); },
                   {"loader.os-version"}},
        LoaderCase{"subsystem_version_4_10",
                   [](ModuleBytes& b) { set_optional<std::uint16_t>(b, offsetof(O, minor_subsystem_version), 10); },
                   {"loader.subsystem-version"}},
        LoaderCase{"entry_in_data",
                   [](ModuleBytes& b) { set_optional<std::uint32_t>(b, offsetof(O, entry_rva), 0x3000); },
                   {"loader.entry-not-in-code"}},
        LoaderCase{"tls_directory_into_the_dos_header",
                   [](ModuleBytes& b) { set_directory(b, 9, 0x10, 0x18); },
                   {"loader.tls-directory"}},
        LoaderCase{"clr_header", [](ModuleBytes& b) { set_directory(b, 14, 0x3000, 0x48); }, {"loader.clr-header"}},
        LoaderCase{
            "load_configuration", [](ModuleBytes& b) { set_directory(b, 10, 0x3000, 0x40); }, {"loader.load-config"}},
        LoaderCase{
            "bound_imports", [](ModuleBytes& b) { set_directory(b, 11, 0x300, 0x20); }, {"loader.bound-imports"}},
        LoaderCase{"not_an_executable_image",
                   [](ModuleBytes& b) { set_characteristics(b, 0x0002, 0); },
                   {"loader.file-characteristics"}},
        LoaderCase{"relocations_stripped",
                   [](ModuleBytes& b) { set_characteristics(b, 0, 0x0001); },
                   {"loader.file-characteristics"}},
        LoaderCase{
            "system_file", [](ModuleBytes& b) { set_characteristics(b, 0, 0x1000); }, {"loader.file-characteristics"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoaderRuleCatalogue, EveryRuleIsDeclaredOnceInTheFilePhase) {
  std::set<std::string> ids;
  for (const bench::CheckInfo& check : bench::catalogue()) {
    if (!check.id.starts_with("loader.")) continue;
    SCOPED_TRACE(std::string(check.id));
    EXPECT_EQ(check.phase, bench::Phase::kFile);
    EXPECT_TRUE(ids.insert(std::string(check.id)).second) << "declared twice";
  }
  EXPECT_EQ(ids, (std::set<std::string>{"loader.bound-imports", "loader.checksum", "loader.claim-beyond-file",
                                        "loader.clr-header", "loader.entry-not-in-code", "loader.file-alignment",
                                        "loader.file-characteristics", "loader.load-config", "loader.os-version",
                                        "loader.section-alignment", "loader.section-file-alignment",
                                        "loader.section-layout", "loader.size-of-headers", "loader.size-of-image",
                                        "loader.subsystem-version", "loader.tls-directory"}));
}

TEST(LoaderRuleChecksum, ZeroOrCorrectPassesAnythingElseIsReported) {
  ModuleBytes bytes = read_bytes(dist_file("tovel_orvik_fuel.dll"));
  EXPECT_EQ(loader_ids(bytes), std::set<std::string>{}) << "the linker's checksum is correct";
  bytes[bytes.size() - 1] ^= 0x5a;  // resource padding
  EXPECT_EQ(loader_ids(bytes), std::set<std::string>{"loader.checksum"});
}

TEST(LoaderRuleModules, OurModulesBreakNone) {
  for (const testing_support::Module& module : testing_support::kModules) {
    const char* file = module.file;
    SCOPED_TRACE(file);
    for (const bench::Finding& f : bench::validate_module(dist_file(file)).findings) {
      EXPECT_FALSE(f.id.starts_with("loader.")) << f.id << ": " << f.message;
    }
  }
}

// validate reports them, with the rule's severity: a module a loader of 1998 refuses is not clean.
TEST(LoaderRuleValidate, ReportsTheRulesAndCallsTheModuleNotClean) {
  const ModuleBytes bytes = edited([](ModuleBytes& b) {
    set_directory(b, 9, 0x10, 0x18);
    set_characteristics(b, 0x0002, 0x0001);
    set_optional<std::uint16_t>(b, offsetof(O, major_subsystem_version), 5);
  });
  const bench::ValidationReport report = bench::validate_image(bench::PeImage::parse(bytes, "tovel_orvik_fuel.dll"));
  EXPECT_FALSE(report.clean());
  EXPECT_EQ(report.exit_code(), 1);
  for (const char* id : {"loader.tls-directory", "loader.file-characteristics", "loader.subsystem-version"}) {
    EXPECT_TRUE(report.has(id)) << id;
  }
}

}  // namespace
