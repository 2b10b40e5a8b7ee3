// The magneto/starter switch's records, byte for byte as the host reads them from the loaded
// module, and the service calls of its set-up and tear-down.
#include <gtest/gtest.h>

#include "module_files.h"
#include "record_bytes.h"

namespace GAUGE_UNITY_ID {

using namespace gauge;
using bench::ResolvedArea;
using bench::ServiceCall;
using testing_support::bytes_of;
using testing_support::guest_bytes;
using testing_support::load_dist;
using testing_support::next_list;

// Each test gets a freshly loaded module with no set-up run yet, so tests that need the set-up
// records call setup() or setup_records() themselves.
class MagRecordsTest : public ::testing::Test {
 protected:
  // Declared first because header and root are initialised from it, and members initialise in
  // declaration order.
  std::unique_ptr<bench::Host> host = load_dist("tovel_orvik_mag.dll");
  // Address of the module's gauge header, read before any set-up; element fields and service-call
  // arguments are later compared against it.
  std::uint32_t header = host->gauge_header();
  std::uint32_t root = host->root_element();

  GaugeHeader header_record() const { return host->read<GaugeHeader>(header); }

  // The mouse-area list and the two prepared variable records, as set-up hands them to the host.
  struct SetupRecords {
    std::uint32_t mouse_list;
    std::uint32_t var_136;
    std::uint32_t var_132;
  };
  // Runs set-up with its default argument and picks records out of the service log by call index.
  // The last of the three calls used carries the mouse-area list, and the two before it carry the
  // records for 136 and 132. These indices hold only while set-up keeps the call order that the
  // set-up test asserts.
  SetupRecords setup_records() {
    host->setup();
    const std::vector<ServiceCall>& calls = host->service_calls();
    // The braces follow the field order, so the list comes first although its call is the last of
    // the three.
    return {calls.at(3).arguments.at(0), calls.at(1).arguments.at(0), calls.at(2).arguments.at(0)};
  }
};

// Face and key are the only two elements, and the face links to the key through its next list.
// Each record is compared byte for byte, so unnamed words and padding must match too.
TEST_F(MagRecordsTest, ElementChainIsTheFaceThenTheKey) {
  const std::vector<std::uint32_t> chain = host->elements();
  ASSERT_EQ(chain.size(), 2u);
  const std::uint32_t face = chain[0], key = chain[1];
  EXPECT_EQ(host->read<std::uint32_t>(header_record().element_root), face);

  const auto face_record = host->read<StaticImage>(face);
  EXPECT_EQ(next_list(*host, face_record.header.next_list), (std::vector<std::uint32_t>{key, 0}));
  // next_list is taken from the record itself because the module places that list; only the list's
  // contents are checked, above.
  const StaticImage expected_face{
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
              .next_list = face_record.header.next_list,
              .failure_list = 0,
              .image_flags = 1,
              .word_52 = 0,
              .word_56 = 0,
          },
      .image_record = 0,
      .host_words = {},
  };
  EXPECT_EQ(bytes_of(face_record), bytes_of(expected_face));

  const auto key_record = host->read<FrameImage>(key);
  // The callback is a code address in the module, so only its presence is checked before it is
  // copied into the expected record.
  EXPECT_NE(key_record.callback, 0u);
  // Bitmap 300 with step 3 and five frames gives frames 300, 303, 306, 309 and 312. var is all
  // zero because set-up never prepares the key's own variable record.
  const FrameImage expected_key{
      .header =
          {
              .kind = 4,
              .bitmap_id = 300,
              .x = 10,
              .y = 7,
              .previous_x = 0,
              .previous_y = 0,
              .offset_x = 0,
              .offset_y = 0,
              .gauge_header = header,
              .previous_element = 0,
              .next_list = 0,
              .failure_list = 0,
              .image_flags = 3,
              .word_52 = 0,
              .word_56 = 0,
          },
      .var = {.token = 0, .host_word_4 = 0, .host_word_8 = 0, .value = 0.0, .previous_value = 0.0},
      .callback = key_record.callback,
      .frame_step = 3,
      .words_96 = {},
      .frame_count = 5,
      .words_116 = {},
  };
  EXPECT_EQ(bytes_of(key_record), bytes_of(expected_key));
}

