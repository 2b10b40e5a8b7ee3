// The records layer on its own: its walkers read any module memory that implements the view of
// module_memory.h, not only a host's; which area a point falls in; and what the bench reads off a
// log of service calls, from the one table of services.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "gauge_records.h"
#include "module_files.h"
#include "service_calls.h"
#include "text.h"

namespace GAUGE_UNITY_ID {

using bench::ResolvedArea;

// A module's memory made of bytes the test writes: its image at kBase, nothing mapped elsewhere.
class BytesMemory final : public bench::ModuleMemory {
 public:
  static constexpr std::uint32_t kBase = 0x10000000;

  explicit BytesMemory(std::uint32_t size) : bytes_(size, 0) {}

  template <class T>
  void put(std::uint32_t address, const T& value) {
    std::memcpy(bytes_.data() + (address - kBase), &value, sizeof(T));
  }

  bool in_image(std::uint32_t address, std::uint32_t size = 1) const override {
    return address >= kBase && std::uint64_t{address} + size <= std::uint64_t{kBase} + bytes_.size();
  }
  std::uint32_t preferred_address(std::uint32_t address) const override { return address; }
  std::string describe_address(std::uint32_t address) const override {
    return bench::hex(address) + (in_image(address) ? " (bytes)" : " (outside the module)");
  }
  void read_bytes(std::uint32_t address, std::span<std::uint8_t> out) const override {
    if (!in_image(address, static_cast<std::uint32_t>(out.size()))) {
      throw bench::RecordsError("nothing is mapped at " + bench::hex(address));
    }
    std::memcpy(out.data(), bytes_.data() + (address - kBase), out.size());
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

gauge::MouseArea mouse_record(std::uint32_t kind, std::int32_t x = 0, std::int32_t y = 0, std::int32_t width = 0,
                              std::int32_t height = 0) {
  return {
      .kind = kind,
      .x = x,
      .y = y,
      .width = width,
      .height = height,
      .cursor = 0,
      .help_id = 0,
      .event_mask = 0,
      .event_id = 0,
      .handler = 0,
      .handler_data = 0,
  };
}

// ---- A mouse-area list read from bytes ----------------------------------------------------------

struct AreaBox {
  std::size_t record;
  std::int32_t x, y, width, height;
};

struct MouseListCase {
  const char* name;
  std::vector<gauge::MouseArea> records;  // written from the start of the image
  std::uint32_t image_size;
  std::vector<AreaBox> areas;          // the areas read, in list order
  std::optional<std::string> problem;  // the one problem, if the list is faulty
  bool ended;                          // read to its end record with every group closed
};

void PrintTo(const MouseListCase& c, std::ostream* out) { *out << c.name; }

class MouseListFromBytes : public testing::TestWithParam<MouseListCase> {};

TEST_P(MouseListFromBytes, AreasAndProblems) {
  const MouseListCase& c = GetParam();
  BytesMemory memory(c.image_size);
  for (std::size_t i = 0; i < c.records.size(); ++i) {
    memory.put(BytesMemory::kBase + static_cast<std::uint32_t>(i * sizeof(gauge::MouseArea)), c.records[i]);
  }
  const bench::MouseList list = bench::read_mouse_list(memory, BytesMemory::kBase);
  const std::vector<ResolvedArea> areas = list.areas();
  ASSERT_EQ(areas.size(), c.areas.size());
  for (std::size_t i = 0; i < areas.size(); ++i) {
    SCOPED_TRACE("area " + std::to_string(i));
    EXPECT_EQ(areas[i].record, c.areas[i].record);
    EXPECT_EQ(areas[i].x, c.areas[i].x);
    EXPECT_EQ(areas[i].y, c.areas[i].y);
    EXPECT_EQ(areas[i].width, c.areas[i].width);
    EXPECT_EQ(areas[i].height, c.areas[i].height);
  }
  EXPECT_EQ(list.ended, c.ended);
  if (c.problem) {
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_EQ(list.problems[0].id, *c.problem);
  } else {
    EXPECT_TRUE(list.problems.empty()) << list.problems.front().id << ": " << list.problems.front().message;
  }
}

constexpr std::uint32_t kRoomy = 0x1000;

INSTANTIATE_TEST_SUITE_P(
    RecordsLayer, MouseListFromBytes,
    testing::Values(MouseListCase{"group_of_two_areas",
                                  {mouse_record(gauge::kGroupStart, 5, 6), mouse_record(gauge::kArea, 1, 2, 10, 11),
                                   mouse_record(gauge::kArea, 3, 4, 5, 7), mouse_record(gauge::kGroupEnd),
                                   mouse_record(gauge::kEndOfList)},
                                  kRoomy,
                                  {{1, 6, 8, 10, 11}, {2, 8, 10, 5, 7}},
                                  std::nullopt,
                                  true},
                    MouseListCase{"nested_groups_add_their_corners",
                                  {mouse_record(gauge::kGroupStart, 5, 5), mouse_record(gauge::kGroupStart, 10, -20),
                                   mouse_record(gauge::kArea, 1, 1, 2, 3), mouse_record(gauge::kGroupEnd),
                                   mouse_record(gauge::kArea, 0, 0, 4, 4), mouse_record(gauge::kGroupEnd),
                                   mouse_record(gauge::kEndOfList)},
                                  kRoomy,
                                  {{2, 16, -14, 2, 3}, {4, 5, 5, 4, 4}},
                                  std::nullopt,
                                  true},
                    // The image ends after the area: the list is reported, not followed beyond the image.
                    MouseListCase{"list_running_past_the_image",
                                  {mouse_record(gauge::kGroupStart), mouse_record(gauge::kArea, 0, 0, 1, 1)},
                                  2 * sizeof(gauge::MouseArea),
                                  {{1, 0, 0, 1, 1}},
                                  "mouse.list-unterminated",
                                  false},
                    MouseListCase{"area_in_no_group",
                                  {mouse_record(gauge::kArea, 7, 8, 9, 10), mouse_record(gauge::kEndOfList)},
                                  kRoomy,
                                  {{0, 7, 8, 9, 10}},
                                  "mouse.area-outside-group",
                                  true}),
    [](const testing::TestParamInfo<MouseListCase>& info) { return std::string(info.param.name); });

// A read the view cannot make throws the records layer's own error, which a host's error is.
TEST(RecordsLayer, UnmappedReadThrowsRecordsError) {
  const BytesMemory memory(16);
  EXPECT_THROW((void)memory.read<std::uint32_t>(BytesMemory::kBase + 14), bench::RecordsError);
  EXPECT_EQ(memory.read<std::uint32_t>(BytesMemory::kBase + 12), 0u);
  const auto host = testing_support::load_dist("tovel_orvik_fuel.dll");
  const bench::ModuleMemory& view = *host;
  try {
    (void)view.read<std::uint32_t>(0x100);
    ADD_FAILURE() << "a read at 0x100 did not throw";
  } catch (const bench::RecordsError& error) {
    EXPECT_NE(dynamic_cast<const bench::HostError*>(&error), nullptr);
    EXPECT_NE(std::string(error.what()).find("nothing is mapped there"), std::string::npos) << error.what();
  }
}

// ---- Which area a point falls in -----------------------------------------------------------------

// The areas: 0 at (10, 20) 30 x 40; 1 at (30, 50) 20 x 20, under 0's lower right corner; 2 of no
// width at (0, 0); 3 at (-5, -5) 10 x 10, reaching past the background's corner.
const std::vector<ResolvedArea> kAreas = {
    {.record = 1,
     .x = 10,
     .y = 20,
     .width = 30,
     .height = 40,
     .handler = 0x10001000,
     .cursor = 0,
     .help_id = 0,
     .event_mask = 0},
    {.record = 2,
     .x = 30,
     .y = 50,
     .width = 20,
     .height = 20,
     .handler = 0x10001010,
     .cursor = 0,
     .help_id = 0,
     .event_mask = 0},
    {.record = 4,
     .x = 0,
     .y = 0,
     .width = 0,
     .height = 10,
     .handler = 0x10001020,
     .cursor = 0,
     .help_id = 0,
     .event_mask = 0},
    {.record = 5,
     .x = -5,
     .y = -5,
     .width = 10,
     .height = 10,
     .handler = 0x10001030,
     .cursor = 0,
     .help_id = 0,
     .event_mask = 0},
};

struct HitCase {
  const char* name;
  std::int32_t x, y;
  std::optional<std::size_t> record;  // the area hit, by its record, if any
  std::int32_t in_x = 0, in_y = 0;    // the point relative to the area
};

void PrintTo(const HitCase& c, std::ostream* out) { *out << c.name; }

class AreaAt : public testing::TestWithParam<HitCase> {};

TEST_P(AreaAt, FirstAreaHoldingThePoint) {
  const HitCase& c = GetParam();
  const std::optional<bench::Hit> hit = bench::area_at(kAreas, c.x, c.y);
  ASSERT_EQ(hit.has_value(), c.record.has_value()) << "at " << c.x << ", " << c.y;
  if (!hit) return;
  EXPECT_EQ(hit->area.record, *c.record);
  EXPECT_EQ(hit->x, c.in_x);
  EXPECT_EQ(hit->y, c.in_y);
}

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

INSTANTIATE_TEST_SUITE_P(RecordsLayer, AreaAt,
                         testing::Values(HitCase{"top_left_corner", 10, 20, 1, 0, 0},
                                         HitCase{"bottom_right_corner", 39, 59, 1, 29, 39},
                                         HitCase{"just_right_of_the_box", 40, 20, std::nullopt},
                                         HitCase{"just_below_the_box", 10, 60, std::nullopt},
                                         HitCase{"overlap_goes_to_the_first_listed", 35, 55, 1, 25, 35},
                                         HitCase{"second_area_where_it_lies_alone", 45, 65, 2, 15, 15},
                                         HitCase{"area_of_no_width_holds_nothing", 0, 3, 5, 5, 8},
                                         HitCase{"area_past_the_corner", -5, -5, 5, 0, 0},
                                         HitCase{"just_outside_the_corner_area", 5, 5, std::nullopt},
                                         HitCase{"largest_point", kMax, kMax, std::nullopt},
                                         HitCase{"smallest_point", kMin, kMin, std::nullopt}),
                         [](const testing::TestParamInfo<HitCase>& info) { return std::string(info.param.name); });

// ---- What a log of service calls tells --------------------------------------------------------------

struct LabelCase {
  const char* name;
  std::uint32_t position;
  std::string label;
};

void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.name; }

class ServiceLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(ServiceLabel, NamesTheOfferedOnes) {
  const LabelCase& c = GetParam();
  EXPECT_EQ(bench::service_label(c.position), c.label);
  EXPECT_EQ(std::string(bench::service_name(c.position)).empty(), gauge::find_service(c.position) == nullptr);
}

INSTANTIATE_TEST_SUITE_P(RecordsLayer, ServiceLabel,
                         testing::Values(LabelCase{"first_tree_service", 24, "service 24 (tree service 24)"},
                                         LabelCase{"install_tree", 25, "service 25 (install element tree)"},
                                         LabelCase{"register_mouse", 32, "service 32 (register mouse areas)"},
                                         LabelCase{"read_variable", 40, "service 40 (read_variable)"},
                                         LabelCase{"gap_between_tree_services", 30, "service 30"},
                                         LabelCase{"position_0", 0, "service 0"},
                                         LabelCase{"beyond_the_table", 64, "service 64"}),
                         [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

TEST(RecordsLayer, PreparedVariablesInCallOrder) {
  const std::vector<bench::ServiceCall> calls = {
      {gauge::kServiceInstallTree, {0x10002000, 0}},  {gauge::kServicePrepareVariable, {0x10003000}},
      {gauge::kServiceSendEvent, {0x10003100, 1}},    {gauge::kServiceReadVariable, {0x10003200}},
      {gauge::kServicePrepareVariable, {0x10003300}}, {gauge::kServicePrepareVariable, {0x10003000}},
  };
  EXPECT_EQ(bench::prepared_variables(calls), (std::vector<std::uint32_t>{0x10003000, 0x10003300, 0x10003000}));
  EXPECT_TRUE(bench::prepared_variables({}).empty());
}

// What the host offers, position by position, is the table's: a service it does not list is
// refused, and each listed one takes what the table says. Set-up of every module we build calls
// install, prepare, register and activate, each logged with as many arguments as the table gives.
TEST(RecordsLayer, HostLogsEachServiceWithTheTablesArguments) {
  const auto host = testing_support::load_dist("tovel_orvik_fuel.dll");
  host->setup();
  ASSERT_FALSE(host->service_calls().empty());
  for (const bench::ServiceCall& call : host->service_calls()) {
    SCOPED_TRACE(bench::service_label(call.position));
    const gauge::Service* service = gauge::find_service(call.position);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(call.arguments.size(), service->arguments);
  }
}

}  // namespace GAUGE_UNITY_ID
