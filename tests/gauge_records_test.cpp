// Every gauge's records, byte for byte as the host reads them from the loaded module, against the
// gauge's records table (gauge_tables.h): each element of the chain, its dial table or frames, the
// mouse-area list and the areas resolved from it, and what set-up and tear-down ask of the host.
#include <gtest/gtest.h>

#include <bit>
#include <set>

#include "gauge_tables.h"
#include "module_files.h"
#include "record_bytes.h"

namespace GAUGE_UNITY_ID {

using bench::ServiceCall;
using testing_support::Addresses;
using testing_support::bytes_of;
using testing_support::ElementCase;
using testing_support::ElementKind;
using testing_support::ElementRow;
using testing_support::GaugeTable;
using testing_support::guest_bytes;
using testing_support::kGaugeTables;
using testing_support::next_list;

// The host services set-up and tear-down call, by their place in the services table, written out
// apart from frame/records.h.
constexpr std::uint32_t kInstallTree = 25;
constexpr std::uint32_t kReleaseTree = 31;
constexpr std::uint32_t kRegisterMouse = 32;
constexpr std::uint32_t kActivateMouse = 33;
constexpr std::uint32_t kUnregisterMouse = 34;
constexpr std::uint32_t kPrepareVariable = 38;

// The calls a set-up with `host_word` makes, and the records it hands over.
struct SetUpCalls {
  std::vector<ServiceCall> calls;
  std::uint32_t mouse_list = 0;
  std::vector<std::uint32_t> prepared = {};  // the variable records, in the order of the calls
};

// Clears the log first, so the calls returned are this set-up's alone. A set-up that registers
// more than one mouse list keeps the last one's first argument, and one that registers none leaves
// mouse_list at 0, which MouseAreaListByteForByte asserts against. `at(0)` throws
// std::out_of_range on a logged call that has no arguments.
SetUpCalls set_up(bench::Host& host, std::uint32_t host_word = 0) {
  host.clear_log();
  host.setup(host_word);
  SetUpCalls result{.calls = host.service_calls()};
  for (const ServiceCall& call : result.calls) {
    if (call.position == kRegisterMouse) result.mouse_list = call.arguments.at(0);
    if (call.position == kPrepareVariable) result.prepared.push_back(call.arguments.at(0));
  }
  return result;
}

// The address of the variable record of an element's own, the one its callback is given.
std::uint32_t own_var(const ElementRow& row, std::uint32_t element) {
  // The address is the element's own address plus the field's offset in its record, as laid out in
  // the guest. For a slider only the y variable counts as its own; its x variable is not returned.
  // A static image gives 0.
  switch (row.kind) {
    case ElementKind::kNeedle:
      return element + offsetof(gauge::Needle, var);
    case ElementKind::kSlider:
      return element + offsetof(gauge::Slider, y_var);
    case ElementKind::kFrameImage:
      return element + offsetof(gauge::FrameImage, var);
    case ElementKind::kStaticImage:
      break;
  }
  return 0;
}

// The value callback of an element that moves; 0 for a static image.
std::uint32_t callback_of(const bench::Host& host, const ElementRow& row, std::uint32_t element) {
  // Reads the whole record of the element's kind from guest memory and keeps only its callback
  // field; for a slider that is the y callback.
  switch (row.kind) {
    case ElementKind::kNeedle:
      return host.read<gauge::Needle>(element).callback;
    case ElementKind::kSlider:
      return host.read<gauge::Slider>(element).y_callback;
    case ElementKind::kFrameImage:
      return host.read<gauge::FrameImage>(element).callback;
    case ElementKind::kStaticImage:
      break;
  }
  return 0;
}

// ---- A gauge at a time ------------------------------------------------------------------------

class GaugeRecords : public ::testing::TestWithParam<GaugeTable> {
 protected:
  // Members initialize in declaration order, and each uses the one before it: the table picks the
  // module file, the host loads it, and the header comes from the loaded host.
  const GaugeTable& table = GetParam();
  std::unique_ptr<bench::Host> host = testing_support::load_dist(table.module.file);
  std::uint32_t header = host->gauge_header();
};

TEST_P(GaugeRecords, ChainHoldsTheTablesElementsInDrawingOrder) {
  const std::vector<std::uint32_t> chain = host->elements();
  ASSERT_EQ(chain.size(), table.elements.size());
  // element_root holds the address of a word, and that word holds the first element of the chain.
  EXPECT_EQ(host->read<std::uint32_t>(host->read<gauge::GaugeHeader>(header).element_root), chain[0]);
  std::set<std::uint32_t> failure_lists;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    SCOPED_TRACE(table.elements[i].name);
    const gauge::ElementHeader element = host->read<gauge::ElementHeader>(chain[i]);
    if (i + 1 < chain.size()) {
      // A next list is two words: the following element, then a 0 ending the list.
      EXPECT_EQ(next_list(*host, element.next_list), (std::vector<std::uint32_t>{chain[i + 1], 0}));
    } else {
      EXPECT_EQ(element.next_list, 0u) << "the last element";
    }
    // Only rows marked as sharing add to the set, so a set of one address means they all point at
    // the same list, and an empty set passes too.
    if (table.elements[i].shares_failure_list) failure_lists.insert(element.failure_list);
  }
  EXPECT_LE(failure_lists.size(), 1u) << "the elements with a failure list share one";
}

