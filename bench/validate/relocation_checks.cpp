// The module loaded at two further bases: every record pointer must move with the module and
// every other word stay, and set-up must make the same calls.
#include "validate/checks.h"

#include <cstring>
#include <map>

namespace bench::validation {
namespace {

// Bases for the relocation check: two loads far from each other and from the usual preferred bases.
constexpr std::uint32_t kRelocationBaseA = 0x50000000;
// The two bases are 0x1C000000 apart; that distance is the `delta` every pointer must move by.
constexpr std::uint32_t kRelocationBaseB = 0x6C000000;

// The records compared between two loads: where they lie (as RVAs) and which of their words
// hold addresses.
struct Span {
  // A label used in findings.
  std::string what;
  // Offset from the module base, so the same span can be read at both load bases.
  std::uint32_t rva;
  std::uint32_t size;
  // Only offsets listed here are judged as addresses. Every other word must be the same at both
  // bases, or else moved by exactly the base distance.
  std::map<std::uint32_t, std::string> pointers;  // offset -> field name
};

// Builds the spans from records read at one load. Each is given as an RVA so it can be read at
// either base.
std::vector<Span> record_spans(const Host& host, const GaugeRecords& records) {
  std::vector<Span> spans;
  const std::uint32_t base = host.base();
  // Linkage with its address fields at offsets 4, 8 and 24.
  spans.push_back({"Linkage",
                   host.linkage() - base,
                   sizeof(gauge::LinkageRecord),
                   {{4, "init"}, {8, "deinit"}, {24, "gauge header"}}});
  // Without a gauge header, only Linkage is compared.
  if (!records.header) return spans;
  spans.push_back({"gauge header",
                   records.header_address - base,
                   sizeof(gauge::GaugeHeader),
                   {{4, "name"},
                    {8, "element_root"},
                    {12, "routine 1"},
                    {16, "routine 2"},
                    {20, "routine 3"},
                    {24, "routine 4"},
                    {28, "routine 5"},
                    {32, "routine 6"},
                    {36, "routine 7"}}});
  if (records.name) {
    // The span includes the terminating NUL and has no pointers, so every byte of the name must
    // match at both bases.
    spans.push_back(
        {"gauge name", records.header->name - base, static_cast<std::uint32_t>(records.name->size() + 1), {}});
  }
  if (records.root_slot != 0 && host.in_image(records.root_slot, 4)) {
    spans.push_back({"element-root slot", records.root_slot - base, 4, {{0, "root element"}}});
  }
  for (const ElementRecords& element : records.elements) {
    const std::uint32_t size = element_record_size(element.header.kind);
    // Elements of unknown record size, or lying outside the image, are left out.
    if (size == 0 || !host.in_image(element.address, size)) continue;
    Span span{"element " + std::to_string(element.index) + " (" + element_kind_name(element.header.kind) + ")",
              element.address - base,
              size,
              {}};
    // The shared header pointers are entered first and then the kind's own. Since the map is keyed
    // by offset, a kind field at the same offset replaces the header name.
    for (const FieldLayout& field : kHeaderPointers) span.pointers[field.offset] = field.name;
    for (const FieldLayout& field : element.kind->pointers) span.pointers[field.offset] = field.name;
    spans.push_back(std::move(span));
    if (element.header.next_list != 0) {
      // The span covers the entries plus the one word after them.
      Span next{"next list of element " + std::to_string(element.index),
                element.header.next_list - base,
                static_cast<std::uint32_t>(4 * (element.next.size() + 1)),
                {}};
      for (std::size_t i = 0; i < element.next.size(); ++i) {
        next.pointers[static_cast<std::uint32_t>(4 * i)] = "entry " + std::to_string(i);
      }
      spans.push_back(std::move(next));
    }
    if (!element.dial_points.empty()) {
      // A dial table holds no address fields, so every word of it must match.
      spans.push_back({"dial table of element " + std::to_string(element.index),
                       element.needle->dial_points - base,
                       static_cast<std::uint32_t>(element.dial_points.size() * sizeof(gauge::DialPoint)),
                       {}});
    }
  }
  return spans;
}

// Turns an address within the image into an RVA, so the same address from loads at different bases
// compares equal; other values pass unchanged.
std::uint32_t normalised(const Host& host, std::uint32_t value) {
  return host.in_image(value) ? value - host.base() : value;
}

}  // namespace

void check_relocations(Context& ctx) {
  // Needs base relocations, a loaded host and a gauge header; without any one of them nothing is
  // checked.
  if (ctx.image().relocations.empty() || ctx.host == nullptr || !ctx.records.header) return;
  std::unique_ptr<Host> a, b;
  try {
    // A failure to load at either base is one finding, and the check stops there.
    a = std::make_unique<Host>(ctx.shared_image(), kRelocationBaseA, ctx.machine());
    b = std::make_unique<Host>(ctx.shared_image(), kRelocationBaseB, ctx.machine());
  } catch (const std::exception& error) {
    ctx.report(
        "relocation.unloadable", "module",
        "cannot load the module at " + hex(kRelocationBaseA) + " and " + hex(kRelocationBaseB) + ": " + error.what());
    return;
  }
  const std::uint32_t delta = kRelocationBaseB - kRelocationBaseA;
  // The records are read only at base A. Their spans are then read at the same RVAs in both loads.
  const GaugeRecords records = read_gauge_records(*a, a->linkage());
  for (const Span& span : record_spans(*a, records)) {
    if (!a->in_image(a->base() + span.rva, span.size)) continue;
    std::vector<std::uint8_t> at_a(span.size), at_b(span.size);
    a->emulator().read(a->base() + span.rva, at_a);
    b->emulator().read(b->base() + span.rva, at_b);
    // Words are 4 bytes; a span whose size is not a multiple of 4 ends in a short word, read into
    // a zeroed value. A size of 6 gives offsets 0 and 4, the latter 2 bytes wide.
    for (std::uint32_t offset = 0; offset < span.size; offset += 4) {
      const std::uint32_t width = std::min<std::uint32_t>(4, span.size - offset);
      std::uint32_t word_a = 0, word_b = 0;
      std::memcpy(&word_a, at_a.data() + offset, width);
      std::memcpy(&word_b, at_b.data() + offset, width);
      const auto pointer = span.pointers.find(offset);
      const std::string where =
          span.what + " at " + hex(ctx.image().image_base() + span.rva) + ", " +
          (pointer != span.pointers.end() ? "field " + pointer->second : "offset " + std::to_string(offset));
      // A pointer field that is 0 at base A is not judged as a pointer, but falls to the value
      // test below.
      if (pointer != span.pointers.end() && word_a != 0) {
        // Unsigned subtraction: 0x50001000 at A must read 0x6C001000 at B.
        if (word_b - word_a == delta) continue;
        ctx.report("relocation.pointer-not-moved", where,
                   "holds " + hex(word_a) + " with the module at " + hex(kRelocationBaseA) + " and " + hex(word_b) +
                       " at " + hex(kRelocationBaseB) +
                       ": no base relocation covers this address, so it points into "
                       "nothing once the module is not at its preferred base");
      } else if (word_a != word_b && word_b - word_a != delta) {
        ctx.report("relocation.value-differs", where,
                   "holds " + hex(word_a) + " at one base and " + hex(word_b) + " at another");
      }
    }
  }
  // The same set-up, seen from two bases, must make the same calls.
  std::vector<ServiceCall> calls[2];
  Host* hosts[2] = {a.get(), b.get()};
  // Set-up that throws is ignored here; the calls recorded up to that point are still compared.
  for (int i = 0; i < 2; ++i) {
    try {
      hosts[i]->setup(kHostWord);
    } catch (const std::exception&) {
      // Reported by the main run already.
    }
    calls[i] = hosts[i]->service_calls();
  }
  // Only the calls both runs made are compared, and the first difference ends the comparison.
  const std::size_t n = std::min(calls[0].size(), calls[1].size());
  for (std::size_t i = 0; i < n; ++i) {
    bool same =
        calls[0][i].position == calls[1][i].position && calls[0][i].arguments.size() == calls[1][i].arguments.size();
    for (std::size_t k = 0; same && k < calls[0][i].arguments.size(); ++k) {
      // Arguments are compared after `normalised`, so addresses within the image match across the
      // two bases.
      same = normalised(*a, calls[0][i].arguments[k]) == normalised(*b, calls[1][i].arguments[k]);
    }
    if (!same) {
      ctx.report("relocation.setup-differs", "gauge routine 2 (set-up), service call " + std::to_string(i),
                 "set-up calls service " + std::to_string(calls[0][i].position) + " with other arguments at base " +
                     hex(kRelocationBaseB) + " than at " + hex(kRelocationBaseA));
      break;
    }
  }
}

}  // namespace bench::validation
