// The catalogue's table: every finding id with its severity, phase and reason, in phase order.
#include "catalogue.h"

#include <stdexcept>

#include "extensions.h"

namespace bench {
namespace {

// Single-letter aliases keep each row's severity column one character wide. They live in the
// anonymous namespace, and kCatalogue is the only code that uses them.
constexpr Severity F = Severity::kFail;
constexpr Severity W = Severity::kWarn;
constexpr Severity N = Severity::kNote;

// The finding of code that uses `extension`: its id and reason are the extension's own.
constexpr CheckInfo extension_check(Extension extension, Severity severity) {
  // Builds a row whose id is the extension's finding_id and whose reason is its needs text, always
  // in Phase::kFile, so these rows hold no text of their own. The caller picks the severity, which
  // is how the kInvalid row becomes a note while the other extension rows are warnings. For
  // example, extension_check(Extension::kSse, W) gives kSse's finding_id, Severity::kWarn,
  // Phase::kFile and kSse's needs. Because kCatalogue is constexpr, extension_info must be usable
  // in a constant expression, and the strings it returns must have static storage.
  return {extension_info(extension).finding_id, severity, Phase::kFile, extension_info(extension).needs};
}

// Constant-initialised, so the table exists before any dynamic initialisation runs, and every
// string_view in it refers to storage that lasts for the whole program. Ids must be unique:
// check_info returns the first row that matches, so a later row with the same id would never be
// found. Keep each new row under the heading of its own phase, because catalogue() hands rows out
// in exactly this order and the header promises phase order. Nothing checks that a row's phase
// field matches the heading it sits under.
constexpr CheckInfo kCatalogue[] = {
    // ---- The file ----
    {"bitmap.index-beyond-palette", W, Phase::kFile, "a bitmap pixel names a colour its colour table lacks"},
    // The instruction-set extensions the code uses beyond the Pentium's, each with what runs it
    // (extensions.h); reported when the machine validate plays lacks them.
    extension_check(Extension::k3dNow, W),
    extension_check(Extension::kAvx, W),
    // A note: code sections may hold data (constructor lists, jump tables), which is never run; run,
    // such bytes stop the call (call.exception).
    extension_check(Extension::kInvalid, N),
    extension_check(Extension::kMmx, W),
    extension_check(Extension::kOther, W),
    extension_check(Extension::kP6, W),
    extension_check(Extension::kSse, W),
    extension_check(Extension::kSse2, W),
    extension_check(Extension::kSse3, W),
    {"loader.bound-imports", W, Phase::kFile, "a bound-import directory: bindings to DLL versions of another machine"},
    {"loader.checksum", W, Phase::kFile, "the header checksum is neither 0 nor the file's: the file was damaged"},
    {"loader.claim-beyond-file", W, Phase::kFile,
     "the header claims memory far beyond what the file holds; a loader commits all of it"},
    {"loader.clr-header", F, Phase::kFile, "a CLR header: a .NET assembly, which the host cannot run"},
    {"loader.entry-not-in-code", F, Phase::kFile, "the entry point lies outside every executable section"},
    {"loader.file-alignment", F, Phase::kFile,
     "the file alignment is not 0x200 to 0x10000, or exceeds the section alignment"},
    {"loader.file-characteristics", F, Phase::kFile,
     "not marked an executable image, relocations stripped, or a system file: no DLL a loader of 1998 runs"},
    {"loader.load-config", W, Phase::kFile, "a load-configuration directory, newer than the loaders of 1998"},
    {"loader.os-version", W, Phase::kFile, "an operating-system version above 4.0"},
    {"loader.section-alignment", F, Phase::kFile,
     "a section alignment below the page: Windows 95 and 98 map sections page by page"},
    {"loader.section-file-alignment", W, Phase::kFile, "a section's file data is not aligned to the file alignment"},
    {"loader.section-layout", W, Phase::kFile,
     "sections do not follow the headers and each other at the next section-aligned address"},
    {"loader.size-of-headers", W, Phase::kFile, "SizeOfHeaders is not file-aligned or runs into a section's file data"},
    {"loader.size-of-image", W, Phase::kFile, "SizeOfImage is not the end of the last section, section-aligned"},
    {"loader.subsystem-version", F, Phase::kFile, "a subsystem version above 4.0: Windows 95 and 98 refuse the image"},
    {"loader.tls-directory", F, Phase::kFile,
     "a TLS directory: a loader of 1998 sets up no thread-local storage for a DLL loaded at run time"},
    {"module.entry-refused", F, Phase::kFile, "the entry hook refuses process attach, so Windows does not load it"},
    {"module.export-extra", N, Phase::kFile, "exports beyond Linkage and ImportTable, which the host ignores"},
    {"module.export-missing", F, Phase::kFile,
     "Linkage or ImportTable is not exported; the host finds the gauge through them"},
    {"module.export-name-mismatch", W, Phase::kFile, "the export directory's module name differs from the file name"},
    {"module.export-name-missing", W, Phase::kFile, "the export directory records no module name"},
    {"module.imports", F, Phase::kFile, "the module imports; the host resolves no imports"},
    {"module.no-relocations", F, Phase::kFile, "no base relocations: the module works only at its preferred base"},
    {"module.section-writable-executable", W, Phase::kFile, "a section is both writable and executable"},
    {"module.unloadable", F, Phase::kFile, "the bench cannot map the module as Windows would"},
    {"module.version-missing", N, Phase::kFile, "the module carries no version resource"},
    // ---- The records ----
    {"element.bitmap-missing", F, Phase::kRecords, "an element names a bitmap the module does not carry"},
    {"element.bitmap-not-8-bit", F, Phase::kRecords, "an element's bitmap is not uncompressed 8 bits a pixel"},
    {"element.cycle", F, Phase::kRecords, "an element is reached twice through the next lists"},
    {"element.failure-list-outside-image", F, Phase::kRecords, "an element's failure list lies outside the image"},
    {"element.gauge-header-mismatch", W, Phase::kRecords, "an element names another gauge header than its own"},
    {"element.image-flags", W, Phase::kRecords, "an element's image flags are not those of its kind"},
    {"element.kind-unknown", F, Phase::kRecords, "an element's kind is none the format knows"},
    {"element.next-list-empty", W, Phase::kRecords, "a next list holds only its 0"},
    {"element.next-list-outside-image", F, Phase::kRecords, "a next list lies outside the image"},
    {"element.next-list-unterminated", F, Phase::kRecords,
     "a next list has no 0 before its entries stop being elements"},
    {"element.outside-background", W, Phase::kRecords, "an element's bitmap reaches beyond the background"},
    {"element.outside-image", F, Phase::kRecords, "an element record runs past the end of the image"},
    {"element.root-not-at-origin", W, Phase::kRecords, "the background does not stand at (0, 0)"},
    {"element.root-not-static-image", F, Phase::kRecords, "the root element, the background, is no static image"},
    {"element.too-many", F, Phase::kRecords, "the element tree has more elements than the bench walks"},
    {"frame.count-zero", F, Phase::kRecords, "a frame image has no frames"},
    {"frame.size-mismatch", W, Phase::kRecords, "a frame's bitmap differs in size from frame 0's"},
    {"frame.step-zero", W, Phase::kRecords, "a frame image of several frames has frame step 0"},
    {"gauge.header-outside-image", F, Phase::kRecords, "the gauge header does not lie within the image"},
    {"gauge.name-missing", W, Phase::kRecords, "the gauge has no name"},
    {"gauge.name-unterminated", F, Phase::kRecords, "the gauge name has no terminating 0 within bounds"},
    {"gauge.root-missing", F, Phase::kRecords, "the element-root slot holds 0: no elements"},
    {"gauge.root-slot-missing", F, Phase::kRecords, "the gauge header names no element-root slot"},
    {"gauge.root-slot-outside-image", F, Phase::kRecords, "the element-root slot lies outside the image"},
    {"gauge.size-zero", W, Phase::kRecords, "the gauge header's size is 0"},
    {"gauge.version", W, Phase::kRecords, "the gauge header's version is not the format's"},
    {"import-table.id", F, Phase::kRecords, "ImportTable's first entry does not ask for the services table"},
    {"import-table.unterminated", F, Phase::kRecords, "ImportTable's second entry is not the end entry"},
    {"linkage.gauge-list-unterminated", F, Phase::kRecords, "Linkage's gauge list has no 0 within bounds"},
    {"linkage.module-id", W, Phase::kRecords, "Linkage's module id is not the format's"},
    {"linkage.no-gauge", F, Phase::kRecords, "Linkage lists no gauge header"},
    {"linkage.several-gauges", N, Phase::kRecords, "Linkage lists several gauges; the first is checked"},
    {"module.export-outside-image", F, Phase::kRecords, "Linkage or ImportTable does not lie within the image"},
    {"needle.dial-point-at-pivot", F, Phase::kRecords, "a dial point is the needle's own position: no direction"},
    {"needle.dial-point-outside-background", W, Phase::kRecords, "a dial point lies outside the background"},
    {"needle.dial-points-half-turn-apart", W, Phase::kRecords,
     "neighbouring dial points 180 degrees or more apart: the needle turns the shorter way between them"},
    {"needle.dial-table-missing", F, Phase::kRecords, "a needle has no dial table"},
    {"needle.dial-table-not-increasing", F, Phase::kRecords, "dial values do not increase strictly"},
    {"needle.dial-table-outside-image", F, Phase::kRecords, "a dial table does not lie within the image"},
    {"needle.dial-table-too-short", F, Phase::kRecords, "a dial table of one point gives no direction"},
    {"needle.dial-value-not-finite", F, Phase::kRecords, "a dial value is NaN or infinite"},
    {"needle.pivot-outside-bitmap", W, Phase::kRecords, "the needle's pivot lies outside its bitmap"},
    {"needle.point-outside-bitmap", W, Phase::kRecords, "the needle point lies outside its bitmap"},
    {"record.function-missing", F, Phase::kRecords, "a routine the host calls is 0"},
    {"callback.missing", W, Phase::kRecords, "a needle or frame image has no value callback"},
    {"record.host-field-set", W, Phase::kRecords, "a field that belongs to the host is not 0 in the module"},
    {"record.read-only", F, Phase::kRecords, "a record the host writes into lies in read-only memory"},
    {"slider.callback-missing", N, Phase::kRecords, "a slider side has a variable but no value callback"},
    {"slider.scale-not-finite", F, Phase::kRecords, "a slider scale is NaN or infinite"},
    // ---- A life in the bench ----
    {"call.callee-saved-clobbered", F, Phase::kLife, "a call does not restore EBX, ESI, EDI or EBP"},
    {"call.emulator-failed", F, Phase::kLife,
     "a call makes the emulator itself fail (abort, crash or run out of memory); the bench runs it in a process of "
     "its own and reports it"},
    {"call.endless", F, Phase::kLife, "a call does not return within the instruction budget"},
    {"call.exception", F, Phase::kLife, "a call raises a processor exception"},
    {"call.fault", F, Phase::kLife, "a call stops on an instruction the processor cannot run"},
    {"call.fpu-control-changed", F, Phase::kLife, "a call leaves the x87 control word or MXCSR changed"},
    {"call.host-error", F, Phase::kLife, "the host cannot go on with a call's records"},
    {"call.instruction-unsupported", F, Phase::kLife,
     "a call runs an instruction that the processor or Windows validate plays lacks"},
    {"call.memory-fault", F, Phase::kLife, "a call touches unmapped or unreadable memory"},
    {"call.service-refused", F, Phase::kLife, "a host service refuses a call's request"},
    {"call.stack-unbalanced", F, Phase::kLife, "a call does not pop exactly its arguments"},
    {"call.target-not-code", F, Phase::kLife, "a function pointer does not point into code"},
    {"call.write-to-read-only", F, Phase::kLife, "a call writes into code or read-only data"},
    {"call.direction-flag-set", F, Phase::kLife,
     "a call returns with the direction flag set; the calling convention requires it clear, and the host's "
     "string copies would then run backwards"},
    {"call.privileged-instruction", F, Phase::kLife,
     "a call runs a privileged or system instruction (cli, in, out, mov crN, wrmsr, sysenter, ...), which faults "
     "in a user-mode process and takes the simulator down"},
    {"call.too-many-events", F, Phase::kLife,
     "a call sends more events than the bench allows one call; the host would flood its event queue"},
    {"call.too-many-mouse-lists", F, Phase::kLife,
     "a call registers more mouse-area lists than the bench allows one call; set-up registers one"},
    {"call.too-many-service-calls", F, Phase::kLife,
     "a call makes more host-service calls than the bench allows one call; the host would stall every frame"},
    {"call.variable-read-only", F, Phase::kLife,
     "a call hands the host a variable record in code or read-only data: the host's own write there faults"},
    {"call.writes-callers-stack", F, Phase::kLife,
     "a call writes above its own frame, into its caller's stack: the host's locals are corrupted"},
    {"call.writes-into-records", F, Phase::kLife, "a call writes into records the host reads"},
    {"call.x87-exception", F, Phase::kLife,
     "a call raises an x87 exception that its control word unmasks: a Pentium signals exception 16 at the next x87 "
     "instruction, which ends the simulator"},
    {"call.x87-stack-fault", F, Phase::kLife,
     "a call pushes onto a full x87 register stack or reads an empty register: a Pentium gives the indefinite NaN "
     "(or raises exception 16), the emulator a stale value"},
    {"call.x87-stack-unbalanced", F, Phase::kLife, "a call leaves the x87 stack deeper or shallower than due"},
    {"call.x87-unmodelled", F, Phase::kLife,
     "a call runs x87 arithmetic beside SSE code under MXCSR's flush-to-zero, which the emulator would apply to the "
     "x87 results too: the bench cannot tell what a processor gives"},
    {"callback.no-value", F, Phase::kLife, "a value callback returns nothing on the x87 stack"},
    {"callback.reenters-host", F, Phase::kLife,
     "a value callback changes the element tree or runs the module's set-up while the host walks the tree to draw "
     "it, which the host does not survive"},
    {"setup.mouse-header-mismatch", W, Phase::kLife, "the mouse list is registered with another gauge header"},
    {"setup.mouse-not-registered", W, Phase::kLife, "set-up does not register and activate a mouse list"},
    {"setup.mouse-size-address", W, Phase::kLife, "set-up hands another address than the background's size"},
    {"setup.order", W, Phase::kLife, "set-up calls services before it installs the element tree"},
    {"setup.sends-events", N, Phase::kLife, "set-up sends events"},
    {"setup.tree-not-installed", F, Phase::kLife, "set-up never installs the element tree"},
    {"teardown.mouse-not-unregistered", W, Phase::kLife, "tear-down leaves the mouse list registered"},
    {"teardown.order", W, Phase::kLife, "tear-down releases the tree before it unregisters the mouse list"},
    {"teardown.tree-not-released", W, Phase::kLife, "tear-down does not release the element tree"},
    {"variable.outside-image", F, Phase::kLife, "set-up prepares a variable record outside the image"},
    {"variable.token-zero", W, Phase::kLife, "set-up prepares a variable record of token 0"},
    // ---- Value sweeps ----
    {"callback.value-not-finite", F, Phase::kSweeps, "a value callback returns NaN or an infinity"},
    {"frame.value-outside-frames", W, Phase::kSweeps, "a frame image's value picks no frame"},
    {"needle.value-outside-dial-table", W, Phase::kSweeps, "a needle's value lies outside its dial table"},
    {"slider.travel-outside-background", W, Phase::kSweeps, "a slider's value moves its bitmap off the background"},
    {"slider.value-constant", N, Phase::kSweeps, "a slider side answers the same for every input"},
    // ---- The mouse ----
    {"mouse.area-empty", W, Phase::kMouse, "an area's box is empty: no click reaches it"},
    {"mouse.area-handler-missing", W, Phase::kMouse, "an area has no mouse handler"},
    {"mouse.area-outside-background", W, Phase::kMouse, "an area's box reaches beyond the background"},
    {"mouse.area-outside-group", F, Phase::kMouse, "an area lies in no group"},
    {"mouse.areas-overlap", N, Phase::kMouse, "two areas overlap; the earlier takes the clicks"},
    {"mouse.first-not-group", W, Phase::kMouse, "the mouse list does not open with a group start"},
    {"mouse.group-end-unmatched", F, Phase::kMouse, "a group end closes no open group"},
    {"mouse.group-unclosed", F, Phase::kMouse, "the list ends with groups still open"},
    {"mouse.handler-result", N, Phase::kMouse, "a mouse handler returns other than 0"},
    {"mouse.kind-unknown", F, Phase::kMouse, "a mouse record's kind is none the format knows"},
    {"mouse.list-missing", F, Phase::kMouse, "set-up registers the mouse list 0"},
    {"mouse.list-unterminated", F, Phase::kMouse, "the mouse list has no end record"},
    {"mouse.several-outer-groups", W, Phase::kMouse, "a second outermost group follows the first"},
    // ---- Relocations ----
    {"relocation.pointer-not-moved", F, Phase::kRelocations, "a record pointer no base relocation covers"},
    {"relocation.setup-differs", F, Phase::kRelocations, "set-up calls other services at another base"},
    {"relocation.unloadable", F, Phase::kRelocations, "the module cannot be loaded at two further bases"},
    {"relocation.value-differs", F, Phase::kRelocations, "a record word differs between bases by other than the move"},
    // ---- An aircraft's panel.cfg (gaugebench panel check) ----
    {"panel.bitmap-missing", F, Phase::kPanel, "a window's file= names no file in the panel folder"},
    {"panel.bitmap-unreadable", F, Phase::kPanel,
     "a window's bitmap is no BMP the bench reads (uncompressed 8 or 24 bits a pixel), or lies about its size or "
     "colours"},
    {"panel.gauge-name-not-found", F, Phase::kPanel,
     "a gauge line names a gauge its module does not hold; the simulator shows nothing there"},
    {"panel.gauge-number-gap", F, Phase::kPanel,
     "a window's gauge numbers skip one: the simulator stops reading at the gap and never shows the rest"},
    {"panel.gauge-number-repeated", W, Phase::kPanel, "a window gives one gauge number twice; one of them is lost"},
    {"panel.gauge-outside-window", W, Phase::kPanel, "a gauge's box reaches beyond its window"},
    {"panel.gauges-overlap", W, Phase::kPanel, "two gauges of a window overlap; the later is drawn over the earlier"},
    {"panel.line-malformed", F, Phase::kPanel, "a line the simulator cannot read as it is meant; it is skipped"},
    {"panel.line-too-long", F, Phase::kPanel, "a line longer than any panel.cfg holds; it is skipped"},
    {"panel.module-fails-validate", F, Phase::kPanel, "a module the panel names fails gaugebench validate"},
    {"panel.module-not-found", F, Phase::kPanel,
     "a gauge line names a module found neither in the panel folder nor in a gauges folder"},
    {"panel.module-unusable", F, Phase::kPanel, "a gauge line's module cannot be loaded and set up"},
    {"panel.no-window", F, Phase::kPanel, "the file has no window: the panel shows nothing"},
    {"panel.path-outside-folder", F, Phase::kPanel,
     "a file or module name that is not a plain name in the panel folder (slashes, .., a drive); not followed"},
    {"panel.too-many-gauges", F, Phase::kPanel, "a gauge number beyond the most a window holds; it is skipped"},
    {"panel.too-many-windows", F, Phase::kPanel, "a window number beyond the most a panel holds; it is skipped"},
    {"panel.window-section-missing", W, Phase::kPanel, "a window is titled but has no section of its own"},
    {"panel.window-size-missing", F, Phase::kPanel, "a window has neither a usable bitmap nor a full size_mm"},
    // ---- A gauge running in the live panel (gaugebench serve) ----
    {"live.over-frame-budget", W, Phase::kLive,
     "a gauge's value callbacks keep taking more processor time than its share of each frame: it is drawn as often "
     "as its cost allows, the rest of the panel at full rate"},
};

}  // namespace

// The switch names every enumerator and has no default, so a compiler's unhandled-enumerator
// warning flags any Phase added without a name here.
const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::kFile:
      return "file";
    case Phase::kRecords:
      return "records";
    case Phase::kLife:
      return "life";
    case Phase::kSweeps:
      return "sweeps";
    case Phase::kMouse:
      return "mouse";
    case Phase::kRelocations:
      return "relocations";
    case Phase::kPanel:
      return "panel";
    case Phase::kLive:
      return "live";
  }
  // Reached only for a value outside the enumerators, such as one made by static_cast from an
  // integer. Returning here keeps control from falling off the end of the function.
  return "?";
}

