// The records of a loaded module's gauge, read from guest memory the way a host walks them: the
// gauge header that Linkage lists, the element chain from the root slot with each element's
// kind-specific record and dial table, and the mouse-area list with its groups resolved.
//
// Reading never throws on a faulty module: whatever cannot be followed (an address outside the
// image, a list without its terminator, a cycle) is left out and described in `problems`, so that
// inspect can show what there is and validate can report why the rest is missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "finding.h"
#include "host.h"
#include "records.h"

namespace bench {

const char* element_kind_name(std::uint32_t kind);  // "static image", "needle", ...; "unknown"
const char* mouse_kind_name(std::uint32_t kind);    // "group start", "area", ...; "unknown"
const char* service_name(std::uint32_t position);   // "install tree", "prepare_variable", ...; ""

// The size of an element record of `kind`, or 0 for a kind the bench does not know.
std::uint32_t element_record_size(std::uint32_t kind);

struct ElementRecords {
  std::size_t index = 0;  // in drawing order, the root is 0
  std::uint32_t address = 0;
  gauge::ElementHeader header{};
  std::vector<std::uint32_t> next;  // the next-list entries before its 0
  // The kind-specific record, read whole when the kind is known and the record lies in the image.
  std::optional<gauge::StaticImage> static_image;
  std::optional<gauge::Needle> needle;
  std::optional<gauge::Slider> slider;
  std::optional<gauge::FrameImage> frame_image;
  std::vector<gauge::DialPoint> dial_points;  // a needle's table, when it lies in the image
};

struct GaugeRecords {
  std::vector<std::uint32_t> gauge_headers;  // Linkage's list before its 0
  std::uint32_t header_address = 0;          // the first listed, or 0
  std::optional<gauge::GaugeHeader> header;
  std::optional<std::string> name;
  std::uint32_t root_slot = 0;
  std::uint32_t root = 0;
  std::vector<ElementRecords> elements;  // in drawing order
  std::vector<Finding> problems;

  const ElementRecords* element_at(std::uint32_t address) const;
};

struct MouseRecord {
  std::size_t index = 0;
  std::uint32_t address = 0;
  gauge::MouseArea record{};
  int depth = 0;       // groups open around the record; a group end stands at its start's depth
  std::int64_t x = 0;  // the box's corner in background pixels
  std::int64_t y = 0;
};

struct MouseList {
  std::uint32_t address = 0;
  std::vector<MouseRecord> records;  // in list order, up to and including its end record
  bool ended = false;                // the list was read to an end record with every group closed
  std::vector<Finding> problems;
};

GaugeRecords read_gauge_records(const Host& host);
MouseList read_mouse_list(const Host& host, std::uint32_t address);

// "0x10003040 (.data)": an address as the module's file places it, with its section.
std::string describe_address(const Host& host, std::uint32_t address);
// "element 1 (needle at 0x10003040)"
std::string describe_element(const Host& host, const ElementRecords& element);

}  // namespace bench
