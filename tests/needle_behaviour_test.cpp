// What every needle gauge inherits (gauge_behaviours.h): each gauge's needle test instantiates
// these with its own table.
#include <bit>
#include <cmath>
#include <limits>

#include "artwork_support.h"
#include "gauge_behaviours.h"
#include "sweep_support.h"

namespace testing_support {
namespace GAUGE_UNITY_ID {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

struct Input {
  const char* name;
  std::uint64_t bits;
};

// Inputs every needle meets from some host: not numbers of every kind, the ends of the doubles,
// and ordinary values around zero.
const Input kHostileInputs[] = {
    {"quiet NaN", 0x7FF8000000000000},
    {"negative NaN with payload", 0xFFF8000000000123},
    {"signalling NaN", 0x7FF0000000000001},
    {"positive infinity", bits(kInf)},
    {"negative infinity", bits(-kInf)},
    {"largest double", bits(kMax)},
    {"lowest double", bits(-kMax)},
    {"smallest positive", bits(kTiny)},
    {"smallest negative", bits(-kTiny)},
    {"zero", bits(0.0)},
    {"negative zero", bits(-0.0)},
    {"minus one", bits(-1.0)},
    {"one million", bits(1e6)},
};

class NeedleRun {
 public:
  explicit NeedleRun(const NeedleSpec& spec) : spec_(spec), host_(load_dist(spec.module.file)) {
    host_->setup();
    needle_ = host_->elements().at(spec.element);
  }

  double value_for(double input) {
    for (const std::uint32_t token : spec_.tokens) host_->set_variable(token, input);
    return host_->element_value(needle_);
  }

  gauge::Needle record() const { return host_->read<gauge::Needle>(needle_); }

  // The elements drawn after the needle whose bitmap covers background pixel (x, y), by their index.
  std::vector<std::size_t> covering_after_the_needle(int x, int y) const {
    std::vector<std::size_t> covering;
    const std::vector<std::uint32_t> chain = host_->elements();
    for (std::size_t i = spec_.element + 1; i < chain.size(); ++i) {
      const auto header = host_->read<gauge::ElementHeader>(chain[i]);
      const bench::Bitmap* bitmap = host_->image().bitmap(header.bitmap_id);
      if (bitmap != nullptr && x >= header.x && x < header.x + bitmap->width && y >= header.y &&
          y < header.y + bitmap->height) {
        covering.push_back(i);
      }
    }
    return covering;
  }

  // The background's bitmap, as the module carries it.
  const bench::Bitmap& background() const {
    const auto root = host_->read<gauge::ElementHeader>(host_->elements().at(0));
    const bench::Bitmap* bitmap = host_->image().bitmap(root.bitmap_id);
    if (bitmap == nullptr) throw std::runtime_error("no bitmap " + std::to_string(root.bitmap_id));
    return *bitmap;
  }

  std::vector<gauge::DialPoint> table() const {
    const gauge::Needle n = record();
    std::vector<gauge::DialPoint> points(n.dial_point_count);
    for (std::size_t i = 0; i < points.size(); ++i) {
      points[i] =
          host_->read<gauge::DialPoint>(n.dial_points + static_cast<std::uint32_t>(i * sizeof(gauge::DialPoint)));
    }
    return points;
  }

