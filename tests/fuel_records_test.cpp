// The fuel gauge's records, byte for byte as the host reads them from the loaded module.
#include <gtest/gtest.h>

#include "module_files.h"
#include "record_bytes.h"

namespace GAUGE_UNITY_ID {

using namespace gauge;
using testing_support::bytes_of;
using testing_support::guest_bytes;
using testing_support::load_dist;
using testing_support::next_list;

// Fresh host per test; `header` is declared after `host`, so it is initialized from the host
// already loaded.
class FuelRecordsTest : public ::testing::Test {
 protected:
  std::unique_ptr<bench::Host> host = load_dist("tovel_orvik_fuel.dll");
  std::uint32_t header = host->gauge_header();

  // Reads a fresh copy of the header from guest memory on each call.
  const GaugeHeader header_record() const { return host->read<GaugeHeader>(header); }
};

TEST_F(FuelRecordsTest, ElementChainInDrawingOrder) {
  // Three elements in drawing order; the header's `element_root` points at a word that holds the
  // dial's address.
  const std::vector<std::uint32_t> chain = host->elements();
  ASSERT_EQ(chain.size(), 3u);
  const std::uint32_t dial = chain[0], needle = chain[1], plate = chain[2];
  EXPECT_EQ(host->read<std::uint32_t>(header_record().element_root), dial);

  const auto dial_record = host->read<StaticImage>(dial);
  // Each `next_list` is a zero-terminated list: the dial's lists only the needle, the needle's
  // lists only the plate, and the plate's is 0.
  EXPECT_EQ(next_list(*host, dial_record.header.next_list), (std::vector<std::uint32_t>{needle, 0}));
  // Pointer fields are copied from the real record because their addresses belong to the module;
  // every other byte, padding included, is compared through `bytes_of`.
  const StaticImage expected_dial{
      .header =
          {
              .kind = 0,
              .bitmap_id = 200,
              .x = 0,
              .y = 0,
              .previous_x = 0,
              .previous_y = 0,
              .offset_x = 0,
              .offset_y = 0,
              .gauge_header = header,
              .previous_element = 0,
              .next_list = dial_record.header.next_list,
              .failure_list = 0,
              .image_flags = 1,
              .word_52 = 0,
              .word_56 = 0,
          },
      .image_record = 0,
      .host_words = {},
  };
  EXPECT_EQ(bytes_of(dial_record), bytes_of(expected_dial));

  const auto needle_record = host->read<Needle>(needle);
  EXPECT_EQ(next_list(*host, needle_record.header.next_list), (std::vector<std::uint32_t>{plate, 0}));
  // Checked on its own, because the expected record copies `callback`, so the byte comparison
  // alone would accept a zero there.
  EXPECT_NE(needle_record.callback, 0u);
  // The needle reads token 304; the values 102 and 6 match `offset_x` and `offset_y`, and the
  // count of 4 matches the table tested below.
  const Needle expected_needle{
      .header =
          {
              .kind = 1,
              .bitmap_id = 300,
              .x = 105,
              .y = 150,
              .previous_x = 0,
              .previous_y = 0,
              .offset_x = 6,
              .offset_y = 6,
              .gauge_header = header,
              .previous_element = 0,
              .next_list = needle_record.header.next_list,
              .failure_list = 0,
              .image_flags = 3,
              .word_52 = 0,
              .word_56 = 0,
          },
      .var = {.token = 304, .host_word_4 = 0, .host_word_8 = 0, .value = 0.0, .previous_value = 0.0},
      .callback = needle_record.callback,
      .words_92 = {},
      .needle_x = 102,
      .needle_y = 6,
      .dial_points = needle_record.dial_points,
      .dial_point_count = 4,
      .word_120 = 6,
      .host_words = {},
  };
  EXPECT_EQ(bytes_of(needle_record), bytes_of(expected_needle));

  const StaticImage expected_plate{
      .header =
          {
              .kind = 0,
              .bitmap_id = 400,
              .x = 24,
              .y = 117,
              .previous_x = 0,
              .previous_y = 0,
              .offset_x = 0,
              .offset_y = 0,
              .gauge_header = header,
              .previous_element = 0,
              .next_list = 0,
              .failure_list = 0,
              .image_flags = 1,
              .word_52 = 0,
              .word_56 = 0,
          },
      .image_record = 0,
      .host_words = {},
  };
  // Read straight from guest memory with `guest_bytes` rather than through `read<>`.
  EXPECT_EQ(guest_bytes<StaticImage>(*host, plate), bytes_of(expected_plate));
}

TEST_F(FuelRecordsTest, DialPointTable) {
  const std::uint32_t needle = host->elements()[1];
  const auto table = host->read<Needle>(needle).dial_points;
  // Four points with values 0, 1, 2 and 2.3, all with angle 0; the first and last values are the
  // limits the needle clamps to in fuel_needle_test.
  const DialPoint expected[] = {
      {.x = 39, .y = 73, .value = 0.0, .angle = 0.0},
      {.x = 70, .y = 54, .value = 1.0, .angle = 0.0},
      {.x = 140, .y = 54, .value = 2.0, .angle = 0.0},
      {.x = 160, .y = 64, .value = 2.3, .angle = 0.0},
  };
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(guest_bytes<DialPoint>(*host, table + i * sizeof(DialPoint)), bytes_of(expected[i]));
  }
}

TEST_F(FuelRecordsTest, MouseAreaListIsOneEmptyGroup) {
  host->setup();
  // The set-up call at index 3 is service 32, whose first argument is the mouse list.
  const std::uint32_t list = host->service_calls().at(3).arguments.at(0);
  // The empty record is all zero except for `cursor`, which is -1; the start and end records
  // differ from it only in `kind`.
  const MouseArea empty{.kind = 0,
                        .x = 0,
                        .y = 0,
                        .width = 0,
                        .height = 0,
                        .cursor = -1,
                        .help_id = 0,
                        .event_mask = 0,
                        .event_id = 0,
                        .handler = 0,
                        .handler_data = 0};
  MouseArea start = empty, end = empty;
  start.kind = kGroupStart;
  end.kind = kGroupEnd;
  const MouseArea expected[] = {start, end, empty};
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(guest_bytes<MouseArea>(*host, list + i * sizeof(MouseArea)), bytes_of(expected[i]));
  }
  // With only an empty group, nothing is registered, and a click at (100, 100), on the dial's
  // face, hits no area.
  EXPECT_TRUE(host->mouse_areas().empty());
  EXPECT_FALSE(host->click(100, 100).has_value());
}

TEST_F(FuelRecordsTest, FreeStandingVariablesHoldOnlyTheirTokens) {
  host->setup();
  const std::uint32_t tokens[] = {303, 305};
  for (std::uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(tokens[i]);
    // Set-up calls 1 and 2 are the two service-38 calls; each points at a record that holds only
    // its token, with every other field zero.
    const std::uint32_t var = host->service_calls().at(1 + i).arguments.at(0);
    const HostVar expected{.token = tokens[i], .host_word_4 = 0, .host_word_8 = 0, .value = 0.0, .previous_value = 0.0};
    EXPECT_EQ(guest_bytes<HostVar>(*host, var), bytes_of(expected));
  }
}

}  // namespace
