// The walkers of the module's records: the gauge header Linkage lists, the element tree with each
// element's kind-specific record, and the mouse-area list, each reporting what it cannot follow.
#include "gauge_records.h"

#include "bytes.h"
#include "catalogue.h"

#include <set>

namespace bench {
namespace {

using gauge::ElementHeader;
using gauge::MouseArea;

// Every finding goes through make_finding, which takes the severity for `id` from the catalogue.
void add(std::vector<Finding>& problems, std::string_view id, std::string where, std::string message) {
  problems.push_back(make_finding(id, std::move(where), std::move(message)));
}

// Checks that all sizeof(T) bytes at `address` lie in the image before reading, and returns
// nullopt without reading when they do not.
template <class T>
std::optional<T> read_in_image(const ModuleMemory& memory, std::uint32_t address) {
  if (!memory.in_image(address, sizeof(T))) return std::nullopt;
  return memory.read<T>(address);
}

}  // namespace

// Names a mouse record's kind for messages; any value other than the four known kinds gives
// "unknown".
const char* mouse_kind_name(std::uint32_t kind) {
  switch (kind) {
    case gauge::kEndOfList:
      return "end of list";
    case gauge::kGroupStart:
      return "group start";
    case gauge::kArea:
      return "area";
    case gauge::kGroupEnd:
      return "group end";
    default:
      return "unknown";
  }
}

// Linear search; an element list built by walk_element_tree holds each address once, so at most
// one element matches; nullptr when none does.
const ElementRecords* GaugeRecords::element_at(std::uint32_t address) const {
  for (const ElementRecords& element : elements) {
    if (element.address == address) return &element;
  }
  return nullptr;
}

std::string describe_address(const ModuleMemory& memory, std::uint32_t address) {
  return memory.describe_address(address);
}

// Shows the element's visit index and kind, with its address passed through preferred_address
// before hex, e.g. "element 2 (K at 0x10003040)".
std::string describe_element(const ModuleMemory& memory, const ElementRecords& element) {
  return "element " + std::to_string(element.index) + " (" + element_kind_name(element.header.kind) + " at " +
         hex(memory.preferred_address(element.address)) + ")";
}

// The first value side of that kind, or nullptr; elements of unknown kind, and those whose body
// has not been read, have no sides.
const ValueSideRecord* ElementRecords::side(Side which) const {
  for (const ValueSideRecord& record : sides) {
    if (record.side == which) return &record;
  }
  return nullptr;
}

// Keeps only area records, in list order, with the absolute x and y worked out by read_mouse_list
// narrowed to 32 bits; group and end records are dropped.
std::vector<ResolvedArea> MouseList::areas() const {
  std::vector<ResolvedArea> out;
  for (const MouseRecord& r : records) {
    if (r.record.kind != gauge::kArea) continue;
    out.push_back({r.index, static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y), r.record.width,
                   r.record.height, r.record.handler, r.record.cursor, r.record.help_id, r.record.event_mask});
  }
  return out;
}

// Returns the first area in list order that holds the point, so earlier areas win where areas
// overlap. Bounds are half-open: for x 10 and width 5, x 14 gives dx 4 and hits, while x 15
// misses. Differences are taken in 64 bits so far-apart coordinates cannot overflow; the hit
// carries the point's offset inside the area.
std::optional<Hit> area_at(const std::vector<ResolvedArea>& areas, std::int32_t x, std::int32_t y) {
  for (const ResolvedArea& area : areas) {
    const std::int64_t dx = std::int64_t{x} - area.x;
    const std::int64_t dy = std::int64_t{y} - area.y;
    if (dx >= 0 && dx < area.width && dy >= 0 && dy < area.height) {
      return Hit{area, static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)};
    }
  }
  return std::nullopt;
}

// The first kFail finding in report order, or nullptr when all are warnings or notes.
const Finding* first_failure(const std::vector<Finding>& problems) {
  for (const Finding& problem : problems) {
    if (problem.severity == Severity::kFail) return &problem;
  }
  return nullptr;
}