 private:
  const NeedleSpec& spec_;
  std::unique_ptr<bench::Host> host_;
  std::uint32_t needle_ = 0;
};

TEST_P(NeedleBehaviour, ValueIsHeldWithinTheDialTableAndNotANumberIsTheLowerLimit) {
  NeedleRun run(GetParam());
  const std::vector<gauge::DialPoint> table = run.table();
  ASSERT_GE(table.size(), 2u);
  const double lower = table.front().value;
  const double upper = table.back().value;
  for (const Input& input : kHostileInputs) {
    SCOPED_TRACE(input.name);
    const double given = std::bit_cast<double>(input.bits);
    const double value = run.value_for(given);
    EXPECT_TRUE(value >= lower && value <= upper) << value << " outside " << lower << " to " << upper;
    if (std::isnan(given)) {
      EXPECT_EQ(Exactly{value}, Exactly{lower});
    }
  }
  EXPECT_EQ(Exactly{run.value_for(kInf)}, Exactly{upper});
  EXPECT_EQ(Exactly{run.value_for(-kInf)}, Exactly{lower});
}

// The property sweep of every needle gauge (scripts/sweep runs 100,000 inputs): generated inputs
// clustered about the dial values, each variable of the needle set to the input.
TEST_P(NeedleBehaviour, SweepStaysWithinTheDialTable) {
  NeedleRun run(GetParam());
  const std::vector<gauge::DialPoint> table = run.table();
  ASSERT_GE(table.size(), 2u);
  std::vector<double> boundaries;
  for (const gauge::DialPoint& point : table) boundaries.push_back(point.value);
  AdversarialDoubles inputs(boundaries, kSweepSeed);
  const double lower = table.front().value;
  const double upper = table.back().value;
  for (std::size_t i = 0, n = sweep_inputs(); i < n; ++i) {
    const double given = inputs.next();
    const double value = run.value_for(given);
    if (!(value >= lower && value <= upper) || (std::isnan(given) && !(Exactly{value} == Exactly{lower}))) {
      FAIL() << "input " << testing::PrintToString(Exactly{given}) << " gave " << testing::PrintToString(Exactly{value})
             << ", outside the dial table " << lower << " to " << upper << " or not its lower limit for NaN";
    }
  }
}

TEST_P(NeedleBehaviour, RecordsStandWhereTheLayoutSays) {
  const NeedleSpec& spec = GetParam();
  NeedleRun run(spec);
  const gauge::Needle n = run.record();
  EXPECT_EQ(n.header.kind, gauge::kNeedle);
  EXPECT_EQ(n.header.x, spec.position.x);
  EXPECT_EQ(n.header.y, spec.position.y);
  EXPECT_EQ(n.header.offset_x, spec.pivot.x);
  EXPECT_EQ(n.header.offset_y, spec.pivot.y);
  EXPECT_EQ(n.needle_x, spec.needle_point.x);
  EXPECT_EQ(n.needle_y, spec.needle_point.y);
  const std::vector<gauge::DialPoint> table = run.table();
  ASSERT_EQ(table.size(), spec.dial_table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE("dial point " + std::to_string(i));
    EXPECT_EQ(table[i].x, spec.dial_table[i].x);
    EXPECT_EQ(table[i].y, spec.dial_table[i].y);
    EXPECT_EQ(Exactly{table[i].value}, Exactly{spec.dial_table[i].value});
  }
}

// The background's dial, drawn from the same layout, has a light mark ending on each dial point and
// running towards the pivot: the needle points at the marks.
TEST_P(NeedleBehaviour, MarksOfTheBackgroundEndOnTheDialPoints) {
  const NeedleSpec& spec = GetParam();
  NeedleRun run(spec);
  const bench::Bitmap& dial = run.background();
  ASSERT_FALSE(spec.dial_table.empty());
  for (const layout::DialMark& mark : spec.dial_table) {
    SCOPED_TRACE(testing::Message() << "(" << mark.x << ", " << mark.y << ")");
    const double px = spec.position.x, py = spec.position.y;
    EXPECT_GT(brightness(dial.colour(mark.x, mark.y)), 180) << "the point is on a light mark";
    EXPECT_GT(brightness(colour_along(dial, px, py, mark.x, mark.y, -spec.mark_length)), 180)
        << "the mark runs towards the pivot";
    EXPECT_LT(brightness(colour_along(dial, px, py, mark.x, mark.y, 3.0)), 60) << "the mark ends there";
  }
}

// The needle turns about the hub the background paints: along the pivot's row and its column, the
// hub's shadow ring (the first pixels out from the pivot darker than the face around the hub) stands
// as far from the pivot on either side. Where an element drawn over the needle covers the hub, it
// covers the pivot.
TEST_P(NeedleBehaviour, HubStandsOnThePivot) {
  const NeedleSpec& spec = GetParam();
  NeedleRun run(spec);
  const int px = spec.position.x, py = spec.position.y;
  if (!spec.painted_hub) {
    EXPECT_FALSE(run.covering_after_the_needle(px, py).empty()) << "nothing drawn over the needle covers the pivot";
    return;
  }
  const bench::Bitmap& dial = run.background();
  constexpr int kBeyondTheHub = 16;  // pixels from the pivot: the face, past the hub and its shadow
  int face = 255;
  for (const auto& [dx, dy] :
       {std::pair{kBeyondTheHub, 0}, {-kBeyondTheHub, 0}, {0, kBeyondTheHub}, {0, -kBeyondTheHub}}) {
    face = std::min(face, brightness(dial.colour(px + dx, py + dy)));
  }
  // The distance from the pivot to the ring, walking (dx, dy) a pixel at a time.
  const auto ring = [&](int dx, int dy) {
    for (int step = 1; step < kBeyondTheHub; ++step) {
      if (brightness(dial.colour(px + step * dx, py + step * dy)) < face - 2) return step;
    }
    return -1;
  };
  const int left = ring(-1, 0), right = ring(1, 0), up = ring(0, -1), down = ring(0, 1);
  EXPECT_GT(left, 0) << "no shadow ring left of the pivot, on a face of brightness " << face;
  EXPECT_GT(up, 0) << "no shadow ring above the pivot, on a face of brightness " << face;
  EXPECT_EQ(left, right) << "the hub's ring stands " << left << " pixels left of the pivot and " << right << " right";
  EXPECT_EQ(up, down) << "the hub's ring stands " << up << " pixels above the pivot and " << down << " below";
}

}  // namespace GAUGE_UNITY_ID
}  // namespace testing_support
