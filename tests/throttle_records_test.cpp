// The throttle quadrant's records, byte for byte as the host reads them from the loaded module,
// and what its set-up and tear-down ask of the host.
#include <gtest/gtest.h>

#include <bit>

#include "module_files.h"
#include "record_bytes.h"

namespace GAUGE_UNITY_ID {

using namespace gauge;
using bench::ServiceCall;
using testing_support::bytes_of;
using testing_support::guest_bytes;
using testing_support::load_dist;
using testing_support::next_list;

// The same distributed module the lever value tests load.
constexpr const char* kModule = "TOVEL_throttle.single_prop.gau";

// Each test loads its own host, and no test sees another's set-up or service log.
class ThrottleRecordsTest : public ::testing::Test {
 protected:
  std::unique_ptr<bench::Host> host = load_dist(kModule);
  // host is declared before header, so it is already built when this initializer runs; header is
  // the guest address of the gauge header as loaded.
  std::uint32_t header = host->gauge_header();

  // Reads the header's bytes afresh on every call, so it reflects any writes made since loading.
  GaugeHeader header_record() const { return host->read<GaugeHeader>(header); }

  // The mouse-area list as set-up registers it.
  std::uint32_t registered_mouse_list() {
    // Runs set-up and scans its log for the first mouse registration, whose first argument is the
    // list. If there is none, the test fails and 0 comes back.
    host->setup();
    for (const ServiceCall& call : host->service_calls()) {
      if (call.position == kServiceRegisterMouse) return call.arguments.at(0);
    }
    ADD_FAILURE() << "set-up registered no mouse-area list";
    return 0;
  }
};

// next_list reads a zero-terminated list, so {right, 0} means exactly one successor. The chain is
// plate, right, middle, left.
TEST_F(ThrottleRecordsTest, PlateIsTheRootAndTheLeversFollowRightToLeft) {
  const std::vector<std::uint32_t> chain = host->elements();
  ASSERT_EQ(chain.size(), 4u);
  const std::uint32_t plate = chain[0], right = chain[1], middle = chain[2], left = chain[3];
  EXPECT_EQ(host->read<std::uint32_t>(header_record().element_root), plate);

  // The plate's next_list address is wherever the module placed it, so it is copied from the
  // record. Its contents were checked just above.
  const auto plate_record = host->read<StaticImage>(plate);
  EXPECT_EQ(next_list(*host, plate_record.header.next_list), (std::vector<std::uint32_t>{right, 0}));
  const StaticImage expected_plate{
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
              .next_list = plate_record.header.next_list,
              .failure_list = 0,
              .image_flags = 1,
              .word_52 = 0,
              .word_56 = 0,
          },
      .image_record = 0,
      .host_words = {},
  };
  // Comparing bytes checks every field at once, host_words included.
  EXPECT_EQ(bytes_of(plate_record), bytes_of(expected_plate));

  EXPECT_EQ(next_list(*host, host->read<Slider>(right).header.next_list), (std::vector<std::uint32_t>{middle, 0}));
  EXPECT_EQ(next_list(*host, host->read<Slider>(middle).header.next_list), (std::vector<std::uint32_t>{left, 0}));
  // The left lever ends the chain with no next list at all.
  EXPECT_EQ(host->read<Slider>(left).header.next_list, 0u);
}

struct SliderCase {
  const char* name;
  std::size_t chain_index;  // in drawing order after the plate: right, middle, left
  std::uint32_t bitmap;
  std::int32_t x, y;
  std::uint32_t token;
  double y_scale;
  // Pinning the bits to a written-out literal catches a quotient that rounds differently from the
  // stored scale.
  std::uint64_t y_scale_bits;  // the nearest double to the quotient, spelled out
  // Marks whether the record's next_list is 0, which holds only for the left lever.
  bool last;
};

void PrintTo(const SliderCase& c, std::ostream* os) { *os << c.name; }

class ThrottleSliderRecords : public ThrottleRecordsTest, public ::testing::WithParamInterface<SliderCase> {};