namespace {

// Reads the kind-specific record, its value sides and frames and, for a needle, its dial table.
void read_element_body(const ModuleMemory& memory, ElementRecords& element, std::vector<Finding>& problems) {
  // Runs after walk_element_tree has filled index, address, header and next; an unknown kind
  // leaves the element with no typed record, sides or bitmaps.
  const std::uint32_t kind = element.header.kind;
  element.kind = element_kind(kind);
  if (element.kind == nullptr) {
    add(problems, "element.kind-unknown", describe_element(memory, element) + ", field kind",
        "kind " + std::to_string(kind) +
            " is none of 0 (static image), 1 (needle), 3 (slider), 4 (frame image); its record cannot be read");
    return;
  }
  // The record size comes from the kind's layout, and the whole record must lie in the image
  // before the typed record is copied.
  const std::uint32_t size = element.kind->size;
  if (!memory.in_image(element.address, size)) {
    add(problems, "element.outside-image", describe_element(memory, element),
        "the " + std::to_string(size) + "-byte record runs past the end of the module image");
    return;
  }
  // At most one typed optional is filled, matching the kind; later steps test these optionals to
  // tell the kinds apart.
  switch (kind) {
    case gauge::kStaticImage:
      element.static_image = memory.read<gauge::StaticImage>(element.address);
      break;
    case gauge::kSlider:
      element.slider = memory.read<gauge::Slider>(element.address);
      break;
    case gauge::kFrameImage:
      element.frame_image = memory.read<gauge::FrameImage>(element.address);
      break;
    case gauge::kNeedle:
      element.needle = memory.read<gauge::Needle>(element.address);
      break;
    default:
      break;
  }
  // Each side's var is an address inside the element record (the element address plus the layout
  // offset); the host variable record is read from there, along with the callback pointer and,
  // where the layout has one, a double scale.
  for (const ValueSideLayout& layout : element.kind->sides) {
    ValueSideRecord side;
    side.side = layout.side;
    side.layout = &layout;
    side.var = element.address + layout.var;
    side.record = memory.read<gauge::HostVar>(side.var);
    side.callback = memory.read<std::uint32_t>(element.address + layout.callback);
    if (layout.scale) side.scale = memory.read<double>(element.address + *layout.scale);
    element.sides.push_back(side);
  }
  if (element.frame_image) {
    const gauge::FrameImage& frame = *element.frame_image;
    // A frame image yields one bitmap id per frame through frame_bitmap, at most kMaxFrames
    // however many frames the record claims; other kinds use the header's single bitmap id.
    for (std::uint32_t i = 0; i < std::min(frame.frame_count, kMaxFrames); ++i) {
      element.bitmaps.push_back(frame_bitmap(frame.header.bitmap_id, frame.frame_step, i));
    }
  } else {
    element.bitmaps.push_back(element.header.bitmap_id);
  }
  if (element.needle) {
    const std::uint32_t table = element.needle->dial_points;
    const std::uint32_t count = element.needle->dial_point_count;
    // A null table or a zero count is reported and leaves dial_points empty.
    if (table == 0 || count == 0) {
      add(problems, "needle.dial-table-missing",
          describe_element(memory, element) + ", fields dial_points/dial_point_count",
          "the needle has no dial table (address " + hex(table) + ", count " + std::to_string(count) +
              "); the host cannot turn a value into a direction");
    } else if (count > kMaxDialPoints || !memory.in_image(table, count * sizeof(gauge::DialPoint))) {
      add(problems, "needle.dial-table-outside-image",
          describe_element(memory, element) + ", fields dial_points/dial_point_count",
          "a table of " + std::to_string(count) + " dial points at " + describe_address(memory, table) +
              " does not lie within the module image");
    } else {
      // Points are read one by one, at the table address plus i times the point size, in table
      // order.
      element.dial_points.resize(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        element.dial_points[i] = memory.read<gauge::DialPoint>(table + i * sizeof(gauge::DialPoint));
      }
    }
  }
}

// Reads the next list of `element` into element.next; entries that cannot be elements end it.
void read_next_list(const ModuleMemory& memory, ElementRecords& element, std::vector<Finding>& problems) {
  const std::uint32_t list = element.header.next_list;
  // A next-list field of 0 means the element has no successors and is not a problem.
  if (list == 0) return;
  const auto where = [&] {
    return describe_element(memory, element) + ", next list at " + describe_address(memory, list);
  };
  // The list is an array of 32-bit element addresses ended by 0. The limit test comes before the
  // read, so at most kMaxNextList entries are read; any problem stops the walk and keeps the
  // entries read so far in element.next.
  for (std::size_t i = 0;; ++i) {
    if (i == kMaxNextList) {
      add(problems, "element.next-list-unterminated", where(),
          "no 0 ends the list within " + std::to_string(kMaxNextList) + " entries");
      return;
    }
    const std::optional<std::uint32_t> entry =
        read_in_image<std::uint32_t>(memory, list + 4 * static_cast<std::uint32_t>(i));
    if (!entry) {
      // An unreadable first entry means the list itself lies outside the image; a later one means
      // the list ran off the image before its 0.
      add(problems, i == 0 ? "element.next-list-outside-image" : "element.next-list-unterminated", where(),
          "entry " + std::to_string(i) + " lies outside the module image; the list has no 0 before it");
      return;
    }
    if (*entry == 0) break;
    // Only the header's size is checked here; whether the entry's full record fits is checked when
    // its body is read.
    if (!memory.in_image(*entry, sizeof(ElementHeader))) {
      add(problems, "element.next-list-unterminated", where(),
          "entry " + std::to_string(i) + " is " + hex(*entry) +
              ", which is no element inside the module: is the 0 that ends the list missing?");
      return;
    }
    element.next.push_back(*entry);
  }
  // Reached only through the break on 0, so an empty next means the first entry was 0.
  if (element.next.empty()) {
    add(problems, "element.next-list-empty", where(),
        "the next list holds only its 0; an element without successors has 0 in its next-list field instead");
  }
}

}  // namespace

