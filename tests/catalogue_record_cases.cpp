// The catalogue's checks of the records, each on a module made to fire it.
#include "catalogue_cases.h"

namespace catalogue_cases {

// Builds the catalogue's record cases. Most edits write one field through m.put at an address
// found from the module's own records (element(0), needle, key, lever, header, linkage,
// root_slot). offsetof on the gauge layouts named by the using declarations gives each field's
// place.
std::vector<FiringCase> record_firing_cases() {
  using gauge::ElementHeader;
  using gauge::FrameImage;
  using gauge::GaugeHeader;
  using gauge::Needle;
  using gauge::Slider;
  return {
      // ---- The records ----
      {"element.bitmap-missing", fixture("fixture_flaw_bitmap_missing.dll")},
      {"element.bitmap-not-8-bit", mutant(sound,
                                          [](Mutant& m) {
                                            // 4 bits a pixel, 16 colours.
                                            m.put<std::uint16_t>(m.bitmap_data(1) + 14, 4);
                                            // The offsets match a BITMAPINFOHEADER at bitmap_data:
                                            // 14 holds the bit count and 32 the number of colours
                                            // used. bitmap.index-beyond-palette writes the same
                                            // +32 field.
                                            m.put<std::uint32_t>(m.bitmap_data(1) + 32, 16);
                                          })},
      {"element.cycle", mutant(sound,
                               [](Mutant& m) {
                                 // Stripping relocations makes the module load at its preferred
                                 // base, so no fixup shifts the pointer written next.
                                 m.strip_relocations();
                                 // The needle's next list becomes the list that element 0 points
                                 // to. That gives the needle the background's children, and with
                                 // the needle among them the walk comes back to it.
                                 m.put<std::uint32_t>(
                                     needle(m) + offsetof(ElementHeader, next_list),
                                     m.get<std::uint32_t>(m.element(0) + offsetof(ElementHeader, next_list)));
                               })},
      {"element.failure-list-outside-image",
       mutant(sound,
              [](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(ElementHeader, failure_list), 0x100); })},
      {"element.gauge-header-mismatch", mutant(sound,
                                               [](Mutant& m) {
                                                 // header() + 4 is one word past the gauge header, so
                                                 // the element's gauge_header names a different
                                                 // address.
                                                 m.put<std::uint32_t>(needle(m) + offsetof(ElementHeader, gauge_header),
                                                                      m.header() + 4);
                                               })},
      {"element.image-flags",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(ElementHeader, image_flags), 1); })},
      {"element.kind-unknown",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(ElementHeader, kind), 2); })},
      // The background's next list moved onto the 0 that ends it.
      {"element.next-list-empty", mutant(sound,
                                         [](Mutant& m) {
                                           const std::uint32_t list = m.element(0) + offsetof(ElementHeader, next_list);
                                           // Adding 4 skips the list's first entry. The result
                                           // reads as empty only because that list holds a single
                                           // element before its 0.
                                           m.put<std::uint32_t>(list, m.get<std::uint32_t>(list) + 4);
                                         })},
      {"element.next-list-outside-image",
       mutant(sound,
              [](Mutant& m) {
                // Adding 0x10000 to image_end puts the list 64 KiB beyond the image.
                m.put<std::uint32_t>(m.element(0) + offsetof(ElementHeader, next_list), m.image_end() + 0x10000);
              })},
      {"element.next-list-unterminated", fixture("fixture_flaw_next_list_unterminated.dll")},
      // The needle made a static image, whose bitmap, moved right, no longer fits on the background.
      {"element.outside-background",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(ElementHeader, kind), 0); })},
      {"element.outside-image",
       mutant(sound,
              [](Mutant& m) {
                // Rounding image_end up to a page gives the address where the mapped image stops.
                const std::uint64_t mapped_end = bench::pe::align_up(m.image_end(), bench::pe::kPage);
                // The root then starts 60 bytes before that end, so any element record longer than
                // 60 bytes runs past the mapping. The 64-bit result is narrowed to a 32-bit
                // pointer.
                m.put<std::uint32_t>(m.root_slot(), static_cast<std::uint32_t>(mapped_end - 60));
              })},
      {"element.root-not-at-origin",
       mutant(sound, [](Mutant& m) { m.put<std::int32_t>(m.element(0) + offsetof(ElementHeader, x), 1); })},
      {"element.root-not-static-image",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.root_slot(), needle(m)); })},
      // Words that each point four bytes further on: every word is an element whose next list is the
      // words from ten on, so the tree grows past any bound.
      {"element.too-many", mutant(fuel,
                                  [](Mutant& m) {
                                    // Stripping relocations keeps the absolute addresses written
                                    // below as they are, with the module at its preferred base.
                                    m.strip_relocations();
                                    const bench::Bitmap* background = m.image().bitmap(
                                        m.get<std::uint32_t>(m.element(0) + offsetof(ElementHeader, bitmap_id)));
                                    // The block starts 1024 bytes into the background's pixel
                                    // data, written as an absolute address: image base plus the
                                    // data's RVA plus 1024.
                                    const std::uint32_t words = m.image().image_base() + background->data_rva + 1024;
                                    // Each word receives its own address: word 0 at words holds
                                    // words, word 1 at words + 4 holds words + 4, and so on for
                                    // 1300 words.
                                    for (std::uint32_t i = 0; i < 1300; ++i)
                                      m.put<std::uint32_t>(words + 4 * i, words + 4 * i);
                                    // The root slot then names the first word, which makes the
                                    // block the root of the element tree.
                                    m.put<std::uint32_t>(m.root_slot(), words);
                                  })},
      {"frame.count-zero",
       mutant(mag, [](Mutant& m) { m.put<std::uint32_t>(key(m) + offsetof(FrameImage, frame_count), 0); })},
      // Frames from the background on: frame 0 the background, frame 1 the key.
      {"frame.size-mismatch", mutant(mag,
                                     [](Mutant& m) {
                                       // The three writes give the key a first bitmap of 200, a
                                       // step of 100 and two frames; the comment above places
                                       // these frames on the background and the key, whose bitmaps
                                       // the check compares.
                                       m.put<std::uint32_t>(key(m) + offsetof(ElementHeader, bitmap_id), 200);
                                       m.put<std::uint32_t>(key(m) + offsetof(FrameImage, frame_step), 100);
                                       m.put<std::uint32_t>(key(m) + offsetof(FrameImage, frame_count), 2);
                                     })},
      {"frame.step-zero",
       mutant(mag, [](Mutant& m) { m.put<std::uint32_t>(key(m) + offsetof(FrameImage, frame_step), 0); })},
      {"gauge.header-outside-image", mutant(sound,
                                            [](Mutant& m) {
                                              // The linkage's gauge list pointer is moved 64 KiB
                                              // past the end of the image.
                                              m.put<std::uint32_t>(m.linkage() + offsetof(gauge::LinkageRecord, gauges),
                                                                   m.image_end() + 0x10000);
                                            })},
      {"gauge.name-missing", mutant(sound,
                                    [](Mutant& m) {
                                      m.strip_relocations();
                                      // The name pointer is zeroed; because relocations were
                                      // stripped first, the 0 is read exactly as written.
                                      m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, name), 0);
                                    })},
      // The name moved onto 300 bytes of 'A' written over the background's pixels.
      {"gauge.name-unterminated",
       mutant(fuel,
              [](Mutant& m) {
                // The text goes 2048 bytes into the background's pixel data, overwriting those
                // pixels.
                const std::uint32_t text =
                    m.bitmap_data(m.get<std::uint32_t>(m.element(0) + offsetof(ElementHeader, bitmap_id))) + 2048;
                // These are 300 bytes of 'A' with no 0 among them, so a reader looking for the
                // name's end finds none within them.
                for (std::uint32_t i = 0; i < 300; ++i) m.put<char>(text + i, 'A');
                m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, name), text);
              })},
      {"gauge.root-missing", mutant(sound,
                                    [](Mutant& m) {
                                      m.strip_relocations();
                                      // The root slot holds 0, so the header names a slot but the
                                      // slot names no element.
                                      m.put<std::uint32_t>(m.root_slot(), 0);
                                    })},
      {"gauge.root-slot-missing", mutant(sound,
                                         [](Mutant& m) {
                                           m.strip_relocations();
                                           // Here the header's pointer to the slot is itself 0,
                                           // one step earlier than in gauge.root-missing.
                                           m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, element_root), 0);
                                         })},
      {"gauge.root-slot-outside-image", mutant(sound,
                                               [](Mutant& m) {
                                                 // The slot pointer leaves the image by 64 KiB, as in
                                                 // the other outside-image cases.
                                                 m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, element_root),
                                                                      m.image_end() + 0x10000);
                                               })},
      {"gauge.size-zero",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, size), 0); })},
      {"gauge.version",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, version), 600); })},
      {"import-table.id", mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.import_table(), 5); })},
      {"import-table.unterminated", mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.import_table() + 8, 1); })},
      // Linkage's list and the 64 words after it all name the gauge header.
      {"linkage.gauge-list-unterminated", mutant(sound,
                                                 [](Mutant& m) {
                                                   m.strip_relocations();
                                                   const std::uint32_t list =
                                                       m.linkage() + offsetof(gauge::LinkageRecord, gauges);
                                                   // The 65 writes cover the list's own first word and
                                                   // the 64 after it. None of them is 0, so the list
                                                   // has no end within that span.
                                                   for (std::uint32_t i = 0; i < 65; ++i) {
                                                     m.put<std::uint32_t>(list + 4 * i, m.header());
                                                   }
                                                 })},
      {"linkage.module-id", mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(m.linkage(), 0x14); })},
      {"linkage.no-gauge", mutant(sound,
                                  [](Mutant& m) {
                                    m.strip_relocations();
                                    // With the list's first word set to 0, the list ends before
                                    // naming any gauge.
                                    m.put<std::uint32_t>(m.linkage() + offsetof(gauge::LinkageRecord, gauges), 0);
                                  })},
      // The list's second entry names the header again; ImportTable's words follow it.
      {"linkage.several-gauges", mutant(sound,
                                        [](Mutant& m) {
                                          m.strip_relocations();
                                          // Writing the header into the list's second word gives
                                          // the list two entries that name the same header.
                                          m.put<std::uint32_t>(m.linkage() + offsetof(gauge::LinkageRecord, gauges) + 4,
                                                               m.header());
                                        })},
      // Linkage's export moved to the last bytes of the image, where its record does not fit.
      {"module.export-outside-image",
       mutant(sound,
              [](Mutant& m) {
                // The linkage record's RVA, which is the value its export address table entry
                // holds.
                const std::uint32_t rva = m.linkage() - m.image().image_base();
                // An RVA 8 bytes before the end of the mapped image, so a record placed there has
                // only 8 bytes before the image stops.
                const auto last = static_cast<std::uint32_t>(m.image().mapped_size() - 8);
                // The export address table, as the export directory places it.
                const auto directory = testing_support::get<bench::pe::DataDirectory>(
                    m.bytes(), testing_support::data_directory(m.bytes(), bench::pe::kExportDirectory));
                // The export directory is read at its RVA through m.offset, which maps an address
                // and a length to a position in the file.
                const auto exports = testing_support::get<bench::pe::ExportDirectory>(
                    m.bytes(), m.offset(m.image().image_base() + directory.rva, sizeof(bench::pe::ExportDirectory)));
                const std::uint32_t count = exports.function_count;
                const std::uint32_t table_rva = exports.functions_rva;
                // The file position of the export address table, which holds count 4-byte entries.
                const std::size_t table = m.offset(m.image().image_base() + table_rva, 4 * count);
                for (std::uint32_t i = 0; i < count; ++i) {
                  // Every entry holding the linkage's RVA is moved, so an entry under another name
                  // that points at the same record moves too.
                  if (testing_support::get<std::uint32_t>(m.bytes(), table + 4 * i) == rva) {
                    testing_support::put<std::uint32_t>(m.bytes(), table + 4 * i, last);
                  }
                }
              })},
      {"needle.dial-point-at-pivot", mutant(sound,
                                            [](Mutant& m) {
                                              // A dial point is an int32 x at +0, an int32 y at +4
                                              // and a double value at +8, as the write in
                                              // needle.dial-value-not-finite shows; here point 0's
                                              // x and y both become 1.
                                              m.put<std::int32_t>(dial_point(m, 0), 1);
                                              m.put<std::int32_t>(dial_point(m, 0) + 4, 1);
                                            })},
      {"needle.dial-point-outside-background",
       mutant(sound, [](Mutant& m) { m.put<std::int32_t>(dial_point(m, 2), 1000); })},
      // The last point turned to the upper left: the needle turns clockwise, then back.
      {"needle.dial-points-half-turn-apart", mutant(sound,
                                                    [](Mutant& m) {
                                                      m.put<std::int32_t>(dial_point(m, 2), 0);
                                                      m.put<std::int32_t>(dial_point(m, 2) + 4, 0);
                                                    })},
      {"needle.dial-table-missing",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(Needle, dial_point_count), 0); })},
      {"needle.dial-table-not-increasing", fixture("fixture_flaw_dial_table_unordered.dll")},
      {"needle.dial-table-outside-image",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(Needle, dial_point_count), 5000); })},
      {"needle.dial-table-too-short",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(Needle, dial_point_count), 1); })},
      {"needle.dial-value-not-finite", mutant(sound, [](Mutant& m) { m.put<double>(dial_point(m, 1) + 8, kNaN); })},
      {"needle.pivot-outside-bitmap",
       mutant(sound, [](Mutant& m) { m.put<std::int32_t>(needle(m) + offsetof(ElementHeader, offset_x), 1000); })},
      {"needle.point-outside-bitmap",
       mutant(sound, [](Mutant& m) { m.put<std::int32_t>(needle(m) + offsetof(Needle, needle_x), 1000); })},
      {"record.function-missing", mutant(sound,
                                         [](Mutant& m) {
                                           m.strip_relocations();
                                           // The header's routine_1 pointer is zeroed after
                                           // relocations are stripped.
                                           m.put<std::uint32_t>(m.header() + offsetof(GaugeHeader, routine_1), 0);
                                         })},
      {"callback.missing", mutant(sound,
                                  [](Mutant& m) {
                                    m.strip_relocations();
                                    // The same edit as record.function-missing, made to the
                                    // needle's callback pointer instead.
                                    m.put<std::uint32_t>(needle(m) + offsetof(Needle, callback), 0);
                                  })},
      {"record.host-field-set",
       mutant(sound, [](Mutant& m) { m.put<std::int32_t>(needle(m) + offsetof(ElementHeader, previous_x), 5); })},
      // The data section made read-only.
      {"record.read-only",
       mutant(sound, [](Mutant& m) { data_section_characteristics(m, 0, bench::pe::kSectionWrite); })},
      {"slider.callback-missing", mutant(throttle,
                                         [](Mutant& m) {
                                           m.strip_relocations();
                                           // The throttle's lever loses its y_callback;
                                           // strip_relocations runs first, as in the other cases
                                           // that write 0.
                                           m.put<std::uint32_t>(lever(m) + offsetof(Slider, y_callback), 0);
                                         })},
      {"slider.scale-not-finite",
       mutant(throttle, [](Mutant& m) { m.put<double>(lever(m) + offsetof(Slider, y_scale), kNaN); })},
  };
}

}  // namespace catalogue_cases
