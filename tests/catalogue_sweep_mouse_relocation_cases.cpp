// The catalogue's checks of the value sweeps, the mouse-area list and the relocations, each on a
// module made to fire it.
#include "catalogue_cases.h"

namespace catalogue_cases {

// Each entry pairs a finding id with a module on which that check should fire: fixture() names a
// module file, while mutant() takes a base module (mag, throttle or sound) and a lambda that edits
// it through Mutant. The edits write fields at offsets taken with offsetof from the layout
// structs.
std::vector<FiringCase> sweep_mouse_relocation_firing_cases() {
  using gauge::FrameImage;
  using gauge::GaugeHeader;
  using gauge::MouseArea;
  using gauge::Needle;
  using gauge::Slider;
  // Within each of the three groups the ids run in alphabetical order. Two ids,
  // mouse.area-outside-group and mouse.first-not-group, are given the same edit, which turns
  // record 0 into an area.
  return {
      // ---- Value sweeps ----
      {"callback.value-not-finite", fixture("fixture_flaw_returns_nan.dll")},
      // fld1; fchs; ret 4: -1, which picks no frame.
      {"frame.value-outside-frames", mutant(mag,
                                            [](Mutant& m) {
                                              // m.code places the bytes in the module and yields
                                              // their address, which replaces the frame image's
                                              // callback pointer.
                                              m.put<std::uint32_t>(key(m) + offsetof(FrameImage, callback),
                                                                   m.code({0xD9, 0xE8, 0xD9, 0xE0, 0xC2, 0x04, 0x00}));
                                            })},
      {"needle.value-outside-dial-table", fixture("fixture_flaw_value_outside_table.dll")},
      {"slider.travel-outside-background",
       mutant(throttle, [](Mutant& m) { m.put<double>(lever(m) + offsetof(Slider, y_scale), -1e6); })},
      {"slider.value-constant",
       mutant(throttle,
              [](Mutant& m) { m.put<std::uint32_t>(lever(m) + offsetof(Slider, y_callback), m.code(kReturnOne)); })},
      // ---- The mouse ----
      {"mouse.area-empty",
       mutant(sound, [](Mutant& m) { m.put<std::int32_t>(m.mouse_record(1) + offsetof(MouseArea, width), 0); })},
      {"mouse.area-handler-missing", mutant(sound,
                                            [](Mutant& m) {
                                              // A relocation on the handler field would add the
                                              // load delta to the zero written next, so the field
                                              // would be nonzero wherever the module loads away
                                              // from its preferred base.
                                              m.strip_relocations();
                                              m.put<std::uint32_t>(m.mouse_record(1) + offsetof(MouseArea, handler), 0);
                                            })},
      {"mouse.area-outside-background",
       mutant(sound, [](Mutant& m) { m.put<std::int32_t>(m.mouse_record(1) + offsetof(MouseArea, x), 1000); })},
      {"mouse.area-outside-group",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.mouse_record(0), gauge::kArea); })},
      // The group end made a second area over the first.
      {"mouse.areas-overlap", mutant(sound,
                                     [](Mutant& m) {
                                       m.put<std::uint32_t>(m.mouse_record(2), gauge::kArea);
                                       // A nonzero width and height keep the new area out of
                                       // mouse.area-empty, which a zero width fires.
                                       m.put<std::int32_t>(m.mouse_record(2) + offsetof(MouseArea, width), 2);
                                       m.put<std::int32_t>(m.mouse_record(2) + offsetof(MouseArea, height), 2);
                                     })},
      {"mouse.first-not-group",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.mouse_record(0), gauge::kArea); })},
      {"mouse.group-end-unmatched",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.mouse_record(0), gauge::kGroupEnd); })},
      {"mouse.group-unclosed", fixture("fixture_flaw_mouse_group_unclosed.dll")},
      // mov eax, 1; ret 8
      {"mouse.handler-result", mutant(sound,
                                      [](Mutant& m) {
                                        // The handler field now points at code placed by m.code,
                                        // so the area's handler gives back that fixed result on
                                        // every call.
                                        m.put<std::uint32_t>(m.mouse_record(1) + offsetof(MouseArea, handler),
                                                             m.code({0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x08, 0x00}));
                                      })},
      {"mouse.kind-unknown", mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.mouse_record(1), 9); })},
      {"mouse.list-missing",
       mutant(
           sound,
           [](Mutant& m) {
             // The module's set-up is replaced by three service calls in order: install;
             // register_list, with 0 as its first argument and kSizeUnknown as its size; then
             // activate with 0.
             set_up_with(m, [](Mutant& m) {
               return std::vector<ServiceCall>{install(m), register_list(0, m.header(), kSizeUnknown), activate(m, 0)};
             });
           })},
      {"mouse.list-unterminated", fixture("fixture_flaw_mouse_list_unterminated.dll")},
      // Group start, group end, a second group start.
      {"mouse.several-outer-groups", mutant(sound,
                                            [](Mutant& m) {
                                              // Record 0 stays the group start, so the first group
                                              // closes at once and record 2 opens another at the
                                              // outer level.
                                              m.put<std::uint32_t>(m.mouse_record(1), gauge::kGroupEnd);
                                              m.put<std::uint32_t>(m.mouse_record(2), gauge::kGroupStart);
                                            })},
      // ---- Relocations ----
      {"relocation.pointer-not-moved", mutant(sound,
                                              [](Mutant& m) {
                                                // This is the address of the needle's callback
                                                // pointer; the loop below only has an effect if a
                                                // relocation entry fixes this address.
                                                const std::uint32_t field = needle(m) + offsetof(Needle, callback);
                                                for (const auto& [entry, fixes] : m.relocations()) {
                                                  // A zero 16-bit entry has PE relocation type 0,
                                                  // which a loader skips as padding. The callback
                                                  // pointer then keeps its preferred-base value at any
                                                  // other base.
                                                  if (fixes == field)
                                                    testing_support::put<std::uint16_t>(m.bytes(), entry, 0);
                                                }
                                              })},
      // A second relocation on set-up's gauge-header operand: moved twice, it registers the list with a
      // header that lies elsewhere at each base.
      {"relocation.setup-differs",
       mutant(sound,
              [](Mutant& m) {
                const std::uint32_t setup = m.get<std::uint32_t>(m.header() + offsetof(GaugeHeader, setup));
                std::optional<std::uint32_t> operand;
                for (const auto& [entry, fixes] : m.relocations()) {
                  // The operand is a relocated word within 0x70 bytes of set-up's start that
                  // currently holds the header's address. With no break, the last such match is
                  // the one kept.
                  if (fixes >= setup && fixes < setup + 0x70 && m.get<std::uint32_t>(fixes) == m.header()) {
                    operand = fixes;
                  }
                }
                ASSERT_TRUE(operand.has_value());
                for (const auto& [entry, fixes] : m.relocations()) {
                  // A PE relocation block covers a single page, so only an entry of the operand's
                  // page can be re-aimed at it. Requiring the entry to lie outside set-up's range
                  // also passes over the operand's own entry.
                  if (fixes / bench::pe::kPage == *operand / bench::pe::kPage &&
                      (fixes < setup || fixes >= setup + 0x70)) {
                    m.move_relocation(entry, *operand);
                    // Returning after the first move means exactly one entry is re-aimed.
                    return;
                  }
                }
                // This is reached when the operand's page holds no relocation outside set-up's
                // range.
                FAIL() << "no second relocation in set-up's page";
              })},
      // An entry hook that refuses to attach at 0x50000000 (mov eax, [esp + 4]; cmp eax, 0x50000000;
      // setne al; movzx eax, al; ret 12), where the relocation check loads it.
      {"relocation.unloadable", mutant(sound,
                                       [](Mutant& m) {
                                         // The compare's immediate is appended next, as the four
                                         // little-endian bytes of 0x50000000, followed by the rest
                                         // of the hook.
                                         std::vector<std::uint8_t> hook = {0x8B, 0x44, 0x24, 0x04, 0x3D};
                                         for (std::uint8_t b : le32(0x50000000)) hook.push_back(b);
                                         for (std::uint8_t b : {0x0F, 0x95, 0xC0, 0x0F, 0xB6, 0xC0, 0xC2, 0x0C, 0x00})
                                           hook.push_back(b);
                                         // The module's entry point now goes to the hook's address
                                         // returned by m.code.
                                         set_entry(m, m.code(hook));
                                       })},
      // A relocation moved two bytes into the needle's word 120: the word changes by other than the move.
      {"relocation.value-differs", mutant(sound,
                                          [](Mutant& m) {
                                            const std::uint32_t word = needle(m) + offsetof(Needle, word_120);
                                            for (const auto& [entry, fixes] : m.relocations()) {
                                              // word_120 and the callback field must share a page,
                                              // since an entry can only be re-aimed within the
                                              // page its block covers.
                                              if (fixes / bench::pe::kPage == word / bench::pe::kPage &&
                                                  fixes == needle(m) + offsetof(Needle, callback)) {
                                                // The moved entry now adds the load delta to the
                                                // four bytes starting two bytes into the word, so
                                                // the word does not change by the delta itself. The
                                                // callback field loses its relocation at the same
                                                // time.
                                                m.move_relocation(entry, word + 2);
                                              }
                                            }
                                          })},
  };
}

}  // namespace catalogue_cases
