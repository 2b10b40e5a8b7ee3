// Validation of modules against the rules of their format: our modules pass clean, and every faulty
// fixture is flagged for its own reason, by finding id, naming the record or the call.
#include <gtest/gtest.h>

#include <set>

#include "cli_support.h"
#include "module_files.h"
#include "pe_edits.h"
#include "preview.h"
#include "report_listing.h"
#include "validate/report.h"

namespace GAUGE_UNITY_ID {

using bench::Severity;
using bench::ValidationReport;
using testing_support::dist_file;
using testing_support::fixture_file;
using testing_support::listing;
using testing_support::read_bytes;

// The ids of the findings that fail or warn.
std::set<std::string> problem_ids(const ValidationReport& report) {
  // A set, so an id reported at several places counts once, and notes are dropped, so a fixture's
  // expected ids name only what fails or warns; module.version-missing, a note, never has to be
  // listed.
  std::set<std::string> ids;
  for (const bench::Finding& f : report.findings) {
    if (f.severity != Severity::kNote) ids.insert(f.id);
  }
  return ids;
}

// Returns the first finding with this id in report order, or nullptr when none has it; the pointer
// stays valid only while the report it came from is alive.
const bench::Finding* find(const ValidationReport& report, const std::string& id) {
  for (const bench::Finding& f : report.findings) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// One instance per entry in testing_support::kModules, each validated from its file in the dist
// folder.
class ValidateOurModules : public ::testing::TestWithParam<testing_support::Module> {};

TEST_P(ValidateOurModules, PassWithoutAnyFinding) {
  // No machine is named here, unlike the fixture cases below, so each module is validated on
  // whatever machine validate_module picks by default.
  const ValidationReport report = bench::validate_module(dist_file(GetParam().file));
  EXPECT_TRUE(report.usable) << report.error;
  // Stricter than clean(): not even a note may appear, while the dist-folder test below lets notes
  // through.
  EXPECT_TRUE(report.findings.empty()) << listing(report);
  // An empty report exits 0; a fail or warn makes 1 and an unusable module 2, as the later tests
  // show.
  EXPECT_EQ(report.exit_code(), 0);
}

// module_test_name turns each module into the instance's name, so a failure names the gauge.
INSTANTIATE_TEST_SUITE_P(Modules, ValidateOurModules, ::testing::ValuesIn(testing_support::kModules),
                         testing_support::module_test_name);

// Whatever lands in the dist folder is held to the same standard, named instance or not.
TEST(ValidateDist, EveryModuleInTheDistFolderPassesClean) {
  const std::vector<std::filesystem::path> modules = bench::module_files(GAUGE_DIST_DIR);
  // Without this an empty or wrongly set folder would run the loop zero times and pass.
  ASSERT_FALSE(modules.empty());
  for (const std::filesystem::path& module : modules) {
    // Names the file in any failure below, since one test covers every module.
    SCOPED_TRACE(module.filename().string());
    const ValidationReport report = bench::validate_module(module);
    // clean() allows notes, so a module without a version resource still passes here.
    EXPECT_TRUE(report.clean()) << listing(report);
  }
}

// One faulty fixture and what validate must say about it. ids is compared as a whole set, so an
// extra warning fails the case as surely as a missing one. id need not be in ids:
// data_in_the_code_noted checks cpu.invalid-opcode, a note, while its ids hold only
// module.imports. cpu and windows go to Machine::named; a case changes them only to play a
// different machine.
struct FixtureCase {
  const char* name;
  const char* file;
  std::set<std::string> ids;  // exactly the ids that fail or warn
  const char* id;             // the finding whose place and message are checked
  const char* where;          // a fragment of its place
  const char* message;        // a fragment of its message
  const char* cpu = "pentium";  // the machine validate plays
  const char* windows = "95";
};

// Lets gtest print a failing parameter as its name rather than as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class ValidateFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ValidateFixtures, AreFlaggedForTheirOwnReason) {
  const FixtureCase& c = GetParam();
  // The same fixture can give different findings on different machines, so the machine is part of
  // each case.
  const ValidationReport report =
      bench::validate_module(fixture_file(c.file), bench::Machine::named(c.cpu, c.windows));
  // An unusable report has no findings to compare, and the checks below would fail with nothing to
  // explain why.
  ASSERT_TRUE(report.usable) << report.error;
  EXPECT_EQ(problem_ids(report), c.ids) << listing(report);
  // Only the first finding with this id is checked for place and message; others with the same id
  // are not looked at.
  const bench::Finding* finding = find(report, c.id);
  ASSERT_NE(finding, nullptr) << listing(report);
  // Fragments, not whole strings, so addresses after "0x" and other varying text do not have to be
  // spelt out.
  EXPECT_NE(finding->where.find(c.where), std::string::npos) << finding->where;
  EXPECT_NE(finding->message.find(c.message), std::string::npos) << finding->message;
  // Every case has at least one fail or warn and a usable module, which makes exit code 1.
  EXPECT_EQ(report.exit_code(), 1);
}

// The place shared by every finding raised while calling element 1's value callback; it ends at
// "0x" so the address that follows is left unmatched.
const char* const kCallback = "value callback of element 1 (needle at 0x";

INSTANTIATE_TEST_SUITE_P(Fixtures, ValidateFixtures,
                         ::testing::Values(FixtureCase{"dial_table_not_increasing",
                                                       "fixture_flaw_dial_table_unordered.dll",
                                                       {"needle.dial-table-not-increasing"},
                                                       "needle.dial-table-not-increasing",
                                                       "element 1 (needle at 0x",
                                                       "value 0.5 is not greater than 1 of dial point 1"},
                                           FixtureCase{"mouse_list_unterminated",
                                                       "fixture_flaw_mouse_list_unterminated.dll",
                                                       {"mouse.list-unterminated"},
                                                       "mouse.list-unterminated",
                                                       "record 3",
                                                       "the outermost group closed at record 2"},
                                           FixtureCase{"mouse_group_unclosed",
                                                       "fixture_flaw_mouse_group_unclosed.dll",
                                                       {"mouse.group-unclosed"},
                                                       "mouse.group-unclosed",
                                                       "record 2",
                                                       "1 group(s) still open"},
                                           // The host cannot install a tree it cannot walk, so set-up fails too.
                                           FixtureCase{"next_list_unterminated",
                                                       "fixture_flaw_next_list_unterminated.dll",
                                                       {"element.next-list-unterminated", "call.service-refused"},
                                                       "element.next-list-unterminated",
                                                       "element 0 (static image at 0x",
                                                       "entry 1 is 0xcccccccc"},
                                           FixtureCase{"callback_clobbers_ebx",
                                                       "fixture_flaw_clobbers_ebx.dll",
                                                       {"call.callee-saved-clobbered"},
                                                       "call.callee-saved-clobbered",
                                                       kCallback,
                                                       "EBX held 0xeb0c0de1 before the call and 0x5a5a5a5a"},
                                           FixtureCase{"handler_clobbers_esi",
                                                       "fixture_flaw_handler_clobbers_esi.dll",
                                                       {"call.callee-saved-clobbered"},
                                                       "call.callee-saved-clobbered",
                                                       "mouse handler of area record 1",
                                                       "ESI held 0xe510c0de"},
                                           FixtureCase{"x87_stack_unbalanced",
                                                       "fixture_flaw_x87_unbalanced.dll",
                                                       {"call.x87-stack-unbalanced"},
                                                       "call.x87-stack-unbalanced",
                                                       kCallback,
                                                       "left 2 value(s) on the x87 stack"},
                                           FixtureCase{"fpu_control_word_changed",
                                                       "fixture_flaw_fpu_control_changed.dll",
                                                       {"call.fpu-control-changed"},
                                                       "call.fpu-control-changed",
                                                       kCallback,
                                                       "was 0x27f before the call and 0x37f after it"},
                                           FixtureCase{"mxcsr_changed",
                                                       "fixture_flaw_mxcsr_changed.dll",
                                                       {"call.fpu-control-changed"},
                                                       "call.fpu-control-changed",
                                                       kCallback,
                                                       "MXCSR control bits were 0x1f80 before the call and 0x7f80",
                                                       "pentium3",
                                                       "98se"},
                                           // The sound gauge compiled for SSE2 math, as the modules once were:
                                           // found in the code, and stopped where it runs.
                                           FixtureCase{"sse2_on_a_pentium",
                                                       "fixture_flaw_sse2.dll",
                                                       {"cpu.sse", "cpu.sse2", "call.instruction-unsupported"},
                                                       "call.instruction-unsupported",
                                                       kCallback,
                                                       "the module ran movsd, an SSE2 instruction, which needs a "
                                                       "Pentium 4 or Athlon 64, and Windows 98 SE or later (the host "
                                                       "runs as a Pentium under Windows 95), at 0x"},
                                           FixtureCase{"sse2_found_in_the_code",
                                                       "fixture_flaw_sse2.dll",
                                                       {"cpu.sse", "cpu.sse2", "call.instruction-unsupported"},
                                                       "cpu.sse2",
                                                       "section .text",
                                                       "SSE2 instructions, the first movsd at 0x"},
                                           FixtureCase{"sse_needs_windows_98_se",
                                                       "fixture_flaw_sse2.dll",
                                                       {"cpu.sse", "cpu.sse2", "call.instruction-unsupported"},
                                                       "cpu.sse",
                                                       "section .text",
                                                       "validate runs the module as a Pentium 4 under Windows 98",
                                                       "pentium4",
                                                       "98"},
                                           // SSE2 taken only where CPUID reports it: a Pentium says it
                                           // has none; a Pentium 4 says it has, though Windows 95 does
                                           // not let it run.
                                           FixtureCase{"sse2_chosen_by_cpuid_not_taken_on_a_pentium",
                                                       "fixture_flaw_cpuid_sse2.dll",
                                                       {"cpu.sse2"},
                                                       "cpu.sse2",
                                                       "section .text",
                                                       "2 SSE2 instructions, the first movsd at 0x"},
                                           FixtureCase{"sse2_chosen_by_cpuid_taken_on_a_pentium4",
                                                       "fixture_flaw_cpuid_sse2.dll",
                                                       {"cpu.sse2", "call.instruction-unsupported"},
                                                       "call.instruction-unsupported",
                                                       kCallback,
                                                       "the module ran movsd, an SSE2 instruction",
                                                       "pentium4",
                                                       "95"},
                                           // SSE2 behind AMD's prefetch: both are found in the code, and
                                           // the call stops at the first.
                                           FixtureCase{"sse2_behind_prefetches_found_in_the_code",
                                                       "fixture_flaw_hidden_sse2.dll",
                                                       {"cpu.3dnow", "cpu.sse2", "call.instruction-unsupported"},
                                                       "cpu.sse2",
                                                       "section .text",
                                                       "2 SSE2 instructions, the first movsd at 0x"},
                                           FixtureCase{"sse2_behind_prefetches_stopped_where_it_runs",
                                                       "fixture_flaw_hidden_sse2.dll",
                                                       {"cpu.3dnow", "cpu.sse2", "call.instruction-unsupported"},
                                                       "call.instruction-unsupported",
                                                       kCallback,
                                                       "the module ran prefetch, a 3DNow! instruction"},
                                           FixtureCase{"bitmap_missing",
                                                       "fixture_flaw_bitmap_missing.dll",
                                                       {"element.bitmap-missing"},
                                                       "element.bitmap-missing",
                                                       "element 1 (needle at 0x",
                                                       "bitmap 99 is not among"},
                                           FixtureCase{"value_not_a_number",
                                                       "fixture_flaw_returns_nan.dll",
                                                       {"callback.value-not-finite"},
                                                       "callback.value-not-finite",
                                                       kCallback,
                                                       "returned nan"},
                                           // Passed through unheld, an infinite input comes back infinite.
                                           FixtureCase{"value_outside_dial_table",
                                                       "fixture_flaw_value_outside_table.dll",
                                                       {"needle.value-outside-dial-table", "callback.value-not-finite"},
                                                       "needle.value-outside-dial-table",
                                                       kCallback,
                                                       "outside the dial table's 0 to 1"},
                                           FixtureCase{"write_into_read_only_data",
                                                       "fixture_flaw_rodata_write.dll",
                                                       {"call.write-to-read-only"},
                                                       "call.write-to-read-only",
                                                       kCallback,
                                                       "(.roconst)"},
                                           FixtureCase{"write_into_dial_table",
                                                       "fixture_flaw_writes_dial_table.dll",
                                                       {"call.writes-into-records"},
                                                       "call.writes-into-records",
                                                       kCallback,
                                                       "offset 32 into the dial table of element 1"},
                                           // The first faulty fixtures put a dial point on the pivot as well.
                                           FixtureCase{"unmapped_read",
                                                       "fixture_read.dll",
                                                       {"call.memory-fault", "needle.dial-point-at-pivot"},
                                                       "call.memory-fault",
                                                       kCallback,
                                                       "address 0x0 (outside the module)"},
                                           FixtureCase{"endless_loop",
                                                       "fixture_endless.dll",
                                                       {"call.endless", "needle.dial-point-at-pivot"},
                                                       "call.endless",
                                                       kCallback,
                                                       "did not return within 1000000 instructions"},
                                           FixtureCase{"unpopped_argument",
                                                       "fixture_unpopped.dll",
                                                       {"call.stack-unbalanced", "needle.dial-point-at-pivot"},
                                                       "call.stack-unbalanced",
                                                       kCallback,
                                                       "popped 0 bytes of arguments, expected 4"},
                                           FixtureCase{"write_into_code",
                                                       "fixture_code_write.dll",
                                                       {"call.write-to-read-only", "needle.dial-point-at-pivot"},
                                                       "call.write-to-read-only",
                                                       kCallback,
                                                       "(.text)"},
                                           // Linked with the default layout, whose code section holds
                                           // the constructor lists: data, noted, never run.
                                           FixtureCase{"data_in_the_code_noted",
                                                       "fixture_importing.dll",
                                                       {"module.imports"},
                                                       "cpu.invalid-opcode",
                                                       "section .text",
                                                       "runs of bytes that decode to no instruction, the first at 0x"},
                                           FixtureCase{"imports_a_dll",
                                                       "fixture_importing.dll",
                                                       {"module.imports"},
                                                       "module.imports",
                                                       "import directory",
                                                       "imports KERNEL32.dll!GetTickCount"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateFixtures, TheSoundFixtureTheFlawsDepartFromIsClean) {
  // The fixture the flawed ones differ from; if it were not clean, the flaw fixtures' findings
  // could come from what they share with it rather than from their own change.
  const ValidationReport report = bench::validate_module(fixture_file("fixture_flaw_sound.dll"));
  // clean() is true even though a note is present, which is what lets this pass.
  EXPECT_TRUE(report.clean()) << listing(report);
  // It carries no version resource, which is only worth a note.
  EXPECT_EQ(problem_ids(report), std::set<std::string>{});
  // has() matches any severity, so it finds the note that problem_ids leaves out.
  EXPECT_TRUE(report.has("module.version-missing"));
  EXPECT_EQ(report.exit_code(), 0);
}

// Run knowingly on a machine that has SSE2, the old way is sound.
TEST(ValidateFixtures, SseCodeIsSoundOnAMachineThatRunsIt) {
  const ValidationReport report =
      bench::validate_module(fixture_file("fixture_flaw_sse2.dll"), bench::Machine::named("pentium4", "xp"));
  EXPECT_TRUE(report.clean()) << listing(report);
}

// SSE2 taken where CPUID reports it runs where the machine has it.
TEST(ValidateFixtures, SseChosenByCpuidIsSoundWhereTheMachineRunsIt) {
  // Both pairs give SSE2 to CPUID and an OS that runs it; the trace names the pair that fails.
  for (const auto& [cpu, windows] : {std::pair{"pentium4", "98se"}, std::pair{"athlon64", "xp"}}) {
    SCOPED_TRACE(std::string(cpu) + " under " + windows);
    const ValidationReport report =
        bench::validate_module(fixture_file("fixture_flaw_cpuid_sse2.dll"), bench::Machine::named(cpu, windows));
    EXPECT_TRUE(report.clean()) << listing(report);
  }
}

TEST(ValidateFixtures, AProgramIsNoModuleAtAll) {
  // A program rather than a DLL cannot be validated at all, so the report is unusable rather than
  // flagged.
  const ValidationReport report = bench::validate_module(fixture_file("fixture_program.exe"));
  EXPECT_FALSE(report.usable);
  EXPECT_NE(report.error.find("not a DLL"), std::string::npos) << report.error;
  // 2 marks an unusable module, above the 1 of a flawed one.
  EXPECT_EQ(report.exit_code(), 2);
}

// Variants of a good module made in memory: the bytes of the fuel module, changed in one place.
class ValidatePatchedFuel : public ::testing::Test {
 protected:
  // With header checksum 0, as a tool that patches a module leaves it: a patch leaves the linker's
  // checksum wrong, which validate reports (loader.checksum).
  std::vector<std::uint8_t> bytes = [] {
    // Initialised afresh for each TEST_F, since gtest builds a new fixture object per test, so one
    // test's in-memory edits never reach another.
    std::vector<std::uint8_t> file = read_bytes(dist_file("tovel_orvik_fuel.dll"));
    // The patches below would otherwise leave the linker's checksum wrong, and loader.checksum
    // would join every test's findings.
    testing_support::clear_checksum(file);
    return file;
  }();
};

TEST_F(ValidatePatchedFuel, UnderAnotherFileNameItsExportNameNoLongerMatches) {
  // The name given to parse is the file name validate compares the export name with; the bytes are
  // unchanged, so the mismatch comes from the name alone.
  const ValidationReport report = bench::validate_image(bench::PeImage::parse(bytes, "fuel_copy.dll"));
  EXPECT_EQ(problem_ids(report), std::set<std::string>{"module.export-name-mismatch"}) << listing(report);
  // The message quotes the name the module exports, so a reader sees which name the file should
  // have.
  EXPECT_NE(find(report, "module.export-name-mismatch")->message.find("'tovel_orvik_fuel.dll'"), std::string::npos);
  // Windows compares file names without regard to case.
  EXPECT_TRUE(bench::validate_image(bench::PeImage::parse(bytes, "TOVEL_ORVIK_FUEL.DLL")).clean());
}

TEST_F(ValidatePatchedFuel, WithoutRelocationsItWorksOnlyAtItsPreferredBase) {
  // Sets the base relocation directory to offset 0 and size 0, which leaves the module with no
  // relocations though the bytes of the old table remain.
  testing_support::set_directory(bytes, bench::pe::kBaseRelocationDirectory, 0, 0);
  const ValidationReport report = bench::validate_image(bench::PeImage::parse(bytes, "tovel_orvik_fuel.dll"));
  // Loaded where it wants to be, it runs, so that is the only finding.
  EXPECT_EQ(problem_ids(report), std::set<std::string>{"module.no-relocations"}) << listing(report);
}

TEST_F(ValidatePatchedFuel, APointerNoRelocationCoversIsNamedWithItsRecordAndField) {
  // A loaded host gives the needle's address; element 1 is the needle, as the expected place below
  // shows.
  auto host = testing_support::load_dist("tovel_orvik_fuel.dll");
  // The field's RVA: the element's loaded address plus the callback's offset in gauge::Needle,
  // less the load base. Say element 1 sits at base + 0x3000 and callback is 8 bytes in: the field
  // is RVA 0x3008.
  const std::uint32_t field = host->elements().at(1) + offsetof(gauge::Needle, callback) - host->base();
  // Every block at least its header: relocation_entries throws at one that is not.
  std::vector<testing_support::RelocationEntry> entries;
  ASSERT_NO_THROW(entries = testing_support::relocation_entries(bytes, host->image()));
  bool removed = false;
  // Every HIGHLOW entry at that RVA is changed, not only the first, so no fix-up for the field is
  // left.
  for (const testing_support::RelocationEntry& entry : entries) {
    if (entry.type == bench::pe::kRelocationHighLow && entry.rva == field) {
      // Padding: no fix-up.
      testing_support::put(bytes, entry.file_offset, bench::pe::relocation_entry(bench::pe::kRelocationAbsolute, 0));
      removed = true;
    }
  }
  // If no entry matched, the module would be unchanged and the findings below would prove nothing.
  ASSERT_TRUE(removed);
  const ValidationReport report = bench::validate_image(bench::PeImage::parse(bytes, "tovel_orvik_fuel.dll"));
  const bench::Finding* finding = find(report, "relocation.pointer-not-moved");
  ASSERT_NE(finding, nullptr) << listing(report);
  // A pointer left unmoved breaks the module wherever it is not loaded at its preferred base, so
  // it is a fail.
  EXPECT_EQ(finding->severity, Severity::kFail);
  // The place names both the record and the field, so the broken pointer can be found without
  // reading the table.
  EXPECT_NE(finding->where.find("element 1 (needle)"), std::string::npos) << finding->where;
  EXPECT_NE(finding->where.find("field callback"), std::string::npos) << finding->where;
  // Away from its preferred base the callback field points into nothing, which is no code.
  EXPECT_TRUE(report.has("call.target-not-code")) << listing(report);
}

TEST(ValidateReports, ExitCodeIsTheWorstOfSeveral) {
  // One report per exit code: 0 for the clean module, 1 for the flawed one, 2 for the program.
  const ValidationReport clean = bench::validate_module(dist_file("tovel_orvik_fuel.dll"));
  const ValidationReport flawed = bench::validate_module(fixture_file("fixture_flaw_returns_nan.dll"));
  const ValidationReport unusable = bench::validate_module(fixture_file("fixture_program.exe"));
  EXPECT_EQ(bench::combined_exit_code({clean}), 0);
  EXPECT_EQ(bench::combined_exit_code({clean, flawed}), 1);
  // The unusable report sits in the middle and still wins, so neither order nor position matters,
  // only the worst.
  EXPECT_EQ(bench::combined_exit_code({flawed, unusable, clean}), 2);
}

TEST(ValidateReports, RepeatedFindingsAreCountedNotRepeated) {
  // Exactly two, though the callback misbehaves on many calls: repeats of one id at one place are
  // folded into one finding.
  const ValidationReport report = bench::validate_module(fixture_file("fixture_flaw_returns_nan.dll"));
  ASSERT_EQ(report.findings.size(), 2u) << listing(report);  // the NaN, and the note on the version
  const bench::Finding* finding = find(report, "callback.value-not-finite");
  ASSERT_NE(finding, nullptr);
  // The sweep asks the callback many times, set-up twice: one finding, counted.
  EXPECT_GT(finding->count, 50);
}

}  // namespace
