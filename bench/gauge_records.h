// The records layer: the records of a loaded module's gauge, read from guest memory the way a host
// walks them. The gauge header that Linkage lists, the element tree from the root slot with each
// element's kind-specific record, value sides, dial table and frames, and the mouse-area list with
// its groups resolved to background pixels.
//
// These are the only walkers of the element tree and of the mouse-area list in the bench; their
// limits are stated here once. Reading never throws on a faulty module: whatever cannot be
// followed (an address outside the image, a list without its terminator, a cycle) is left out and
// described in `problems`, so that inspect can show what there is and validate can report why the
// rest is missing. A caller that cannot go on without a sound list (the host) turns the first
// failing problem (`first_failure`) into an error of its own.
//
// The records are read through the module's memory as the host that loaded it lays it out
// (module_memory.h); the walkers know nothing else of the host.
//
// The rule for mouse groups: a list holds one outermost group or several in a row, then its end
// record. The host reads several outermost groups like one; the walker reports them as a warning
// (`mouse.several-outer-groups`), since the format's lists have one. Anything else after the
// outermost group closes fails as an unterminated list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "element_kinds.h"
#include "finding.h"
#include "module_memory.h"
#include "records.h"

namespace bench {

// Bounds on walking the module's linked records, so that a runaway list is reported instead of
// followed.
inline constexpr std::size_t kMaxGaugeHeaders = 64;
inline constexpr std::size_t kMaxElements = 1024;
inline constexpr std::size_t kMaxNextList = 256;
inline constexpr std::size_t kMaxMouseRecords = 4096;
inline constexpr std::uint32_t kMaxDialPoints = 4096;
inline constexpr std::size_t kMaxNameLength = 256;

const char* mouse_kind_name(std::uint32_t kind);  // "group start", "area", ...; "unknown"

// One value side of an element, as read: its variable record and where it lies, its callback and
// its scale.
struct ValueSideRecord {
  Side side = Side::kMain;
  const ValueSideLayout* layout = nullptr;
  std::uint32_t var = 0;  // guest address of the variable record
  gauge::HostVar record{};
  std::uint32_t callback = 0;
  double scale = 0;  // a slider side's; 0 for the others
};

struct ElementRecords {
  std::size_t index = 0;  // in drawing order, the root is 0
  std::uint32_t address = 0;
  gauge::ElementHeader header{};
  std::vector<std::uint32_t> next;    // the next-list entries before its 0
  const ElementKind* kind = nullptr;  // nullptr for a kind the bench does not know
  // The kind-specific record, read whole when the kind is known and the record lies in the image.
  std::optional<gauge::StaticImage> static_image;
  std::optional<gauge::Needle> needle;
  std::optional<gauge::Slider> slider;
  std::optional<gauge::FrameImage> frame_image;
  std::vector<gauge::DialPoint> dial_points;  // a needle's table, when it lies in the image
  std::vector<ValueSideRecord> sides;         // in the kind's order, when the record was read
  // The bitmaps the element may show: its own, or a frame image's frames up to kMaxFrames.
  std::vector<std::uint32_t> bitmaps;

  bool read() const { return static_image || needle || slider || frame_image; }
  const ValueSideRecord* side(Side which) const;
  // Where the bitmap's top-left corner stands unmoved: the position less the offset point.
  std::int64_t left() const { return std::int64_t{header.x} - header.offset_x; }
  std::int64_t top() const { return std::int64_t{header.y} - header.offset_y; }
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

// The element tree from `root`, depth first, each element before its successors and a next list's
// entries in order: the drawing order. Only headers and next lists are read.
struct ElementTree {
  std::vector<ElementRecords> elements;
  std::vector<Finding> problems;
};
ElementTree walk_element_tree(const ModuleMemory& memory, std::uint32_t root);

struct MouseRecord {
  std::size_t index = 0;
  std::uint32_t address = 0;
  gauge::MouseArea record{};
  int depth = 0;       // groups open around the record; a group end stands at its start's depth
  std::int64_t x = 0;  // the box's corner in background pixels
  std::int64_t y = 0;
};

// One area of a mouse-area list, with its box in background pixels.
struct ResolvedArea {
  std::size_t record;  // index of the record in the list
  std::int32_t x, y, width, height;
  std::uint32_t handler;
  std::int32_t cursor;
  std::uint32_t help_id;
  std::uint32_t event_mask;
};

// The area a point in background pixels falls in, and the point relative to the area.
struct Hit {
  ResolvedArea area;
  std::int32_t x, y;
};

// The first of `areas`, in list order, whose box holds the point (x, y) in background pixels.
std::optional<Hit> area_at(const std::vector<ResolvedArea>& areas, std::int32_t x, std::int32_t y);

struct MouseList {
  std::uint32_t address = 0;
  std::vector<MouseRecord> records;  // in list order, up to and including its end record
  bool ended = false;                // the list was read to an end record with every group closed
  std::vector<Finding> problems;

  // The areas with their boxes in background pixels, in list order.
  std::vector<ResolvedArea> areas() const;
};

// The records from the module's Linkage record at `linkage`.
GaugeRecords read_gauge_records(const ModuleMemory& memory, std::uint32_t linkage);
MouseList read_mouse_list(const ModuleMemory& memory, std::uint32_t address);

// The first of `problems` that fails, or nullptr.
const Finding* first_failure(const std::vector<Finding>& problems);

// "0x10003040 (.data)": an address as the module's file places it, with its section.
std::string describe_address(const ModuleMemory& memory, std::uint32_t address);
// "element 1 (needle at 0x10003040)"
std::string describe_element(const ModuleMemory& memory, const ElementRecords& element);

}  // namespace bench