// Walks depth first from root, giving each element its index in visit order and reading its header
// and next list; bodies are not read here. An address met again is reported and skipped, so each
// element appears once, and the walk stops at kMaxElements.
ElementTree walk_element_tree(const ModuleMemory& memory, std::uint32_t root) {
  ElementTree out;
  if (root == 0) return out;
  if (!memory.in_image(root, sizeof(ElementHeader))) {
    add(out.problems, "element.outside-image", "element tree",
        "the root element " + hex(root) + " lies outside the module image");
    return out;
  }
  std::set<std::uint32_t> seen;
  std::vector<std::uint32_t> pending{root};
  while (!pending.empty()) {
    const std::uint32_t address = pending.back();
    pending.pop_back();
    // This check comes before the size limit, so a repeat is reported even when the tree is
    // already full.
    if (!seen.insert(address).second) {
      add(out.problems, "element.cycle", "element at " + describe_address(memory, address),
          "the element is reached a second time through the next lists: the tree has a cycle or a shared element");
      continue;
    }
    if (out.elements.size() == kMaxElements) {
      add(out.problems, "element.too-many", "element tree", "more than " + std::to_string(kMaxElements) + " elements");
      break;
    }
    ElementRecords element;
    // The index equals the element's position in out.elements, which describe_element prints.
    element.index = out.elements.size();
    element.address = address;
    element.header = memory.read<ElementHeader>(address);
    read_next_list(memory, element, out.problems);
    // Successors are pushed in reverse so the first one is popped next: for a root with next list
    // B, C the visit order is the root, B and B's subtree, then C.
    pending.insert(pending.end(), element.next.rbegin(), element.next.rend());
    out.elements.push_back(std::move(element));
  }
  return out;
}