// The module-placed addresses (y_callback, failure_list, next_list) are copied into the expected
// record but checked to be non-zero. Every other byte is fixed: the x side is empty with scale
// 1.0, and y_var carries only the token.
TEST_P(ThrottleSliderRecords, ByteForByte) {
  const SliderCase& c = GetParam();
  const std::uint32_t slider = host->elements().at(c.chain_index);
  const auto record = host->read<Slider>(slider);
  EXPECT_NE(record.y_callback, 0u);
  EXPECT_NE(record.header.failure_list, 0u);
  EXPECT_EQ(record.header.next_list == 0, c.last);
  const Slider expected{
      .header =
          {
              .kind = 3,
              .bitmap_id = c.bitmap,
              .x = c.x,
              .y = c.y,
              .previous_x = 0,
              .previous_y = 0,
              .offset_x = 0,
              .offset_y = 0,
              .gauge_header = header,
              .previous_element = 0,
              .next_list = record.header.next_list,
              .failure_list = record.header.failure_list,
              .image_flags = 3,
              .word_52 = 0,
              .word_56 = 0,
          },
      .x_var = {.token = 0, .host_word_4 = 0, .host_word_8 = 0, .value = 0.0, .previous_value = 0.0},
      .x_callback = 0,
      .x_scale = 1.0,
      .word_100 = 0,
      .y_var = {.token = c.token, .host_word_4 = 0, .host_word_8 = 0, .value = 0.0, .previous_value = 0.0},
      .y_callback = record.y_callback,
      .y_scale = c.y_scale,
      .host_words = {},
  };
  EXPECT_EQ(bytes_of(record), bytes_of(expected));
  // The bytes check alone would pass on any c.y_scale equal to the record's scale. This one ties
  // the record to the literal.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(record.y_scale), c.y_scale_bits);
}

// Right and middle share a travel of 147 and left has 176. Each divided by 16383 and negated gives
// the scale, for example -147/16383 ≈ -0.008972715619849844.
INSTANTIATE_TEST_SUITE_P(Levers, ThrottleSliderRecords,
                         ::testing::Values(SliderCase{"right_lever", 1, 16384, 78, 224, 130, -147.0 / 16383.0,
                                                      std::bit_cast<std::uint64_t>(-0.008972715619849844), false},
                                           SliderCase{"middle_lever", 2, 12288, 51, 221, 129, -147.0 / 16383.0,
                                                      std::bit_cast<std::uint64_t>(-0.008972715619849844), false},
                                           SliderCase{"left_lever", 3, 8192, 8, 225, 128, -176.0 / 16383.0,
                                                      std::bit_cast<std::uint64_t>(-0.010742843191112739), true}),
                         [](const auto& info) { return std::string(info.param.name); });

// All three levers point at one failure list, and its bytes equal a value-initialized FailureList.
TEST_F(ThrottleRecordsTest, TheThreeLeversShareOneEmptyFailureList) {
  const std::vector<std::uint32_t> chain = host->elements();
  const auto failures = host->read<Slider>(chain[1]).header.failure_list;
  ASSERT_NE(failures, 0u);
  // Indices 2 and 3 are compared against the right lever at index 1.
  for (std::size_t i = 2; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(host->read<Slider>(chain[i]).header.failure_list, failures);
  }
  EXPECT_EQ(guest_bytes<FailureList>(*host, failures), bytes_of(FailureList{}));
}

TEST_F(ThrottleRecordsTest, TheLeversHaveThreeDistinctValueCallbacks) {
  const std::vector<std::uint32_t> chain = host->elements();
  const auto right = host->read<Slider>(chain[1]).y_callback;
  const auto middle = host->read<Slider>(chain[2]).y_callback;
  const auto left = host->read<Slider>(chain[3]).y_callback;
  EXPECT_NE(right, middle);
  EXPECT_NE(middle, left);
  EXPECT_NE(right, left);
}