TEST_P(GaugeRecords, CallbacksOfTheMovingElementsAreEachTheirOwn) {
  const std::vector<std::uint32_t> chain = host->elements();
  ASSERT_EQ(chain.size(), table.elements.size());
  std::vector<std::uint32_t> callbacks;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (table.elements[i].kind == ElementKind::kStaticImage) continue;
    SCOPED_TRACE(table.elements[i].name);
    const std::uint32_t callback = callback_of(*host, table.elements[i], chain[i]);
    EXPECT_NE(callback, 0u);
    // Each callback is compared against every earlier one, so any two moving elements that share a
    // callback fail.
    for (const std::uint32_t other : callbacks) EXPECT_NE(callback, other);
    callbacks.push_back(callback);
  }
  EXPECT_FALSE(callbacks.empty()) << "every gauge of a table moves something";
}

TEST_P(GaugeRecords, MouseAreaListByteForByte) {
  const std::uint32_t list = set_up(*host).mouse_list;
  ASSERT_NE(list, 0u) << "set-up registered no mouse-area list";
  std::vector<std::uint32_t> handlers;
  for (std::size_t i = 0; i < table.mouse_list.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    // Record i stands i records past the list's start; record 2, for example, is at list + 2 *
    // sizeof(gauge::MouseArea).
    const std::uint32_t address = list + static_cast<std::uint32_t>(i * sizeof(gauge::MouseArea));
    const auto record = host->read<gauge::MouseArea>(address);
    EXPECT_EQ(guest_bytes<gauge::MouseArea>(*host, address),
              bytes_of(testing_support::expected_mouse_area(table.mouse_list[i], record.handler)));
    if (table.mouse_list[i].handler) {
      EXPECT_NE(record.handler, 0u);
      for (const std::uint32_t other : handlers) EXPECT_NE(record.handler, other);
      handlers.push_back(record.handler);
    }
  }
}