// Follows Linkage to the first gauge header, its name, its element-root slot and the element tree,
// then reads every element's body. A stage that fails records a finding and returns what was read
// so far.
GaugeRecords read_gauge_records(const ModuleMemory& memory, std::uint32_t linkage) {
  GaugeRecords out;
  std::vector<Finding>& problems = out.problems;

  const std::string list_where = "Linkage at " + describe_address(memory, linkage) + ", gauge-header list";
  // The gauge-header list is a 0-ended array of addresses at the gauges field of Linkage; reaching
  // the limit or the image end without a 0 is reported with the number of entries seen.
  for (std::size_t i = 0;; ++i) {
    const auto entry = read_in_image<std::uint32_t>(
        memory, linkage + offsetof(gauge::LinkageRecord, gauges) + 4 * static_cast<std::uint32_t>(i));
    if (i == kMaxGaugeHeaders || !entry) {
      add(problems, "linkage.gauge-list-unterminated", list_where,
          "no 0 ends the list within " + std::to_string(i) + " entries");
      break;
    }
    if (*entry == 0) break;
    out.gauge_headers.push_back(*entry);
  }
  if (out.gauge_headers.empty()) {
    add(problems, "linkage.no-gauge", list_where, "Linkage lists no gauge header");
    return out;
  }

  // Only the first listed gauge header is read; the rest stay in gauge_headers.
  out.header_address = out.gauge_headers.front();
  const std::string header_where = "gauge header at " + describe_address(memory, out.header_address);
  out.header = read_in_image<gauge::GaugeHeader>(memory, out.header_address);
  if (!out.header) {
    add(problems, "gauge.header-outside-image", header_where,
        "the 88-byte gauge header does not lie within the module image");
    return out;
  }

  const std::uint32_t name = out.header->name;
  if (name == 0) {
    add(problems, "gauge.name-missing", header_where + ", field name", "the gauge has no name");
  } else {
    // The name is read byte by byte up to its 0, each byte checked against the image, and out.name
    // is set only when the 0 is found.
    std::string text;
    for (;;) {
      const auto c = read_in_image<char>(memory, name + static_cast<std::uint32_t>(text.size()));
      if (!c || text.size() > kMaxNameLength) {
        add(problems, "gauge.name-unterminated", header_where + ", field name",
            "the name at " + describe_address(memory, name) + " has no terminating 0 within the image or within " +
                std::to_string(kMaxNameLength) + " bytes");
        break;
      }
      if (*c == 0) {
        out.name = text;
        break;
      }
      text.push_back(*c);
    }
  }

  // element_root holds the address of a slot, and the slot holds the root element's address: two
  // hops, each checked before the next.
  out.root_slot = out.header->element_root;
  const auto root = read_in_image<std::uint32_t>(memory, out.root_slot);
  if (out.root_slot == 0) {
    add(problems, "gauge.root-slot-missing", header_where + ", field element_root",
        "the gauge header names no element-root slot");
    return out;
  }
  if (!root) {
    add(problems, "gauge.root-slot-outside-image", header_where + ", field element_root",
        "the element-root slot at " + describe_address(memory, out.root_slot) + " lies outside the module image");
    return out;
  }
  out.root = *root;
  if (out.root == 0) {
    add(problems, "gauge.root-missing", "element-root slot at " + describe_address(memory, out.root_slot),
        "the slot holds 0: the gauge has no elements");
    return out;
  }
  if (!memory.in_image(out.root, sizeof(ElementHeader))) {
    add(problems, "element.outside-image", "element-root slot at " + describe_address(memory, out.root_slot),
        "the root element " + hex(out.root) + " lies outside the module image");
    return out;
  }
  // The tree's findings follow the header's findings, and the body findings follow them in the
  // elements' visit order.
  ElementTree tree = walk_element_tree(memory, out.root);
  problems.insert(problems.end(), tree.problems.begin(), tree.problems.end());
  out.elements = std::move(tree.elements);
  for (ElementRecords& element : out.elements) read_element_body(memory, element, problems);
  return out;
}

