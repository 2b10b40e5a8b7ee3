// What every module hands its host through the frame, byte for byte as the host reads it: Linkage
// listing the one gauge header, ImportTable before and after the host stores its services table,
// and the gauge header with its name, its size from the gauge's records table (gauge_tables.h) and
// seven distinct routines.
#include <gtest/gtest.h>

#include "gauge_tables.h"
#include "module_files.h"
#include "record_bytes.h"

namespace GAUGE_UNITY_ID {

using namespace gauge;
using testing_support::bytes_of;
using testing_support::guest_bytes;
using testing_support::guest_string;

class ModuleRecords : public ::testing::TestWithParam<testing_support::GaugeTable> {
 protected:
  std::unique_ptr<bench::Host> host = testing_support::load_dist(GetParam().module.file);
  u32 header = host->gauge_header();
};

TEST_P(ModuleRecords, LinkageListsTheOneGaugeHeader) {
  const auto linkage = host->read<LinkageRecord>(host->linkage());
  const LinkageRecord expected{
      .module_id = 0x13,
      .init = linkage.init,
      .deinit = linkage.deinit,
      .host_words = {},
      .gauges = {header, 0},
  };
  EXPECT_EQ(bytes_of(linkage), bytes_of(expected));
  EXPECT_NE(linkage.init, 0u);
  EXPECT_NE(linkage.deinit, 0u);
  EXPECT_EQ(linkage.init, linkage.deinit) << "one empty routine serves for both";
}

TEST_P(ModuleRecords, ImportTableHoldsTheServicesEntryAndTheEndEntry) {
  const ImportRecord expected{
      .entries =
          {
              {.id = 0x0F, .address = host->services_table()},
              {.id = 0, .address = 0},
          },
  };
  EXPECT_EQ(guest_bytes<ImportRecord>(*host, host->import_table()), bytes_of(expected));
}

TEST_P(ModuleRecords, ImportTableIsEmptyAtLoad) {
  const std::uint32_t rva = *host->image().export_rva("ImportTable");
  const std::vector<std::uint8_t> image = host->image().map();
  ASSERT_LE(rva + sizeof(ImportRecord), image.size());
  ImportRecord at_load;
  std::memcpy(&at_load, image.data() + rva, sizeof at_load);
  const ImportRecord expected{.entries = {{.id = 0x0F, .address = 0}, {.id = 0, .address = 0}}};
  EXPECT_EQ(bytes_of(at_load), bytes_of(expected));
}

TEST_P(ModuleRecords, GaugeHeader) {
  const auto h = host->read<GaugeHeader>(header);
  EXPECT_EQ(guest_string(*host, h.name), GetParam().module.gauge_name);
  const GaugeHeader expected{
      .version = 610,
      .name = h.name,
      .element_root = h.element_root,
      .routine_1 = h.routine_1,
      .setup = h.setup,
      .routine_3 = h.routine_3,
      .routine_4 = h.routine_4,
      .routine_5 = h.routine_5,
      .routine_6 = h.routine_6,
      .teardown = h.teardown,
      .host_word_40 = 0,
      .size = GetParam().header_size,
      .host_words = {},
  };
  EXPECT_EQ(bytes_of(h), bytes_of(expected));
  const std::vector<std::uint32_t> routines{h.routine_1, h.setup,     h.routine_3, h.routine_4,
                                            h.routine_5, h.routine_6, h.teardown};
  for (std::size_t i = 0; i < routines.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_NE(routines[i], 0u);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(routines[i], routines[j]);
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleRecords, ::testing::ValuesIn(testing_support::kGaugeTables),
                         testing_support::gauge_table_name);

// Every module, ours and any gauge added since, names its gauge as its folder declares, and its
// records hold what the frame gives them whatever the gauge's size.
class DeclaredModuleRecords : public ::testing::TestWithParam<testing_support::Module> {};

TEST_P(DeclaredModuleRecords, GaugeHeaderBearsTheDeclaredNameAndAFrameRecordsLayout) {
  const auto host = testing_support::load_dist(GetParam().file);
  const auto h = host->read<GaugeHeader>(host->gauge_header());
  EXPECT_EQ(guest_string(*host, h.name), GetParam().gauge_name);
  EXPECT_EQ(h.version, 610u);
  EXPECT_EQ(h.host_word_40, 0u);
  EXPECT_NE(h.size, 0u);
  for (const u32 word : h.host_words) EXPECT_EQ(word, 0u);
  const auto linkage = host->read<LinkageRecord>(host->linkage());
  EXPECT_EQ(linkage.gauges[0], host->gauge_header());
  EXPECT_EQ(linkage.gauges[1], 0u);
}

INSTANTIATE_TEST_SUITE_P(Declared, DeclaredModuleRecords, ::testing::ValuesIn(testing_support::kModules),
                         testing_support::module_test_name);

}  // namespace GAUGE_UNITY_ID