TEST_F(MagRecordsTest, EveryKeyFrameIsABitmapOfTheModule) {
  const auto key = host->read<FrameImage>(host->elements().at(1));
  // The ids are read from the record, so for frame 4 the id is 300 + 4 × 3 = 312.
  for (std::uint32_t frame = 0; frame < key.frame_count; ++frame) {
    const std::uint32_t id = key.header.bitmap_id + frame * key.frame_step;
    SCOPED_TRACE(id);
    EXPECT_NE(host->image().bitmap(id), nullptr);
  }
}

// The argument given to set-up travels only as the second argument of the first call, next to the
// root element. The two prepare calls are told apart by the token in the first word of the record
// each one passes.
TEST_F(MagRecordsTest, SetupInstallsTreePreparesVariable136Then132ThenRegistersMouseAreas) {
  host->setup(0xCAFE0001);
  const std::vector<ServiceCall>& calls = host->service_calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], (ServiceCall{25, {root, 0xCAFE0001}}));
  ASSERT_EQ(calls[1].position, 38u);
  ASSERT_EQ(calls[2].position, 38u);
  EXPECT_EQ(host->read<std::uint32_t>(calls[1].arguments.at(0)), 136u);
  EXPECT_EQ(host->read<std::uint32_t>(calls[2].arguments.at(0)), 132u);
  const std::optional<std::uint32_t> record = host->image_record(root);
  ASSERT_TRUE(record.has_value());
  const std::uint32_t list = calls[3].arguments.at(0);
  // The list is registered with the header and with the address four bytes into the root's image
  // record. The module fills that record's words at +4 and +8 with 111 and 161.
  EXPECT_EQ(calls[3], (ServiceCall{32, {list, header, *record + 4}}));
  EXPECT_EQ(calls[4], (ServiceCall{33, {list, header}}));
  EXPECT_EQ(host->read<std::int32_t>(*record + 4), 111);
  EXPECT_EQ(host->read<std::int32_t>(*record + 8), 161);
  EXPECT_TRUE(host->events().empty());
}

// Tear-down undoes the registration first and releases the tree last, the reverse of set-up.
// Clearing the log leaves only tear-down's calls to compare.
TEST_F(MagRecordsTest, TeardownUnregistersMouseAreasThenReleasesTree) {
  const SetupRecords records = setup_records();
  host->clear_log();
  host->teardown();
  EXPECT_EQ(host->service_calls(), (std::vector<ServiceCall>{{34, {records.mouse_list, header}}, {31, {root}}}));
}

TEST_F(MagRecordsTest, SetupAfterTeardownPreparesTheSameRecordsAgain) {
  host->setup(9);
  // This is a copy, not a reference, so clear_log below cannot empty it. Equality then also
  // requires the same list and variable addresses, so set-up reuses its records.
  const std::vector<ServiceCall> first = host->service_calls();
  host->teardown();
  host->clear_log();
  host->setup(9);
  EXPECT_EQ(host->service_calls(), first);
}

TEST_F(MagRecordsTest, FreeStandingVariablesHoldOnlyTheirTokens) {
  const SetupRecords records = setup_records();
  const std::uint32_t key_var = host->elements().at(1) + offsetof(FrameImage, var);
  const std::pair<std::uint32_t, std::uint32_t> vars[] = {{records.var_136, 136}, {records.var_132, 132}};
  for (const auto& [var, token] : vars) {
    SCOPED_TRACE(token);
    const HostVar expected{.token = token, .host_word_4 = 0, .host_word_8 = 0, .value = 0.0, .previous_value = 0.0};
    // A prepared record holds its token in the first word and zeros in every other byte, read
    // straight from guest memory.
    EXPECT_EQ(guest_bytes<HostVar>(*host, var), bytes_of(expected));
    EXPECT_NE(var, key_var) << "the key's own record is never prepared";
  }
  EXPECT_NE(records.var_136, records.var_132);
}

