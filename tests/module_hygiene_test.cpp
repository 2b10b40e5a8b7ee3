// What a Windows loader and the host see of each built module file: a PE32 i386 DLL that exports
// exactly Linkage and ImportTable, imports nothing, keeps its relocations, has no section both
// writable and executable, and keeps the records the host writes into in writable data.
#include <gtest/gtest.h>

#include "module_files.h"

namespace GAUGE_UNITY_ID {

class ModuleHygiene : public ::testing::TestWithParam<testing_support::Module> {
 protected:
  std::unique_ptr<bench::Host> host = testing_support::load_dist(GetParam().file);
  const bench::PeImage& image = host->image();

  const bench::Section* section_of(std::uint32_t address) const {
    const std::uint32_t rva = address - host->base();
    for (const bench::Section& section : image.sections) {
      if (rva >= section.virtual_address && rva < section.virtual_address + section.virtual_size) return &section;
    }
    return nullptr;
  }
};

TEST_P(ModuleHygiene, IsAFreestandingPe32Dll) {
  EXPECT_EQ(image.machine(), bench::pe::kMachineI386);
  EXPECT_TRUE(image.is_dll());
  EXPECT_EQ(image.export_dll_name, GetParam().file);
  std::vector<std::string> names;
  for (const bench::Export& e : image.exports) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ImportTable", "Linkage"}));
  EXPECT_TRUE(image.imports.empty());
  EXPECT_FALSE(image.relocations.empty());
  EXPECT_NE(image.entry_rva(), 0u);
}

// The simulator's machines are Pentiums under Windows 95: Capstone, decoding every byte of the code,
// finds no instruction of a later processor (SSE, SSE2, MMX, cmov, fcomi, long nop, ...).
TEST_P(ModuleHygiene, RunsOnAPentium) {
  for (const bench::ExtensionUse& use : bench::scan_code(image)) {
    ADD_FAILURE() << bench::extension_info(use.extension).name << ": " << use.count << " instructions, the first "
                  << use.first_mnemonic << " at " << bench::hex(image.image_base() + use.first_rva);
  }
}

TEST_P(ModuleHygiene, NoSectionIsWritableAndExecutable) {
  for (const bench::Section& section : image.sections) {
    SCOPED_TRACE(section.name);
    EXPECT_FALSE(section.writable() && section.executable());
  }
}

TEST_P(ModuleHygiene, RecordsTheHostWritesLiveInWritableData) {
  host->setup();
  std::vector<std::pair<std::string, std::uint32_t>> records{
      {"ImportTable", host->import_table()}, {"Linkage", host->linkage()}, {"gauge header", host->gauge_header()}};
  for (std::uint32_t element : host->elements()) records.emplace_back("element", element);
  for (const bench::ServiceCall& call : host->service_calls()) {
    if (call.position == 38) records.emplace_back("prepared variable", call.arguments[0]);
    if (call.position == 32) records.emplace_back("mouse-area list", call.arguments[0]);
  }
  for (const auto& [what, address] : records) {
    SCOPED_TRACE(what);
    const bench::Section* section = section_of(address);
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->writable()) << section->name;
    EXPECT_FALSE(section->executable()) << section->name;
  }
}

TEST_P(ModuleHygiene, BitmapsAreEightBitUncompressedUsEnglish) {
  ASSERT_FALSE(image.bitmaps.empty());
  for (const bench::Bitmap& bitmap : image.bitmaps) {
    SCOPED_TRACE(bitmap.id);
    EXPECT_EQ(bitmap.bits_per_pixel, 8);
    EXPECT_EQ(bitmap.compression, 0u);
    EXPECT_TRUE(bitmap.bottom_up);
    EXPECT_EQ(bitmap.palette.size(), 256u);
    EXPECT_EQ(bitmap.language, 1033);
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleHygiene, ::testing::ValuesIn(testing_support::kModules),
                         testing_support::module_test_name);

// All modules loaded into one simulator process each fit at their preferred base, none of them
// relocated: each declares its base, not left to the linker, which hashes the output path.
TEST(ModuleBases, EveryModuleSitsAtItsDeclaredBaseApartFromTheOthers) {
  struct Range {
    std::string file;
    std::uint64_t begin, end;
  };
  std::vector<Range> ranges;
  for (const testing_support::Module& module : testing_support::kModules) {
    const std::string file = module.file;
    const bench::PeImage image = bench::PeImage::load(testing_support::dist_file(file));
    EXPECT_EQ(image.image_base(), module.image_base) << file;
    EXPECT_EQ(image.image_base() % 0x10000, 0u) << file;  // Windows places modules on 64 KiB boundaries
    ranges.push_back({file, image.image_base(), std::uint64_t{image.image_base()} + image.size_of_image()});
  }
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    for (std::size_t j = i + 1; j < ranges.size(); ++j) {
      SCOPED_TRACE(ranges[i].file + " and " + ranges[j].file);
      EXPECT_TRUE(ranges[i].end <= ranges[j].begin || ranges[j].end <= ranges[i].begin);
    }
  }
}

}  // namespace
