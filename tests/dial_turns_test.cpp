// A needle's dial points seen from its pivot: validate warns where neighbouring points lie half a
// turn or more apart, or where the table turns back the other way, and nowhere else.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "catalogue_cases.h"

namespace GAUGE_UNITY_ID {

using namespace catalogue_cases;

// Dial points seen from the needle's pivot (1, 1) of the sound fixture, whose table (0, 1), (2, 0),
// (3, 1) turns clockwise twice: which tables the needle would turn through the wrong way.
struct DialTurnCase {
  const char* name;
  std::array<std::array<std::int32_t, 2>, 3> points;
  const char* where;              // of the finding, or nullptr for none
  const char* against = nullptr;  // the message's turn against the table's way, where it names one
};

void PrintTo(const DialTurnCase& c, std::ostream* out) { *out << c.name; }

class DialTurns : public ::testing::TestWithParam<DialTurnCase> {};

TEST_P(DialTurns, WarnsWhereNeighboursAreHalfATurnOrMoreApart) {
  const DialTurnCase& c = GetParam();
  Mutant m(sound());
  const std::uint32_t table = m.get<std::uint32_t>(m.element(kNeedleElement) + offsetof(gauge::Needle, dial_points));
  for (std::uint32_t i = 0; i < c.points.size(); ++i) {
    m.put<std::int32_t>(table + 24 * i, c.points[i][0]);
    m.put<std::int32_t>(table + 24 * i + 4, c.points[i][1]);
  }
  std::vector<std::string> wheres;
  std::string message;
  for (const bench::Finding& f : m.validate().findings) {
    if (f.id == "needle.dial-points-half-turn-apart") {
      wheres.push_back(f.where);
      message = f.message;
    }
  }
  if (c.against != nullptr) {
    EXPECT_NE(message.find(c.against), std::string::npos) << message;
  }
  if (c.where == nullptr) {
    EXPECT_TRUE(wheres.empty()) << wheres.front();
  } else {
    ASSERT_EQ(wheres.size(), 1u);
    EXPECT_TRUE(wheres[0].ends_with(c.where)) << wheres[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Needle, DialTurns,
    ::testing::Values(DialTurnCase{"clockwise_throughout", {{{0, 1}, {2, 0}, {3, 1}}}, nullptr},
                      DialTurnCase{"counter_clockwise_throughout", {{{3, 1}, {2, 0}, {0, 1}}}, nullptr},
                      DialTurnCase{"opposite_neighbours", {{{0, 1}, {2, 0}, {0, 2}}}, "dial points 1 and 2"},
                      DialTurnCase{"back_the_other_way",
                                   {{{0, 1}, {2, 0}, {0, 0}}},
                                   "dial table",
                                   "clockwise from point 0 to 1 (135.0 degrees) but counter-clockwise from point 1 "
                                   "to 2 (90.0 degrees)"},
                      // Opposite, but not neighbours: the turns between are each under half a turn.
                      DialTurnCase{"opposite_ends_through_the_middle", {{{0, 1}, {1, 0}, {2, 1}}}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace GAUGE_UNITY_ID
