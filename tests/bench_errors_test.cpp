// The bench refuses unusable files and reports misbehaving guest code with the call and the guest
// address, never crashing or hanging.
#include <gtest/gtest.h>

#include "cli_support.h"
#include "module_files.h"

namespace GAUGE_UNITY_ID {

using testing_support::dist_file;
using testing_support::fixture_file;
using testing_support::read_bytes;

// Runs `action` and returns the message of the first exception of type Error that it throws, or
// "(no error)" when it returns normally. An exception of any other type is not caught and reaches
// the test framework, so the wrong kind of error fails the test instead of being matched by its
// text.
template <class Error>
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// Eleven bytes of plain text lack the PE format's leading "MZ" signature, so loading must fail
// with a message that names both the file and the signature it expected.
TEST(BenchLoadErrors, NotAPeFile) {
  const std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  const std::string message =
      error_of<bench::LoadError>([&] { bench::Host host(bench::PeImage::parse(text, "hello.txt")); });
  EXPECT_NE(message.find("hello.txt"), std::string::npos) << message;
  EXPECT_NE(message.find("MZ"), std::string::npos) << message;
}

TEST(BenchLoadErrors, ProgramIsNotADll) {
  const std::string message =
      error_of<bench::LoadError>([] { bench::Host::load(fixture_file("fixture_program.exe")); });
  EXPECT_NE(message.find("fixture_program.exe"), std::string::npos) << message;
  EXPECT_NE(message.find("not a DLL"), std::string::npos) << message;
}

// Each cut, from an empty file to one byte short of the whole, must end in a LoadError that names
// the file, whether parse or the Host constructor refuses it. SCOPED_TRACE tags any failure with
// the size being tried.
TEST(BenchLoadErrors, TruncatedModuleIsRefusedAtEveryCut) {
  const std::vector<std::uint8_t> whole = read_bytes(dist_file("tovel_orvik_fuel.dll"));
  ASSERT_GT(whole.size(), 4096u);
  for (std::size_t size : {std::size_t{0}, std::size_t{2}, std::size_t{64}, std::size_t{0x100}, std::size_t{0x400},
                           whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    const std::string message =
        error_of<bench::LoadError>([&] { bench::Host host(bench::PeImage::parse(cut, "cut.dll")); });
    EXPECT_NE(message.find("cut.dll"), std::string::npos) << message;
  }
}

// The message is expected to list each import as DLL!function and to explain that a module must
// import nothing.
TEST(BenchLoadErrors, ImportingModuleIsRefusedWithItsImports) {
  const std::string message =
      error_of<bench::HostError>([] { bench::Host::load(fixture_file("fixture_importing.dll")); });
  EXPECT_NE(message.find("KERNEL32.dll!GetTickCount"), std::string::npos) << message;
  EXPECT_NE(message.find("import nothing"), std::string::npos) << message;
}

struct FaultCase {
  const char* name;
  const char* file;
  const char* expected;  // a fragment of the error
};

// gtest's printing hook: a failing parameter is shown by its name instead of as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class BenchGuestFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BenchGuestFaults, AreReportedWithTheCallAndAddress) {
  const FaultCase& c = GetParam();
  auto host = bench::Host::load(fixture_file(c.file));
  host->setup();
  // Each fixture is expected to fault inside the value callback of the element at index 1 that
  // set-up reported.
  const std::uint32_t needle = host->elements().at(1);
  const std::string message = error_of<bench::GuestFault>([&] { host->element_value(needle); });
  EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  EXPECT_NE(message.find("value callback 0x"), std::string::npos) << message;
  // The host keeps working after a fault: the frame's routines still run.
  host->clear_log();
  host->call_routine(1);
  EXPECT_EQ(host->service_calls().size(), 1u);
}

// The last argument names each generated case after FaultCase::name, for example .../endless_loop.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, BenchGuestFaults,
    ::testing::Values(FaultCase{"unmapped_read", "fixture_read.dll",
                                "read memory that nothing is mapped at: 8 bytes at 0x0 (outside the module)"},
                      FaultCase{"endless_loop", "fixture_endless.dll", "did not return within 1000000 instructions"},
                      FaultCase{"unpopped_argument", "fixture_unpopped.dll",
                                "unbalanced stack: the callee popped 0 bytes of arguments, expected 4"},
                      FaultCase{"write_into_code", "fixture_code_write.dll", "wrote into read-only memory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BenchGuestFaults, UnofferedServiceIsAnError) {
  auto host = testing_support::load_dist("tovel_orvik_fuel.dll");
  host->setup();
  // Point position 24 of the table at the trap of position 30, which the host does not offer.
  const std::uint32_t table = host->services_table();
  // Table entries are 4 bytes each, so position 24 sits at table + 96. Copying position 30's entry
  // there sends routine 1's service call to the trap that reports position 30.
  host->emulator().write<std::uint32_t>(table + 4 * 24, host->read<std::uint32_t>(table + 4 * 30));
  const std::string message = error_of<bench::GuestFault>([&] { host->call_routine(1); });
  EXPECT_NE(message.find("gauge routine 1"), std::string::npos) << message;
  EXPECT_NE(message.find("service position 30, which the host does not offer"), std::string::npos) << message;
}

}  // namespace
