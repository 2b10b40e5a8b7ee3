// The shape of a gauge's records table, one table a gauge (egt_table.h, fuel_table.h, mag_table.h,
// throttle_table.h; gauge_tables.h lists them): its chain of elements in drawing order, the
// variables its set-up prepares, its mouse-area list, the areas the host resolves from that list,
// and its gauge header's size. A table takes every position and size from the gauge's layout header
// and adds only what the layout does not say (tokens, cursors, help ids).
//
// The builders below turn a row into the record the module must hold, byte for byte: the words the
// host owns and those every module leaves zero are written here once, and so are the numbers the
// host knows records by (kinds, image flags), apart from frame/records.h, so that a change there
// shows. The tests over the tables are in gauge_records_test.cpp and module_records_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "../gauges/layout.h"
#include "module_files.h"

namespace testing_support {

// The element kinds as the host reads them from the first word of an element's header.
enum class ElementKind : std::uint32_t {
  kStaticImage = 0,
  kNeedle = 1,
  kSlider = 3,
  kFrameImage = 4,
};

// The image flags of a background (static image) and of every element that moves.
inline constexpr std::uint32_t kStaticFlags = 1;
inline constexpr std::uint32_t kMovingFlags = 3;
// The word at offset 120 of every needle of ours.
inline constexpr std::uint32_t kNeedleWord120 = 6;

// One element of the chain. Fields a kind does not use stay as they are.
struct ElementRow {
  const char* name;  // names its test cases, after the gauge's: "egt_needle"
  ElementKind kind;
  std::uint32_t bitmap;           // its bitmap's resource id; a frame image's first frame
  layout::Point at;               // a needle's pivot on the background, a slider's knob at value 0
  layout::Point offset = {0, 0};  // a needle's pivot in its own bitmap
  std::uint32_t token = 0;        // the variable of its own record (a slider's y variable); 0: none
  // A needle: the point of its bitmap that the dial points aim, and its dial table.
  layout::Point needle_point = {0, 0};
  std::span<const layout::DialMark> dial = {};
  // A slider: pixels its knob moves a step of the y value, and the nearest double to that quotient
  // written out, so that the quotient is checked apart from the computation that makes it.
  double y_scale = 0.0;
  double y_scale_written_out = 0.0;
  // The element points at the one empty failure list its gauge's elements share; otherwise it has none.
  bool shares_failure_list = false;
  // A frame image: the resource id step from one frame's bitmap to the next, and the frames.
  std::uint32_t frame_step = 0;
  std::uint32_t frame_count = 0;
};

// One record of the mouse-area list; a box in a group counts from the group's corner.
struct MouseRow {
  gauge::MouseRecordKind kind;
  layout::Box box = {0, 0, 0, 0};
  std::int32_t cursor = -1;  // -1: none of its own
  std::uint32_t help_id = 0;
  std::uint32_t event_mask = 0;
  bool handler = false;  // the record names a mouse handler of the module, one of its own
};

// An area as the host resolves it from the list: the record's index and its box in background pixels.
struct AreaRow {
  std::size_t record;
  layout::Box box;
  std::int32_t cursor;
  std::uint32_t help_id;
  std::uint32_t event_mask;
};

// A point of the background that no area holds, and why a test names it.
struct PointRow {
  const char* what;
  layout::Point at;
};

struct GaugeTable {
  Module module;
  std::uint32_t header_size;            // the gauge header's size field
  layout::Size background;              // the root's bitmap: the gauge's size on the panel
  std::vector<ElementRow> elements;     // the root first
  std::vector<std::uint32_t> prepared;  // the tokens set-up prepares, in its order
  std::vector<MouseRow> mouse_list;     // to the end-of-list record
  std::vector<AreaRow> areas;
  std::vector<PointRow> no_area;
};

inline void PrintTo(const GaugeTable& table, std::ostream* out) { *out << table.module.name; }

inline std::string gauge_table_name(const testing::TestParamInfo<GaugeTable>& info) { return info.param.module.name; }

// An element of a table, for the tests that take one element at a time.
struct ElementCase {
  const GaugeTable* table;
  std::size_t index;  // in the chain, the root first