// The list is ten MouseArea records laid end to end from the address that set-up registered.
TEST_F(MagRecordsTest, MouseAreaListHasItsTenRecordsInOrder) {
  const SetupRecords records = setup_records();
  const auto record_at = [&](std::uint32_t i) {
    return host->read<MouseArea>(records.mouse_list + i * static_cast<std::uint32_t>(sizeof(MouseArea)));
  };
  // Handlers are code addresses, so they are only required to be present and distinct before they
  // are put into the expected records.
  const std::uint32_t left = record_at(2).handler, right = record_at(3).handler, start = record_at(6).handler;
  EXPECT_NE(left, 0u);
  EXPECT_NE(right, 0u);
  EXPECT_NE(start, 0u);
  EXPECT_NE(left, right);
  EXPECT_NE(left, start);
  EXPECT_NE(right, start);

  // Structural records, that is group markers and the end of list, carry no handler, cursor -1 and
  // no event mask.
  const auto boxed = [](u32 kind, i32 x, i32 y, i32 w, i32 h) {
    return MouseArea{.kind = kind,
                     .x = x,
                     .y = y,
                     .width = w,
                     .height = h,
                     .cursor = -1,
                     .help_id = 0,
                     .event_mask = 0,
                     .event_id = 0,
                     .handler = 0,
                     .handler_data = 0};
  };
  const auto area = [](i32 x, i32 y, i32 w, i32 h, i32 cursor, u32 handler) {
    return MouseArea{.kind = kArea,
                     .x = x,
                     .y = y,
                     .width = w,
                     .height = h,
                     .cursor = cursor,
                     .help_id = 0,
                     .event_mask = 0x20000000,
                     .event_id = 0,
                     .handler = handler,
                     .handler_data = 0};
  };
  // An outer group at 0,0 wraps two groups: one at 12,60 holds the left and right areas 44 pixels
  // apart, and one at 41,123 holds the starter. The outer group closes at index 8 and index 9 ends
  // the list.
  const MouseArea expected[] = {
      boxed(kGroupStart, 0, 0, 0, 0), boxed(kGroupStart, 12, 60, 87, 40), area(0, 0, 43, 40, 2, left),
      area(44, 0, 43, 40, 1, right),  boxed(kGroupEnd, 0, 0, 0, 0),       boxed(kGroupStart, 41, 123, 26, 26),
      area(0, 0, 26, 26, 5, start),   boxed(kGroupEnd, 0, 0, 0, 0),       boxed(kGroupEnd, 0, 0, 0, 0),
      boxed(kEndOfList, 0, 0, 0, 0),
  };
  for (std::uint32_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(bytes_of(record_at(i)), bytes_of(expected[i]));
  }
}

TEST_F(MagRecordsTest, AreasCoverTheDialsLowerHalvesAndTheButtonInBackgroundPixels) {
  const SetupRecords records = setup_records();
  const auto handler_of = [&](std::uint32_t i) {
    return host->read<MouseArea>(records.mouse_list + i * static_cast<std::uint32_t>(sizeof(MouseArea))).handler;
  };
  // Only the three handler records come back, placed by adding the offsets of their enclosing
  // groups: the right knob's x of 44 becomes 12 + 44 = 56 and its y of 0 becomes 60.
  const std::vector<ResolvedArea> areas = host->mouse_areas();
  ASSERT_EQ(areas.size(), 3u);
  const ResolvedArea expected[] = {
      {.record = 2,
       .x = 12,
       .y = 60,
       .width = 43,
       .height = 40,
       .handler = handler_of(2),
       .cursor = 2,
       .help_id = 0,
       .event_mask = 0x20000000},
      {.record = 3,
       .x = 56,
       .y = 60,
       .width = 43,
       .height = 40,
       .handler = handler_of(3),
       .cursor = 1,
       .help_id = 0,
       .event_mask = 0x20000000},
      {.record = 6,
       .x = 41,
       .y = 123,
       .width = 26,
       .height = 26,
       .handler = handler_of(6),
       .cursor = 5,
       .help_id = 0,
       .event_mask = 0x20000000},
  };
  for (std::size_t i = 0; i < areas.size(); ++i) {
    SCOPED_TRACE(i);
    const ResolvedArea& a = areas[i];
    const ResolvedArea& e = expected[i];
    // Only these nine fields are compared, so any other members of ResolvedArea are left out of
    // the check.
    EXPECT_EQ(std::tie(a.record, a.x, a.y, a.width, a.height, a.handler, a.cursor, a.help_id, a.event_mask),
              std::tie(e.record, e.x, e.y, e.width, e.height, e.handler, e.cursor, e.help_id, e.event_mask));
  }
}

}  // namespace
