// The exhaust-gas temperature gauge's records, byte for byte as the host reads them from the loaded
// module, and its set-up, which prepares no variable.
#include <gtest/gtest.h>

#include "module_files.h"
#include "record_bytes.h"

namespace GAUGE_UNITY_ID {

using namespace gauge;
using bench::ServiceCall;
using testing_support::bytes_of;
using testing_support::guest_bytes;
using testing_support::load_dist;
using testing_support::next_list;

// Each test builds its own host from the loaded module, so a setup or teardown in one test leaves
// nothing behind for another.
class EgtRecordsTest : public ::testing::Test {
 protected:
  std::unique_ptr<bench::Host> host = load_dist("exhaust_temp.gau");
  // Members are initialized in declaration order, so header is read only after host exists;
  // declaring it above host would read through an empty pointer.
  std::uint32_t header = host->gauge_header();

  // Reads the header record from guest memory on every call, so it reflects memory as it is at
  // that moment.
  GaugeHeader header_record() const { return host->read<GaugeHeader>(header); }
};

TEST_F(EgtRecordsTest, ElementChainIsTheDialThenTheNeedle) {
  const std::vector<std::uint32_t> chain = host->elements();
  ASSERT_EQ(chain.size(), 2u);
  const std::uint32_t dial = chain[0], needle = chain[1];
  // element_root holds the address of a word, and that word holds the address of the first
  // element, the dial.
  EXPECT_EQ(host->read<std::uint32_t>(header_record().element_root), dial);

  const auto dial_record = host->read<StaticImage>(dial);
  // The dial's next_list is a zero-terminated list that names only the needle.
  EXPECT_EQ(next_list(*host, dial_record.header.next_list), (std::vector<std::uint32_t>{needle, 0}));
  // next_list is a guest address the test cannot predict, so it is copied from the record read;
  // the byte comparison then checks every other field.
  const StaticImage expected_dial{
      .header =
          {
              .kind = 0,
              .bitmap_id = 4096,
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
  // Comparing bytes rather than fields also covers padding and the host words, which must all be
  // zero.
  EXPECT_EQ(bytes_of(dial_record), bytes_of(expected_dial));

  const auto needle_record = host->read<Needle>(needle);
  // callback and dial_points are guest addresses placed by the loader, so they are only required
  // to be nonzero and are copied into the expected record.
  EXPECT_NE(needle_record.callback, 0u);
  EXPECT_NE(needle_record.dial_points, 0u);
  const Needle expected_needle{
      .header =
          {
              .kind = 1,
              .bitmap_id = 8192,
              .x = 150,
              .y = 235,
              .previous_x = 0,
              .previous_y = 0,
              .offset_x = 5,
              .offset_y = 5,
              .gauge_header = header,
              .previous_element = 0,
              .next_list = 0,  // the last element
              .failure_list = 0,
              .image_flags = 3,
              .word_52 = 0,
              .word_56 = 0,
          },
      .var = {.token = 144, .host_word_4 = 0, .host_word_8 = 0, .value = 0.0, .previous_value = 0.0},
      .callback = needle_record.callback,
      .words_92 = {},
      .needle_x = 136,
      .needle_y = 5,
      .dial_points = needle_record.dial_points,
      .dial_point_count = 3,
      .word_120 = 6,
      .host_words = {},
  };
  EXPECT_EQ(bytes_of(needle_record), bytes_of(expected_needle));
}

TEST_F(EgtRecordsTest, DialPointTable) {
  // The needle is the second element, and its dial_points field addresses a packed array of
  // DialPoint records.
  const auto table = host->read<Needle>(host->elements().at(1)).dial_points;
  const DialPoint expected[] = {
      {.x = 54, .y = 109, .value = 0.0, .angle = 0.0},
      {.x = 150, .y = 65, .value = 8500.0, .angle = 0.0},
      {.x = 255, .y = 106, .value = 17000.0, .angle = 0.0},
  };
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Entry i starts i record sizes past the table; for example, i = 2 is read at table + 2 *
    // sizeof(DialPoint).
    EXPECT_EQ(guest_bytes<DialPoint>(*host, table + i * sizeof(DialPoint)), bytes_of(expected[i]));
  }
}

TEST_F(EgtRecordsTest, MouseAreaListIsOneGroupCarryingOnlyTheHelpId) {
  host->setup();
  // Setup passes the mouse list as the first argument of its second service call, and that call is
  // the only place the list's address is exposed.
  const std::uint32_t list = host->service_calls().at(1).arguments.at(0);
  const MouseArea end_of_list{.kind = 0,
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
  // Both records start from the terminator, so only kind, and the start's help_id, differ: a start
  // group carrying the help id, an empty end group, then the end of the list.
  MouseArea start = end_of_list, end = end_of_list;
  start.kind = kGroupStart;
  start.help_id = 0xA517;
  end.kind = kGroupEnd;
  const MouseArea expected[] = {start, end, end_of_list};
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(guest_bytes<MouseArea>(*host, list + i * sizeof(MouseArea)), bytes_of(expected[i]));
  }
  // The group holds no area, so neither the painted push-button nor the dial's face answers a
  // click.
  EXPECT_TRUE(host->mouse_areas().empty());
  EXPECT_FALSE(host->click(268, 48).has_value()) << "the push-button in the artwork has no area";
  EXPECT_FALSE(host->click(150, 150).has_value());
}

TEST_F(EgtRecordsTest, SetupInstallsTheTreeAndRegistersTheMouseAreasPreparingNothing) {
  // The root is read before setup so the first service call can be checked against it.
  const std::uint32_t root = host->root_element();
  host->setup(0xC0FFEE);
  const std::vector<ServiceCall>& calls = host->service_calls();
  ASSERT_EQ(calls.size(), 3u);
  const std::optional<std::uint32_t> record = host->image_record(root);
  ASSERT_TRUE(record.has_value());
  const std::uint32_t list = calls[1].arguments.at(0);
  EXPECT_EQ(calls[0], (ServiceCall{25, {root, 0xC0FFEE}}));
  // The third argument points 4 bytes into the root's image record, where the two words checked
  // below lie.
  EXPECT_EQ(calls[1], (ServiceCall{32, {list, header, *record + 4}}));
  EXPECT_EQ(calls[2], (ServiceCall{33, {list, header}}));
  EXPECT_EQ(host->read<std::int32_t>(*record + 4), 300);
  EXPECT_EQ(host->read<std::int32_t>(*record + 8), 302);
  EXPECT_TRUE(host->mouse_registered());
  // Setup prepares no variable, so no events are logged.
  EXPECT_TRUE(host->events().empty());
}

TEST_F(EgtRecordsTest, TeardownAndASecondSetupPrepareNothingEither) {
  host->setup();
  // This is a copy, not a reference, because clear_log empties the log it was taken from.
  const std::vector<ServiceCall> first = host->service_calls();
  host->clear_log();
  host->teardown();
  const std::uint32_t list = first.at(1).arguments.at(0);
  // Teardown makes two calls: one with the same list and header that setup registered, then one
  // with the root.
  EXPECT_EQ(host->service_calls(), (std::vector<ServiceCall>{{34, {list, header}}, {31, {host->root_element()}}}));
  host->clear_log();
  host->setup();
  // A second setup repeats the first call for call, including the same list address.
  EXPECT_EQ(host->service_calls(), first);
}

}  // namespace