TEST_P(GaugeRecords, AreasStandInBackgroundPixelsAsTheTableSays) {
  const std::uint32_t list = set_up(*host).mouse_list;
  const auto areas = host->mouse_areas();
  ASSERT_EQ(areas.size(), table.areas.size());
  for (std::size_t i = 0; i < areas.size(); ++i) {
    SCOPED_TRACE("area " + std::to_string(i));
    const auto& a = areas[i];
    const testing_support::AreaRow& e = table.areas[i];
    // The handler an area must carry is read from the list record the table says the area came
    // from, not from the area.
    const std::uint32_t handler =
        host->read<gauge::MouseArea>(list + static_cast<std::uint32_t>(e.record * sizeof(gauge::MouseArea))).handler;
    // std::tie compares all nine fields at once, so a mismatch prints both whole tuples.
    EXPECT_EQ(
        std::tie(a.record, a.x, a.y, a.width, a.height, a.handler, a.cursor, a.help_id, a.event_mask),
        std::tie(e.record, e.box.x, e.box.y, e.box.width, e.box.height, handler, e.cursor, e.help_id, e.event_mask));
  }
}

TEST_P(GaugeRecords, PointsOutsideEveryAreaReachNoHandler) {
  set_up(*host);
  for (const testing_support::PointRow& point : table.no_area) {
    SCOPED_TRACE(point.what);
    // A click outside every area returns no value, and the event log staying empty shows that no
    // handler ran either.
    EXPECT_FALSE(host->click(point.at.x, point.at.y).has_value());
  }
  EXPECT_TRUE(host->events().empty());
}

TEST_P(GaugeRecords, SetUpInstallsTheTreePreparesItsVariablesAndRegistersTheMouseAreas) {
  const std::uint32_t root = host->root_element();
  // Any recognisable value does here; it only has to reach the install call unchanged as its
  // second argument.
  constexpr std::uint32_t kHostWord = 0xC0FFEE01;
  const SetUpCalls made = set_up(*host, kHostWord);
  const std::optional<std::uint32_t> record = host->image_record(root);
  ASSERT_TRUE(record.has_value());
  // The host fills image_record while it installs the tree; the root's record must hold the same
  // address that image_record() reports.
  EXPECT_EQ(host->read<std::uint32_t>(root + offsetof(gauge::StaticImage, image_record)), *record);
  ASSERT_EQ(made.prepared.size(), table.prepared.size());
  // The exact sequence expected: install first, then one prepare for each table token in order,
  // then register, then activate. Any extra or reordered call fails the comparison.
  std::vector<ServiceCall> expected{{kInstallTree, {root, kHostWord}}};
  for (std::size_t i = 0; i < table.prepared.size(); ++i) {
    expected.push_back({kPrepareVariable, {made.prepared[i]}});
    EXPECT_EQ(host->read<std::uint32_t>(made.prepared[i]), table.prepared[i]) << "prepared variable " << i;
  }
  // Register receives the address 4 bytes into the image record, where the background's width and
  // height stand (checked below at +4 and +8).
  expected.push_back({kRegisterMouse, {made.mouse_list, header, *record + 4}});
  expected.push_back({kActivateMouse, {made.mouse_list, header}});
  EXPECT_EQ(made.calls, expected);
  EXPECT_EQ(host->read<std::int32_t>(*record + 4), table.background.width);
  EXPECT_EQ(host->read<std::int32_t>(*record + 8), table.background.height);
  EXPECT_TRUE(host->mouse_registered());
  EXPECT_TRUE(host->events().empty());
}

TEST_P(GaugeRecords, TearDownUnregistersTheMouseAreasThenReleasesTheTree) {
  const SetUpCalls made = set_up(*host);
  host->clear_log();
  host->teardown();
  // Tear-down must unregister the mouse areas before it releases the tree; the reverse order
  // fails.
  EXPECT_EQ(host->service_calls(), (std::vector<ServiceCall>{{kUnregisterMouse, {made.mouse_list, header}},
                                                             {kReleaseTree, {host->root_element()}}}));
  EXPECT_FALSE(host->mouse_registered());
}

TEST_P(GaugeRecords, SetUpAfterTearDownHandsOverTheSameRecordsAgain) {
  // The same host word both times, so the two call lists must match address for address: a second
  // set-up must hand over the same records, not fresh copies.
  const SetUpCalls first = set_up(*host, 9);
  host->teardown();
  EXPECT_EQ(set_up(*host, 9).calls, first.calls);
}