// Records are fixed-size MouseArea entries from `address` on. Groups nest: each record's x and y
// are relative to the enclosing group's absolute origin, so with a group at (10, 20) an area at
// (5, 5) lands at (15, 25), and a nested group at (3, 4) moves the origin to (13, 24). A record is
// kept before its kind is acted on, so an unknown-kind record or an unmatched group end appears in
// records.
MouseList read_mouse_list(const ModuleMemory& memory, std::uint32_t address) {
  MouseList out;
  out.address = address;
  const auto where = [&] { return "mouse-area list at " + describe_address(memory, address); };
  // A registered 0 is reported, and the result has no records; ended is not set.
  if (address == 0) {
    add(out.problems, "mouse.list-missing", where(), "set-up registered the mouse-area list 0");
    return out;
  }
  struct Origin {
    std::int64_t x, y;
  };
  std::vector<Origin> groups;
  // Set once the outermost group closes; from then on only an end record belongs next.
  bool outer_closed = false;
  for (std::size_t i = 0;; ++i) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i * sizeof(MouseArea));
    const auto record_where = [&] { return where() + ", record " + std::to_string(i); };
    // Past kMaxMouseRecords no read is made, and the same unterminated finding is given with a
    // different message.
    const auto record = i < kMaxMouseRecords ? read_in_image<MouseArea>(memory, at) : std::nullopt;
    if (!record) {
      add(out.problems, "mouse.list-unterminated", record_where(),
          i < kMaxMouseRecords ? "the list runs past the end of the module image without an end record"
                               : "no end record within " + std::to_string(kMaxMouseRecords) + " records");
      return out;
    }
    // A second outermost group is warned about but walked on; any other record that is not the end
    // stops the walk.
    if (outer_closed && groups.empty() && record->kind != gauge::kEndOfList) {
      // The outermost group has closed: what follows should end the list.
      if (record->kind != gauge::kGroupStart) {
        add(out.problems, "mouse.list-unterminated", record_where(),
            "the outermost group closed at record " + std::to_string(i - 1) + ", but this record (kind " +
                std::to_string(record->kind) + ", " + mouse_kind_name(record->kind) +
                ") does not end the list: is the end record missing?");
        return out;
      }
      add(out.problems, "mouse.several-outer-groups", record_where(),
          "a second outermost group starts after the first one closed");
    }
    const Origin origin = groups.empty() ? Origin{0, 0} : groups.back();
    // A group end stands at the depth of the group start it closes.
    const bool closes = record->kind == gauge::kGroupEnd && !groups.empty();
    // Depth is the number of open groups, less one for a group end that closes one, so a group
    // start and its end share a depth; a group end with no group open keeps depth 0.
    out.records.push_back({i, at, *record, static_cast<int>(groups.size() - (closes ? 1 : 0)), origin.x + record->x,
                           origin.y + record->y});
    // An end record is the only way to set ended, and only when every group has closed.
    if (record->kind == gauge::kEndOfList) {
      if (!groups.empty()) {
        add(out.problems, "mouse.group-unclosed", record_where(),
            "the list ends with " + std::to_string(groups.size()) + " group(s) still open");
        return out;
      }
      out.ended = true;
      return out;
    }
    switch (record->kind) {
      case gauge::kGroupStart:
        groups.push_back({origin.x + record->x, origin.y + record->y});
        break;
      case gauge::kGroupEnd:
        if (groups.empty()) {
          add(out.problems, "mouse.group-end-unmatched", record_where(), "a group end with no group open");
          return out;
        }
        groups.pop_back();
        // Only a closing that empties the stack marks the outer group closed, and the flag never
        // resets.
        outer_closed = outer_closed || groups.empty();
        break;
      case gauge::kArea:
        // An area outside any group is reported but kept, placed relative to (0, 0).
        if (groups.empty()) {
          add(out.problems, "mouse.area-outside-group", record_where(),
              "an area that lies in no group; every area belongs to a group");
        }
        break;
      default:
        add(out.problems, "mouse.kind-unknown", record_where() + ", field kind",
            "kind " + std::to_string(record->kind) + " is none of 0 (end), 1 (group start), 2 (area), 3 (group end)");
        return out;
    }
  }
}

}  // namespace bench
