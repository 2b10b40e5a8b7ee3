// Errors from loading and running a module as a user meets them: one line that names the file and
// says in plain words what the module did and where, addresses as the file places them with their
// section; and the command line's smaller promises (devices and pipes read like files, a file given
// for a folder, preview's count of what it previewed, a long import list cut short, validate going
// on past the imports, the exit code of a DLL that is no gauge stated in --help).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "host.h"
#include "module_files.h"
#include "pe_edits.h"
#include "pe_format.h"
#include "text_escape.h"
#include "validate.h"

namespace GAUGE_UNITY_ID {

using namespace testing_support;

// The file offset of an RVA of a PE file.
std::size_t file_offset(const ModuleBytes& bytes, std::uint32_t rva) {
  for (std::size_t i = 0; i < section_count(bytes); ++i) {
    const auto section = get<bench::pe::SectionHeader>(bytes, section_header(bytes, i));
    if (rva >= section.virtual_address && rva - section.virtual_address < section.raw_size) {
      return section.raw_offset + (rva - section.virtual_address);
    }
  }
  throw std::runtime_error("mutant: RVA in no section");
}

// The fuel module with its entry hook starting with ud2.
std::filesystem::path entry_ud2() {
  static const std::filesystem::path path = [] {
    ModuleBytes bytes = read_bytes(dist_file("tovel_orvik_fuel.dll"));
    const std::uint32_t entry = get<bench::pe::OptionalHeader32>(bytes, optional_header(bytes)).entry_rva;
    bytes[file_offset(bytes, entry)] = 0x0f;
    bytes[file_offset(bytes, entry) + 1] = 0x0b;
    return write_mutant(bytes, "entry_ud2.dll");
  }();
  return path;
}

// The fuel module whose ImportTable export lies 2 bytes before the end of its image.
std::filesystem::path import_table_at_end() {
  static const std::filesystem::path path = [] {
    ModuleBytes bytes = read_bytes(dist_file("tovel_orvik_fuel.dll"));
    const bench::PeImage image = bench::PeImage::parse(bytes, "fuel");
    const auto directory = get<bench::pe::DataDirectory>(bytes, data_directory(bytes, bench::pe::kExportDirectory));
    const auto exports = get<bench::pe::ExportDirectory>(bytes, file_offset(bytes, directory.rva));
    for (std::uint32_t i = 0; i < exports.function_count; ++i) {
      const std::size_t slot = file_offset(bytes, exports.functions_rva + 4 * i);
      if (get<std::uint32_t>(bytes, slot) == *image.export_rva("ImportTable")) {
        put<std::uint32_t>(bytes, slot, image.size_of_image() - 2);
      }
    }
    return write_mutant(bytes, "import_table_at_end.dll");
  }();
  return path;
}

// Stands in a case's command for a file in the test's own scratch folder, which must stay unwritten.
constexpr const char* kOutput = "{output}";

struct ErrorCase {
  const char* name;
  std::filesystem::path (*file)();
  std::vector<std::string> command;  // the module's path goes after the first word
  std::vector<std::string> fragments;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ModuleErrors : public ::testing::TestWithParam<ErrorCase> {};

// One line on stderr, exit code 2, the file named first, no emulator error codes or names, the
// fragments that say what and where.
TEST_P(ModuleErrors, NameTheFileAndSayInPlainWordsWhatAndWhere) {
  const ErrorCase& c = GetParam();
  const std::filesystem::path output = scratch_folder() / "never.png";
  std::vector<std::string> arguments{c.command.front(), c.file().string()};
  for (auto word = c.command.begin() + 1; word != c.command.end(); ++word) {
    arguments.push_back(*word == kOutput ? output.string() : *word);
  }
  const ProgramRun run = run_gaugebench(arguments);
  EXPECT_FALSE(std::filesystem::exists(output)) << "a picture was written for a module that failed";
  EXPECT_EQ(run.exit_code, 2) << run.out;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_TRUE(run.err.starts_with("gaugebench: error: " + c.file().filename().string() + ": ")) << run.err;
  EXPECT_EQ(run.err.find("UC_ERR"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("guest memory:"), std::string::npos) << run.err;
  for (const std::string& fragment : c.fragments) EXPECT_NE(run.err.find(fragment), std::string::npos) << run.err;
}

std::filesystem::path read_fixture() { return fixture_file("fixture_read.dll"); }
std::filesystem::path code_write_fixture() { return fixture_file("fixture_code_write.dll"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleErrors,
    ::testing::Values(
        ErrorCase{"ud2_entry_inspect",
                  entry_ud2,
                  {"inspect"},
                  {"entry hook (reason 1) at 0x", " (.text): the module ran an invalid instruction",
                   "in the code that starts at 0x"}},
        ErrorCase{
            "ud2_entry_render", entry_ud2, {"render", "-o", kOutput}, {"invalid instruction"}},
        ErrorCase{"ud2_entry_click", entry_ud2, {"click", "1", "1"}, {"invalid instruction", "(.text)"}},
        ErrorCase{"import_table_at_image_end",
                  import_table_at_end,
                  {"inspect"},
                  {"the export ImportTable at 0x", "runs past the end of the module image",
                   "cannot store its services table there"}},
        ErrorCase{"callback_reads_address_0",
                  read_fixture,
                  {"render", "-o", kOutput},
                  {"value callback 0x10001120 of element 0x10003140: the module read memory that nothing is mapped "
                   "at: 8 bytes at 0x0 (outside the module), in the code that starts at 0x10001127 (.text)"}},
        ErrorCase{"callback_writes_into_code",
                  code_write_fixture,
                  {"render", "-o", kOutput},
                  {"wrote into read-only memory", "at 0x10001120 (.text)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// validate reports the same in its findings, in plain words and with placed addresses.
TEST(ModuleErrorsInValidate, AreFindingsInPlainWords) {
  const bench::ValidationReport ud2 = bench::validate_module(entry_ud2());
  ASSERT_TRUE(ud2.has("call.fault"));
  for (const bench::Finding& f : ud2.findings) {
    if (f.id != "call.fault") continue;
    EXPECT_NE(f.message.find("ran an invalid instruction"), std::string::npos) << f.message;
    EXPECT_NE(f.message.find("(.text)"), std::string::npos) << f.message;
    EXPECT_EQ(f.message.find("UC_ERR"), std::string::npos) << f.message;
  }
  const bench::ValidationReport at_end = bench::validate_module(import_table_at_end());
  EXPECT_TRUE(at_end.has("module.export-outside-image"));
  EXPECT_FALSE(at_end.has("module.unloadable"));
}

// Pipes, FIFOs and devices are read as streams, like files.
TEST(SmallerItems, DevicesAndPipesAreReadLikeFiles) {
  const ProgramRun zero = run_gaugebench({"inspect", "/dev/zero"});
  EXPECT_EQ(zero.exit_code, 2);
  EXPECT_NE(zero.err.find("larger than the limit"), std::string::npos) << zero.err;
  EXPECT_EQ(zero.err.find("Operation not supported"), std::string::npos) << zero.err;

  // The fuel module through a FIFO: written by a shell in the background while gaugebench reads.
  const std::filesystem::path fifo = scratch_folder() / "module.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string fuel = dist_file("tovel_orvik_fuel.dll").string();
  const std::string command = "(cat " + quoted(fuel) + " > " + quoted(fifo.string()) + " &) ; " + quoted(GAUGEBENCH) +
                              " inspect " + quoted(fifo.string()) + " | head -1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::string(line).starts_with("module.fifo: 63488 bytes, PE32 i386 DLL")) << line;
}

TEST(SmallerItems, AFolderGivenForAModuleAndAFileGivenForAFolderAreNamedAsSuch) {
  const ProgramRun folder = run_gaugebench({"inspect", GAUGE_DIST_DIR});
  EXPECT_EQ(folder.exit_code, 2);
  EXPECT_NE(folder.err.find("it is a folder, not a module file"), std::string::npos) << folder.err;
  const ProgramRun file = run_gaugebench({"preview", dist_file("tovel_orvik_fuel.dll").string(), "-o", (scratch_folder() / "p").string()});
  EXPECT_EQ(file.exit_code, 2);
  EXPECT_NE(file.err.find("is a file, not a folder"), std::string::npos) << file.err;
  EXPECT_EQ(file.err.find("no such folder"), std::string::npos) << file.err;
}

TEST(SmallerItems, PreviewCountsTheModulesItCouldNotPreview) {
  const std::filesystem::path dist = scratch_folder();
  std::filesystem::copy_file(dist_file("tovel_orvik_mag.dll"), dist / "tovel_orvik_mag.dll");
  std::filesystem::copy_file(fixture_file("fixture_importing.dll"), dist / "fixture_importing.dll");
  std::filesystem::copy_file(entry_ud2(), dist / "entry_ud2.dll");
  const ProgramRun run = run_gaugebench({"preview", dist.string(), "-o", (dist / "out").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find("previewed 1 of 3 module(s) (2 failed), 6 picture(s)"), std::string::npos) << run.out;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
}

// Thousands of imports make one short line: the count and the first five.
TEST(SmallerItems, ALongImportListIsCountedAndCutShort) {
  bench::PeImage image = bench::PeImage::load(fixture_file("fixture_importing.dll"));
  image.imports.clear();
  for (int dll = 0; dll < 3; ++dll) {
    bench::Import import{"LIB" + std::to_string(dll) + ".dll", {}};
    for (int f = 0; f < 1000; ++f) import.functions.push_back("Function" + std::to_string(f));
    image.imports.push_back(import);
  }
  std::string message;
  try {
    bench::Host host(image);
  } catch (const bench::HostError& error) {
    message = error.what();
  }
  EXPECT_NE(message.find("fixture_importing.dll: imports 3000 functions from 3 DLLs, the first LIB0.dll!Function0, "
                         "LIB0.dll!Function1, LIB0.dll!Function2, LIB0.dll!Function3, LIB0.dll!Function4; a gauge "
                         "module must import nothing"),
            std::string::npos)
      << message;
  EXPECT_LT(message.size(), 300u);
}

// A module that imports still gets its other file-level findings: here, both exports missing.
TEST(SmallerItems, ValidateGoesOnPastTheImports) {
  bench::PeImage image = bench::PeImage::load(fixture_file("fixture_importing.dll"));
  image.exports.clear();
  const bench::ValidationReport report = bench::validate_image(std::move(image));
  EXPECT_TRUE(report.has("module.imports"));
  EXPECT_TRUE(report.has("module.export-missing"));
  std::size_t missing = 0;
  for (const bench::Finding& f : report.findings) missing += f.id == "module.export-missing" ? f.count : 0;
  EXPECT_EQ(missing, 2u) << "Linkage and ImportTable";
}

// A real i386 DLL that is no gauge: validate says why with exit code 1, inspect cannot run it (2),
// and --help states it.
TEST(SmallerItems, TheExitCodeOfADllThatIsNoGaugeIsStated) {
  bench::PeImage image = bench::PeImage::load(fixture_file("fixture_importing.dll"));
  const std::string dll = fixture_file("fixture_importing.dll").string();
  EXPECT_EQ(run_gaugebench({"validate", dll}).exit_code, 1);
  EXPECT_EQ(run_gaugebench({"inspect", dll}).exit_code, 2);
  const ProgramRun help = run_gaugebench({"--help"});
  EXPECT_NE(help.out.find("A readable 32-bit i386 DLL that is not a gauge module gives 1 from validate"),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("2 from inspect, render and click"), std::string::npos) << help.out;
}

// One engine lent to one module after another behaves as a fresh one each time: code translated for
// the last module never runs for the next at the same addresses, and nothing of it stays mapped.
TEST(ReusedEngine, RunsEachModuleAsAFreshOneWould) {
  bench::Emulator engine;
  const auto fuel = std::make_shared<const bench::PeImage>(bench::PeImage::load(dist_file("tovel_orvik_fuel.dll")));
  const auto broken = std::make_shared<const bench::PeImage>(bench::PeImage::load(entry_ud2()));
  const auto mag = std::make_shared<const bench::PeImage>(bench::PeImage::load(dist_file("tovel_orvik_mag.dll")));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      bench::Host host(fuel, engine);
      host.setup();
      host.set_variable(304, 20.0);
      EXPECT_EQ(host.element_value(host.elements().at(1)), 20.0 * 0.03785);
    }
    // The same code addresses, the entry hook now ud2: the fuel module's translated entry must not run.
    EXPECT_THROW(bench::Host(broken, engine), bench::GuestFault);
    {
      bench::Host host(fuel, engine);  // and back: the ud2 translated must not run either
      host.setup();
      EXPECT_EQ(host.mouse_areas().size(), 0u);
    }
    {
      bench::Host host(mag, engine);
      host.setup();
      EXPECT_EQ(host.click(80, 80), std::optional<std::uint32_t>(0));
      EXPECT_EQ(host.element_value(host.elements().at(1)), 1.0);
    }
  }
}

}  // namespace