TEST_P(GaugeRecords, PreparedVariablesHoldOnlyTheirTokensApartFromEveryElementsOwn) {
  const SetUpCalls made = set_up(*host);
  ASSERT_EQ(made.prepared.size(), table.prepared.size());
  const std::vector<std::uint32_t> chain = host->elements();
  ASSERT_EQ(chain.size(), table.elements.size());
  for (std::size_t i = 0; i < made.prepared.size(); ++i) {
    SCOPED_TRACE(table.prepared[i]);
    // A prepared record holds only its token; the host words and both values must still be zero.
    EXPECT_EQ(guest_bytes<gauge::HostVar>(*host, made.prepared[i]),
              bytes_of(testing_support::expected_var(table.prepared[i])));
    // Compared only with earlier records (j < i), so each pair is checked once.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(made.prepared[i], made.prepared[j]);
    for (std::size_t e = 0; e < chain.size(); ++e) {
      // A static image's own_var is 0, so for it this compares the prepared address with 0.
      EXPECT_NE(made.prepared[i], own_var(table.elements[e], chain[e]))
          << "the " << table.elements[e].name << "'s own record is never prepared";
    }
  }
}

TEST_P(GaugeRecords, SetUpAndTearDownLeaveEveryModuleRecordAsLoaded) {
  const std::vector<std::uint32_t> chain = host->elements();
  ASSERT_EQ(chain.size(), table.elements.size());
  // A static image's record past its header is the host's, which fills it while it installs the
  // tree; every other byte of an element is the module's.
  const auto module_bytes = [&](std::size_t i) {
    const ElementKind kind = table.elements[i].kind;
    std::vector<std::uint8_t> bytes(kind == ElementKind::kStaticImage ? sizeof(gauge::ElementHeader)
                                                                      : testing_support::record_size(kind));
    host->emulator().read(chain[i], bytes);
    return bytes;
  };
  std::vector<std::vector<std::uint8_t>> before;
  for (std::size_t i = 0; i < chain.size(); ++i) before.push_back(module_bytes(i));
  const std::vector<std::uint8_t> header_before = guest_bytes<gauge::GaugeHeader>(*host, header);
  // Calls the host directly rather than the set_up helper, since the calls made are not needed
  // here.
  host->setup();
  host->teardown();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    SCOPED_TRACE(table.elements[i].name);
    EXPECT_EQ(module_bytes(i), before[i]);
  }
  EXPECT_EQ(guest_bytes<gauge::GaugeHeader>(*host, header), header_before);
}

INSTANTIATE_TEST_SUITE_P(Gauges, GaugeRecords, ::testing::ValuesIn(kGaugeTables), testing_support::gauge_table_name);

// ---- An element at a time -----------------------------------------------------------------------

std::vector<ElementCase> element_cases(bool (*wanted)(const ElementRow&)) {
  std::vector<ElementCase> cases;
  for (const GaugeTable& table : kGaugeTables) {
    for (std::size_t i = 0; i < table.elements.size(); ++i) {
      if (wanted(table.elements[i])) cases.push_back({&table, i});
    }
  }
  return cases;
}

class ElementRecords : public ::testing::TestWithParam<ElementCase> {
 protected:
  const ElementRow& row = GetParam().row();
  std::unique_ptr<bench::Host> host = testing_support::load_dist(GetParam().table->module.file);
  // at() throws if the loaded chain is shorter than the table's row index.
  std::uint32_t element = host->elements().at(GetParam().index);
};