// The span views the static array itself, with nothing copied, so it and every CheckInfo in it
// stay valid for the whole program and keep the table's row order.
std::span<const CheckInfo> catalogue() { return kCatalogue; }

const CheckInfo& check_info(std::string_view id) {
  // A linear scan on every call, so each lookup costs time in proportion to the number of rows. A
  // caller that looks up the same id many times pays that cost each time.
  for (const CheckInfo& check : kCatalogue) {
    // Compares whole ids exactly and with case: 'call.fault' matches neither 'call.Fault' nor the
    // prefix 'call'.
    if (check.id == id) return check;
  }
  // An undeclared id is an error in the bench's own code rather than in the module, hence
  // std::logic_error. It surfaces only at run time, when the code that raises the finding runs, so
  // a new id must be added to kCatalogue before any code raises it.
  throw std::logic_error("finding id '" + std::string(id) + "' is not in the catalogue");
}

// Callers never pass a severity, so changing a row's severity changes every finding of that id at
// once. For example, make_finding("call.endless", ...) always takes Severity::kFail from its row.
Finding make_finding(std::string_view id, std::string where, std::string message) {
  // check_info runs before the Finding is built, so an undeclared id throws and no Finding is ever
  // made. The id view is copied into an owned string, so the Finding does not depend on the
  // caller's buffer. where and message are moved in.
  return Finding(std::string(id), check_info(id).severity, std::move(where), std::move(message));
}

}  // namespace bench