// The list is read as six consecutive records: group start, three lever areas, group end and end
// of list. The handler addresses come from the records themselves and are checked afterwards.
TEST_F(ThrottleRecordsTest, MouseAreaListIsOneGroupOfThreeLeverAreas) {
  const std::uint32_t list = registered_mouse_list();
  ASSERT_NE(list, 0u);
  std::vector<MouseArea> records;
  for (std::uint32_t i = 0; i < 6; ++i) records.push_back(host->read<MouseArea>(list + i * sizeof(MouseArea)));
  // Marker rows carry only their kind, with cursor -1 and every other field zero.
  const auto none = [](std::uint32_t kind) {
    return MouseArea{.kind = kind,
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
  };
  const auto lever = [](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t handler) {
    return MouseArea{.kind = kArea,
                     .x = x,
                     .y = y,
                     .width = w,
                     .height = h,
                     .cursor = 5,
                     .help_id = 0xA019,
                     .event_mask = 0x20800000,
                     .event_id = 0,
                     .handler = handler,
                     .handler_data = 0};
  };
  // The areas run left to right by x (11, 53, 84), the reverse of the element chain.
  const MouseArea expected[] = {
      none(kGroupStart),
      lever(11, 33, 37, 250, records[1].handler),
      lever(53, 63, 25, 197, records[2].handler),
      lever(84, 63, 44, 197, records[3].handler),
      none(kGroupEnd),
      none(kEndOfList),
  };
  for (std::uint32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bytes_of(records[i]), bytes_of(expected[i]));
  }
  for (std::uint32_t i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(records[i].handler, 0u);
    // Each handler is compared with every earlier one, so the three are pairwise distinct.
    for (std::uint32_t j = 1; j < i; ++j) EXPECT_NE(records[i].handler, records[j].handler);
  }
}

TEST_F(ThrottleRecordsTest, SetupInstallsTreeAndRegistersAreasWithoutPreparingVariables) {
  const std::uint32_t root = host->root_element();
  // The value passed to set-up must reappear unchanged as the second argument of the first call.
  host->setup(0x600DF00D);
  const std::vector<ServiceCall>& calls = host->service_calls();
  // Exactly three calls: 25 with the root, then 32 and 33 on the mouse list. No variable is
  // prepared.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (ServiceCall{25, {root, 0x600DF00D}}));
  const std::optional<std::uint32_t> record = host->image_record(root);
  ASSERT_TRUE(record.has_value());
  // The image record the host assigned to the root is stored back into the plate's image_record
  // field. This is why the records test below skips the plate.
  EXPECT_EQ(host->read<std::uint32_t>(root + offsetof(StaticImage, image_record)), *record);
  const std::uint32_t list = calls[1].arguments.at(0);
  EXPECT_EQ(calls[1], (ServiceCall{32, {list, header, *record + 4}}));
  EXPECT_EQ(calls[2], (ServiceCall{33, {list, header}}));
  // Set-up's registration leaves these two words in the image record at offsets 4 and 8.
  EXPECT_EQ(host->read<std::int32_t>(*record + 4), 146);
  EXPECT_EQ(host->read<std::int32_t>(*record + 8), 328);
  EXPECT_TRUE(host->mouse_registered());
  // Set-up queued no events.
  EXPECT_TRUE(host->events().empty());
}

TEST_F(ThrottleRecordsTest, TeardownUnregistersAreasThenReleasesTree) {
  const std::uint32_t list = registered_mouse_list();
  // Clearing after set-up leaves only teardown's calls in the log.
  host->clear_log();
  host->teardown();
  // The mouse areas are unregistered with the same list and header before the tree is released
  // with 31.
  EXPECT_EQ(host->service_calls(), (std::vector<ServiceCall>{{34, {list, header}}, {31, {host->root_element()}}}));
  EXPECT_FALSE(host->mouse_registered());
}

TEST_F(ThrottleRecordsTest, SetupAndTeardownLeaveEveryModuleRecordAsLoaded) {
  const std::vector<std::uint32_t> chain = host->elements();
  std::vector<std::vector<std::uint8_t>> before;
  // The plate is left out because set-up writes its image_record, so before[i - 1] holds element
  // i.
  for (std::size_t i = 1; i < chain.size(); ++i) before.push_back(guest_bytes<Slider>(*host, chain[i]));
  const std::vector<std::uint8_t> header_before = guest_bytes<GaugeHeader>(*host, header);
  host->setup();
  host->teardown();
  for (std::size_t i = 1; i < chain.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(guest_bytes<Slider>(*host, chain[i]), before[i - 1]);
  }
  EXPECT_EQ(guest_bytes<GaugeHeader>(*host, header), header_before);
}

}  // namespace