  const ElementRow& row() const { return table->elements.at(index); }
  std::string name() const { return std::string(table->module.name) + "_" + row().name; }
};

inline void PrintTo(const ElementCase& c, std::ostream* out) { *out << c.name(); }

inline std::string element_case_name(const testing::TestParamInfo<ElementCase>& info) { return info.param.name(); }

// ---- The records a row stands for -----------------------------------------------------------------

// The addresses a record holds that the table cannot know: they are the module's, and each test
// checks them on its own (the next list against the chain, the callback for being one of its own).
struct Addresses {
  std::uint32_t gauge_header;
  std::uint32_t next_list;
  std::uint32_t failure_list;
};

inline gauge::HostVar expected_var(std::uint32_t token) {
  return gauge::HostVar{
      .token = token,
      .host_word_4 = 0,
      .host_word_8 = 0,
      .value = 0.0,
      .previous_value = 0.0,
  };
}

inline gauge::ElementHeader expected_header(const ElementRow& row, const Addresses& at) {
  return gauge::ElementHeader{
      .kind = static_cast<std::uint32_t>(row.kind),
      .bitmap_id = row.bitmap,
      .x = row.at.x,
      .y = row.at.y,
      .previous_x = 0,
      .previous_y = 0,
      .offset_x = row.offset.x,
      .offset_y = row.offset.y,
      .gauge_header = at.gauge_header,
      .previous_element = 0,
      .next_list = at.next_list,
      .failure_list = at.failure_list,
      .image_flags = row.kind == ElementKind::kStaticImage ? kStaticFlags : kMovingFlags,
      .word_52 = 0,
      .word_56 = 0,
  };
}

inline gauge::StaticImage expected_static_image(const ElementRow& row, const Addresses& at) {
  return gauge::StaticImage{
      .header = expected_header(row, at),
      .image_record = 0,  // the host's, filled while it installs the tree
      .host_words = {},
  };
}

inline gauge::Needle expected_needle(const ElementRow& row, const Addresses& at, std::uint32_t callback,
                                     std::uint32_t dial_points) {
  return gauge::Needle{
      .header = expected_header(row, at),
      .var = expected_var(row.token),
      .callback = callback,
      .words_92 = {},
      .needle_x = row.needle_point.x,
      .needle_y = row.needle_point.y,
      .dial_points = dial_points,
      .dial_point_count = static_cast<std::uint32_t>(row.dial.size()),
      .word_120 = kNeedleWord120,
      .host_words = {},
  };
}

inline gauge::Slider expected_slider(const ElementRow& row, const Addresses& at, std::uint32_t y_callback) {
  return gauge::Slider{
      .header = expected_header(row, at),
      .x_var = expected_var(0),
      .x_callback = 0,
      .x_scale = 1.0,
      .word_100 = 0,
      .y_var = expected_var(row.token),
      .y_callback = y_callback,
      .y_scale = row.y_scale,
      .host_words = {},
  };
}

inline gauge::FrameImage expected_frame_image(const ElementRow& row, const Addresses& at, std::uint32_t callback) {
  return gauge::FrameImage{
      .header = expected_header(row, at),
      .var = expected_var(row.token),
      .callback = callback,
      .frame_step = row.frame_step,
      .words_96 = {},
      .frame_count = row.frame_count,
      .words_116 = {},
  };
}

inline gauge::DialPoint expected_dial_point(const layout::DialMark& mark) {
  return gauge::DialPoint{
      .x = mark.x,
      .y = mark.y,
      .value = mark.value,
      .angle = 0.0,  // the host's
  };
}

// The record of a mouse row, with the handler the module's record names (0 where the row has none).
inline gauge::MouseArea expected_mouse_area(const MouseRow& row, std::uint32_t handler) {
  return gauge::MouseArea{
      .kind = row.kind,
      .x = row.box.x,
      .y = row.box.y,
      .width = row.box.width,
      .height = row.box.height,
      .cursor = row.cursor,
      .help_id = row.help_id,
      .event_mask = row.event_mask,
      .event_id = 0,
      .handler = row.handler ? handler : 0,
      .handler_data = 0,
  };
}

// The size of an element's record of each kind.
inline std::size_t record_size(ElementKind kind) {
  switch (kind) {
    case ElementKind::kStaticImage:
      return sizeof(gauge::StaticImage);
    case ElementKind::kNeedle:
      return sizeof(gauge::Needle);
    case ElementKind::kSlider:
      return sizeof(gauge::Slider);
    case ElementKind::kFrameImage:
      return sizeof(gauge::FrameImage);
  }
  throw std::logic_error("no element kind " + std::to_string(static_cast<std::uint32_t>(kind)));
}

}  // namespace testing_support
