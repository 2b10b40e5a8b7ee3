// The file and its PE structure: imports, exports and their names, sections, relocations,
// resources; then the module loaded as Windows would, its entry hook audited.
#include "validate/checks.h"

#include <algorithm>
#include <cctype>

#include "text.h"

namespace bench::validation {
namespace {

// Takes its own copy and lowers each byte through unsigned char, because std::tolower must not be
// given a negative char. check_file uses it to compare the export directory's name with the file's
// name without regard to case.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// Each use that scan_code returns makes one finding, holding its count and the address of its
// first run. A use whose extension the machine runs makes none. Runs of bytes that decode to
// nothing get a message of their own, because they name no extension the machine could lack.
void check_instruction_sets(Context& ctx) {
  for (const ExtensionUse& use : scan_code(ctx.image())) {
    if (ctx.machine().runs(use.extension)) continue;
    const ExtensionInfo& extension = extension_info(use.extension);
    const Section* section = ctx.image().section_at(use.first_rva);
    // A section address of no section is shown as "?" rather than left empty.
    if (use.extension == Extension::kInvalid) {
      ctx.report(extension.finding_id, "section " + (section != nullptr ? section->name : std::string("?")),
                 std::to_string(use.count) + " run" + (use.count == 1 ? "" : "s") +
                     " of bytes that decode to no instruction, the first at " +
                     hex(ctx.image().image_base() + std::uint64_t{use.first_rva}) + " (bytes " + use.first_mnemonic +
                     "); a processor raises an invalid-opcode exception (6) on them, should they run");
      continue;
    }
    ctx.report(extension.finding_id, "section " + (section != nullptr ? section->name : std::string("?")),
               std::to_string(use.count) + " " + std::string(extension.name) + " instruction" +
                   (use.count == 1 ? "" : "s") + ", the first " + use.first_mnemonic + " at " +
                   hex(ctx.image().image_base() + std::uint64_t{use.first_rva}) + "; " + std::string(extension.name) +
                   " " + std::string(extension_needs(use.extension)) + ", and validate runs the module as " +
                   ctx.machine().describe());
  }
}

// The result only tells whether loading may follow: false when the module imports or lacks either
// export. Every other finding is reported but leaves the result true.
bool check_file(Context& ctx) {
  const std::string file = ctx.image().source_name();
  // A module that imports cannot be loaded, but its other file-level faults are reported as well.
  const bool imports = !ctx.image().imports.empty();
  if (imports) {
    ctx.report("module.imports", "import directory",
               "the module imports " + describe_imports(ctx.image().imports) +
                   "; a gauge module must import nothing (the host resolves no imports)");
  }
  // An importing module starts at false, so load is skipped, but the loop below still runs so that
  // missing exports are reported too.
  bool exports_ok = !imports;
  for (const char* name : {"Linkage", "ImportTable"}) {
    if (!ctx.image().export_rva(name)) {
      ctx.report("module.export-missing", "export directory",
                 std::string("the module exports no '") + name + "'; the host finds the gauge through it");
      exports_ok = false;
    }
  }
  for (const Export& entry : ctx.image().exports) {
    if (entry.name != "Linkage" && entry.name != "ImportTable") {
      ctx.report("module.export-extra", "export directory",
                 "exports '" + (entry.name.empty() ? "#" + std::to_string(entry.ordinal) : entry.name) +
                     "' besides Linkage and ImportTable; the host looks at neither");
    }
  }
  if (ctx.image().export_dll_name.empty()) {
    ctx.report("module.export-name-missing", "export directory", "the export directory records no name");
  } else if (lower(ctx.image().export_dll_name) != lower(file)) {
    ctx.report("module.export-name-mismatch", "export directory",
               "the export directory names the module '" + ctx.image().export_dll_name + "', but the file is '" + file +
                   "'; rename one so that they agree");
  }
  for (const Section& section : ctx.image().sections) {
    if (section.writable() && section.executable()) {
      ctx.report("module.section-writable-executable", "section '" + section.name + "'",
                 "the section is both writable and executable");
    }
  }
  if (ctx.image().relocations.empty()) {
    ctx.report("module.no-relocations", "base relocation directory",
               "the module carries no base relocations: it works only at its preferred base " +
                   hex(ctx.image().image_base()) +
                   ", and the host crashes it wherever another module already sits there");
  }
  if (!ctx.image().version) {
    ctx.report("module.version-missing", "resources", "the module carries no version resource");
  }
  for (const Bitmap& bitmap : ctx.image().bitmaps) {
    // Bitmaps without pixels are skipped: max_element on an empty vector would return end, and
    // dereferencing it is undefined.
    if (!bitmap.has_pixels()) continue;
    const auto highest = *std::max_element(bitmap.pixels.begin(), bitmap.pixels.end());
    // The indices run from 0 to the palette's size minus one. With a 16-entry table, a highest
    // pixel of 16 is reported and 15 is not.
    if (highest >= bitmap.palette.size()) {
      ctx.report("bitmap.index-beyond-palette", "bitmap " + std::to_string(bitmap.id),
                 "a pixel uses colour index " + std::to_string(highest) + ", beyond the " +
                     std::to_string(bitmap.palette.size()) + "-entry colour table");
    }
  }
  return exports_ok;
}

// Returns false after reporting when an export record overruns the image or when the host cannot
// be built. In that case ctx.host is not assigned, and the life checks must not run.
bool load(Context& ctx) {
  // The host writes its services table into ImportTable and reads Linkage: both must lie within the
  // image it maps.
  const std::uint64_t mapped = ctx.image().mapped_size();
  bool outside = false;
  for (const auto& [name, size] : {std::pair<const char*, std::uint64_t>{"Linkage", sizeof(gauge::LinkageRecord)},
                                   {"ImportTable", sizeof(gauge::ImportRecord)}}) {
    const std::optional<std::uint32_t> rva = ctx.image().export_rva(name);
    // The RVA is widened by adding the 64-bit size. For example, a mapped size of 0x3000 and a
    // 0x20-byte record at 0x2FF0 end at 0x3010, which is reported.
    if (rva && *rva + size > mapped) {
      ctx.report("module.export-outside-image", "export directory",
                 std::string("the export ") + name + " at " + hex(ctx.image().image_base() + std::uint64_t{*rva}) +
                     " runs past the end of the module image at " + hex(ctx.image().image_base() + mapped) + ": its " +
                     std::to_string(size) + "-byte record does not fit");
      outside = true;
    }
  }
  // Both exports are checked before returning, so two overruns give two findings.
  if (outside) return false;
  std::optional<std::uint32_t> base;
  // Without relocations the module only works at its preferred base, so that base is requested.
  // Otherwise no base is passed.
  if (ctx.image().relocations.empty()) base = ctx.image().image_base();
  try {
    ctx.host = std::make_unique<Host>(ctx.shared_image(), base, ctx.machine());
  } catch (const GuestFault& fault) {
    ctx.add_fault("entry hook (process attach)", fault);
    return false;
  } catch (const HostError& error) {
    const std::string message = error.what();
    // A refused attach is told from the other HostError cases only by the text of its message.
    if (message.find("refused process attach") != std::string::npos) {
      ctx.report("module.entry-refused", "entry hook at " + hex(ctx.image().image_base() + ctx.image().entry_rva()),
                 "the entry hook returns 0 for process attach: Windows refuses to load the module");
    } else {
      ctx.report("module.unloadable", "module", message);
    }
    return false;
  } catch (const std::exception& error) {
    ctx.report("module.unloadable", "module", error.what());
    return false;
  }
  // The entry hook is audited at the base the host actually used, not at the preferred base, with
  // no x87 values allowed to stay.
  if (ctx.image().entry_rva() != 0) ctx.audit("entry hook (process attach)", ctx.host->base() + ctx.image().entry_rva(), 0);
  return true;
}

}  // namespace bench::validation