TEST_P(ElementRecords, ByteForByte) {
  const gauge::ElementHeader header = host->read<gauge::ElementHeader>(element);
  const Addresses at{
      .gauge_header = host->gauge_header(),
      .next_list = header.next_list,  // the chain's test follows it
      .failure_list = row.shares_failure_list ? header.failure_list : 0,
  };
  if (row.shares_failure_list) {
    ASSERT_NE(header.failure_list, 0u);
    EXPECT_EQ(guest_bytes<gauge::FailureList>(*host, header.failure_list), bytes_of(gauge::FailureList{}));
  }
  switch (row.kind) {
    case ElementKind::kStaticImage:
      EXPECT_EQ(guest_bytes<gauge::StaticImage>(*host, element),
                bytes_of(testing_support::expected_static_image(row, at)));
      break;
    case ElementKind::kNeedle: {
      const auto record = host->read<gauge::Needle>(element);
      EXPECT_NE(record.callback, 0u);
      EXPECT_NE(record.dial_points, 0u);
      EXPECT_EQ(bytes_of(record),
                bytes_of(testing_support::expected_needle(row, at, record.callback, record.dial_points)));
      break;
    }
    case ElementKind::kSlider: {
      const auto record = host->read<gauge::Slider>(element);
      EXPECT_NE(record.y_callback, 0u);
      EXPECT_EQ(bytes_of(record), bytes_of(testing_support::expected_slider(row, at, record.y_callback)));
      // The byte comparison above checks y_scale against the row's computed quotient; this checks
      // it against the written-out double. bit_cast makes the match exact to the bit, so, for
      // example, 0.0 and -0.0 differ.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(record.y_scale), std::bit_cast<std::uint64_t>(row.y_scale_written_out))
          << record.y_scale << ", not " << row.y_scale_written_out;
      break;
    }
    case ElementKind::kFrameImage: {
      const auto record = host->read<gauge::FrameImage>(element);
      EXPECT_NE(record.callback, 0u);
      EXPECT_EQ(bytes_of(record), bytes_of(testing_support::expected_frame_image(row, at, record.callback)));
      break;
    }
  }
}

// Every bitmap the element shows, each frame of a frame image, is a bitmap of the module.
TEST_P(ElementRecords, BitmapsAreTheModules) {
  // Frame ids run from the first bitmap by frame_step: bitmap 100, step 2, 3 frames checks 100,
  // 102 and 104. Other kinds check their one bitmap, and a frame image with a frame count of 0
  // checks none.
  const std::uint32_t frames = row.kind == ElementKind::kFrameImage ? row.frame_count : 1;
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    const std::uint32_t id = row.bitmap + frame * row.frame_step;
    SCOPED_TRACE(id);
    EXPECT_NE(host->image().bitmap(id), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Elements, ElementRecords,
                         ::testing::ValuesIn(element_cases([](const ElementRow&) { return true; })),
                         testing_support::element_case_name);

// Reuses ElementRecords' loading and element lookup; it is instantiated only with needles, so
// reading the element as a gauge::Needle matches its kind.
class DialTable : public ElementRecords {};

TEST_P(DialTable, ByteForByte) {
  const auto record = host->read<gauge::Needle>(element);
  // The count must match before the points are walked, so the loop reads no point past the
  // module's table.
  ASSERT_EQ(record.dial_point_count, row.dial.size());
  for (std::size_t i = 0; i < row.dial.size(); ++i) {
    SCOPED_TRACE("dial point " + std::to_string(i));
    // The expected angle is always 0.0, since expected_dial_point leaves the angle to the host.
    EXPECT_EQ(guest_bytes<gauge::DialPoint>(
                  *host, record.dial_points + static_cast<std::uint32_t>(i * sizeof(gauge::DialPoint))),
              bytes_of(testing_support::expected_dial_point(row.dial[i])));
  }
}

// Only needle rows become cases; other kinds have no dial table.
INSTANTIATE_TEST_SUITE_P(Needles, DialTable, ::testing::ValuesIn(element_cases([](const ElementRow& row) {
                           return row.kind == ElementKind::kNeedle;
                         })),
                         testing_support::element_case_name);

}  // namespace GAUGE_UNITY_ID
