// The header rules that the Windows loaders of the panel's day (Windows 95, 98 and NT 4) depend on
// to map a DLL and call it, checked on the file alone: alignments, the section layout, the sizes
// the header claims, the versions, the entry point, the directories such a loader does not know
// or mishandles, the checksum and the characteristics a DLL needs. Ids loader.* in the catalogue.
#include "validate/checks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "bytes.h"
#include "pe_format.h"

namespace bench::validation {
namespace {

using pe::kPage;
// The newest operating-system and subsystem version the loaders of 1998 accept: 4.0.
constexpr std::uint32_t kNewestVersion = 0x00040000;
// A claim of memory beyond this many times the file's size (and beyond 1 MiB) is far beyond it.
constexpr std::uint64_t kClaimFactor = 16;
// 1 MiB. Together with kClaimFactor it gives the threshold max(1 MiB, 16 × file size).
constexpr std::uint64_t kClaimFloor = 1u << 20;

// Joins the two fields with a dot, e.g. 4 and 10 give "4.10".
std::string version(std::uint16_t major, std::uint16_t minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

// The PE checksum: the file's 16-bit words added with end-around carry, the checksum field taken as
// 0, plus the file's length.
std::uint32_t pe_checksum(std::span<const std::uint8_t> file, std::uint64_t checksum_offset) {
  // Reads little-endian 16-bit words two bytes at a time. A last odd byte counts as a word of its
  // own, with a high byte of 0.
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < file.size(); i += 2) {
    // The four bytes of the checksum field add nothing, as if the field held 0.
    if (i >= checksum_offset && i < checksum_offset + 4) continue;
    std::uint32_t word = file[i];
    if (i + 1 < file.size()) word |= std::uint32_t{file[i + 1]} << 8;
    sum += word;
    // Folding after each word keeps the sum small. For example, 0xFFFF + 0x0002 = 0x10001 folds to
    // 0x0002.
    sum = (sum & 0xffff) + (sum >> 16);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  // The file length is added last. A folded sum of 0x1234 for a 0x800-byte file gives 0x1A34.
  return static_cast<std::uint32_t>(sum + file.size());
}

// Reads the headers as the image holds them: the reader has checked that they are there and that
// both alignments are powers of two.
class LoaderChecks {
 public:
  // Holds references to the context, the image and its optional header, so it must not outlive
  // ctx. One instance is built for each run.
  LoaderChecks(Context& ctx) : ctx_(ctx), image_(ctx.image()), optional_(image_.optional_header) {}

  // The checks only report. None of them stops a later one, and each adds findings through the
  // context.
  void run() {
    alignments();
    layout();
    sizes();
    versions();
    entry();
    directories();
    checksum();
    characteristics();
  }

 private:
  void add(std::string_view id, std::string where, std::string message) {
    ctx_.report(id, std::move(where), std::move(message));
  }

  std::string section_name(const Section& section, std::size_t index) const {
    return "section " + std::to_string(index) + " '" + section.name + "'";
  }

  // When the section alignment is below the page size, the message also names the first section
  // whose address differs from its file offset.
  void alignments() {
    const std::uint32_t section = image_.section_alignment();
    const std::uint32_t file = image_.file_alignment();
    if (section < kPage) {
      std::string moved;
      for (std::size_t i = 0; i < image_.sections.size(); ++i) {
        const Section& s = image_.sections[i];
        if (s.virtual_address != s.raw_offset && moved.empty()) {
          moved = section_name(s, i) + " lies at address " + hex(s.virtual_address) + " but file offset " +
                  hex(s.raw_offset);
        }
      }
      add("loader.section-alignment", "optional header, field SectionAlignment",
          "section alignment " + hex(section) + " is below the page size " + hex(kPage) +
              (moved.empty() ? "" : ", and " + moved));
    }
    // An alignment below the page size with file alignment equal to section alignment is exempt
    // from the range test. For example, both at 0x200 gives no file-alignment finding.
    const bool low = section < kPage && file == section;
    if (!low && (file < pe::kMinFileAlignment || file > pe::kMaxFileAlignment)) {
      add("loader.file-alignment", "optional header, field FileAlignment",
          "file alignment " + hex(file) + " lies outside " + hex(pe::kMinFileAlignment) + " to " +
              hex(pe::kMaxFileAlignment));
    } else if (file > section) {
      add("loader.file-alignment", "optional header, field FileAlignment",
          "file alignment " + hex(file) + " exceeds the section alignment " + hex(section));
    }
  }

  // Each section must start where the one before it ends, rounded up. A virtual size of 0 counts
  // as 1, so an empty section still takes one alignment unit. For example, with headers of 0x400
  // and alignment 0x1000, the first section is expected at 0x1000, and one of size 0x1234 there
  // puts the next at 0x3000.
  void layout() {
    std::uint64_t expected = pe::align_up(image_.size_of_headers(), image_.section_alignment());
    std::string after = "the headers";
    for (std::size_t i = 0; i < image_.sections.size(); ++i) {
      const Section& s = image_.sections[i];
      if (s.virtual_address != expected) {
        add("loader.section-layout", section_name(s, i),
            "lies at address " + hex(s.virtual_address) + ", not at " + hex(expected) + " right after " + after);
      }
      expected =
          pe::align_up(std::uint64_t{s.virtual_address} + std::max(s.virtual_size, 1u), image_.section_alignment());
      after = section_name(s, i);
      // Sections without file data are not checked for file alignment.
      if (s.raw_size != 0 && (s.raw_offset % image_.file_alignment() != 0 || s.raw_size % image_.file_alignment() != 0)) {
        add("loader.section-file-alignment", section_name(s, i),
            "file data at " + hex(s.raw_offset) + " of " + hex(s.raw_size) + " bytes is not aligned to the file " +
                "alignment " + hex(image_.file_alignment()));
      }
    }
  }

  // end is where the sections stop in memory. backed counts the bytes placed from the file: the
  // headers, capped at the file's size, plus each section's raw size, capped at its virtual size
  // when that is nonzero.
  void sizes() {
    std::uint64_t end = pe::align_up(image_.size_of_headers(), image_.section_alignment());
    std::uint64_t backed = std::min<std::uint64_t>(image_.size_of_headers(), image_.file().size());
    for (const Section& s : image_.sections) {
      // end is overwritten on each pass, so it holds the last section's end in table order, which
      // layout has required to be the highest.
      end = pe::align_up(std::uint64_t{s.virtual_address} + std::max(s.virtual_size, s.raw_size),
                         image_.section_alignment());
      backed += std::min(s.raw_size, s.virtual_size != 0 ? s.virtual_size : s.raw_size);
    }
    if (image_.size_of_image() != end) {
      add("loader.size-of-image", "optional header, field SizeOfImage",
          "size of image " + hex(image_.size_of_image()) + ", but the sections end at " + hex(end));
    }
    const std::uint64_t file_size = image_.file().size();
    // For example, a 100 KiB file allows 1,638,400 bytes, while a 40 KiB file falls to the 1 MiB
    // floor.
    if (image_.size_of_image() > std::max(kClaimFloor, kClaimFactor * file_size)) {
      add("loader.claim-beyond-file", "optional header, field SizeOfImage",
          "the image claims " + std::to_string(image_.size_of_image()) + " bytes of memory for a file of " +
              std::to_string(file_size) + " bytes, " + std::to_string(backed) + " of them placed from the file");
    }
    std::string problem;
    if (image_.size_of_headers() % image_.file_alignment() != 0) {
      problem = "is not a multiple of the file alignment " + hex(image_.file_alignment());
    }
    // The loop stops at the first problem, so only one is reported.
    for (std::size_t i = 0; i < image_.sections.size() && problem.empty(); ++i) {
      const Section& s = image_.sections[i];
      // The headers would overlap that section's file data.
      if (s.raw_size != 0 && s.raw_offset < image_.size_of_headers()) {
        problem = "runs past the start of " + section_name(s, i) + "'s file data at " + hex(s.raw_offset);
      }
    }
    if (!problem.empty()) {
      add("loader.size-of-headers", "optional header, field SizeOfHeaders",
          "size of headers " + hex(image_.size_of_headers()) + " " + problem);
    }
  }

  void versions() {
    // Major and minor are packed into one number so that a single comparison orders them. 4.0 is
    // 0x40000 and passes, while 4.10 is 0x4000A and is reported.
    const std::uint32_t os = std::uint32_t{optional_.major_os_version} << 16 | optional_.minor_os_version;
    if (os > kNewestVersion) {
      add("loader.os-version", "optional header, fields MajorOperatingSystemVersion/MinorOperatingSystemVersion",
          "operating-system version " + version(optional_.major_os_version, optional_.minor_os_version));
    }
    const std::uint32_t subsystem =
        std::uint32_t{optional_.major_subsystem_version} << 16 | optional_.minor_subsystem_version;
    if (subsystem > kNewestVersion) {
      add("loader.subsystem-version", "optional header, fields MajorSubsystemVersion/MinorSubsystemVersion",
          "subsystem version " + version(optional_.major_subsystem_version, optional_.minor_subsystem_version));
    }
  }

  void entry() {
    // A DLL may have no entry point, and then there is nothing to check.
    if (image_.entry_rva() == 0) return;
    const Section* section = image_.section_at(image_.entry_rva());
    if (section == nullptr || !section->executable()) {
      add("loader.entry-not-in-code", "optional header, field AddressOfEntryPoint",
          "the entry point " + hex(image_.image_base() + std::uint64_t{image_.entry_rva()}) +
              (section == nullptr ? " lies in no section"
                                  : " lies in section '" + section->name +
                                        "', which is not "
                                        "executable"));
    }
  }

  void directories() {
    auto directory = [&](pe::DataDirectoryIndex index, const char* id, const char* name) {
      const pe::DataDirectory& d = image_.directory(index);
      // A directory is reported when its address or its size is nonzero.
      if (d.rva == 0 && d.size == 0) return;
      add(id, "data directory " + std::to_string(index) + " (" + name + ")",
          std::string("the module has a ") + name + " directory at " + hex(d.rva) + " of " + hex(d.size) + " bytes");
    };
    directory(pe::kTlsDirectory, "loader.tls-directory", "TLS");
    directory(pe::kClrDirectory, "loader.clr-header", "CLR runtime header");
    directory(pe::kLoadConfigDirectory, "loader.load-config", "load configuration");
    directory(pe::kBoundImportDirectory, "loader.bound-imports", "bound import");
  }

  void checksum() {
    const std::uint64_t at = image_.optional_header_offset + offsetof(pe::OptionalHeader32, checksum);
    // A checksum of 0 claims none, so nothing is computed for it.
    if (optional_.checksum == 0) return;
    const std::uint32_t actual = pe_checksum(image_.file(), at);
    if (actual != optional_.checksum) {
      add("loader.checksum", "optional header, field CheckSum",
          "checksum " + hex(optional_.checksum) + ", but the file's is " + hex(actual));
    }
  }

  void characteristics() {
    const std::uint16_t c = image_.file_header.characteristics;
    std::string problems;
    // The problems are joined by commas into a single finding.
    auto problem = [&](const std::string& text) { problems += (problems.empty() ? "" : ", ") + text; };
    if ((c & pe::kFileExecutableImage) == 0)
      problem("IMAGE_FILE_EXECUTABLE_IMAGE (" + hex(pe::kFileExecutableImage) + ") is clear");
    if ((c & pe::kFileRelocsStripped) != 0)
      problem("IMAGE_FILE_RELOCS_STRIPPED (" + hex(pe::kFileRelocsStripped) + ") is set");
    if ((c & pe::kFileSystem) != 0) problem("IMAGE_FILE_SYSTEM (" + hex(pe::kFileSystem) + ") is set");
    if (!problems.empty()) {
      add("loader.file-characteristics", "COFF header, field Characteristics",
          "characteristics " + hex(c) + ": " + problems);
    }
  }

  Context& ctx_;
  const PeImage& image_;
  const pe::OptionalHeader32& optional_;
};

}  // namespace

void check_loader(Context& ctx) { LoaderChecks(ctx).run(); }

}  // namespace bench::validation
