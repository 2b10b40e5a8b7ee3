// A whole life in the bench: init, set-up and what it registers and prepares, the sweeps and
// handlers, the frame routines, tear-down, a second set-up and tear-down, deinit and detach. Every
// call is audited by the context.
#include "validate/checks.h"

#include <algorithm>
#include <optional>

namespace bench::validation {
namespace {

// Checks one variable record whose address set-up handed to a service. It must lie inside the
// image and in writable memory. A nonzero token goes into prepared_tokens and its value into
// prepared_values. A set collapses repeated tokens, while each value is appended.
void check_prepared(Context& ctx, std::uint32_t var) {
  const std::string where = "variable record at " + describe_address(*ctx.host, var) + ", prepared by set-up";
  if (!ctx.host->in_image(var, sizeof(gauge::HostVar))) {
    ctx.report("variable.outside-image", where, "the record lies outside the module image");
    // Stops here so that the record is never read outside the image.
    return;
  }
  ctx.require_writable(var, where);
  const auto record = ctx.host->read<gauge::HostVar>(var);
  // A zero token is neither recorded nor has its value kept.
  if (record.token == 0) {
    ctx.report("variable.token-zero", where, "the record has token 0, which names no host variable");
  } else {
    ctx.prepared_tokens.insert(record.token);
    const double value = record.value;  // a copy: the packed field may be misaligned
    ctx.prepared_values.push_back(value);
  }
}

// Returns true only when set-up ran without fault and installed the element tree. Mouse findings
// never make it fail. Prepared variables are checked even after a fault, as long as the tree was
// installed.
bool setup(Context& ctx) {
  // The log is cleared so that service_calls holds only set-up's own calls.
  ctx.host->clear_log();
  const bool ok =
      ctx.guarded("gauge routine 2 (set-up)", ctx.routine_address(2), 0, [&] { ctx.host->setup(kHostWord); });
  const std::vector<ServiceCall> calls = ctx.host->service_calls();
  const std::string where = "gauge routine 2 (set-up)";
  const auto first = std::find_if(calls.begin(), calls.end(),
                                  [](const ServiceCall& c) { return c.position == gauge::kServiceInstallTree; });
  if (first == calls.end()) {
    // After a fault the fault has already been reported, so a missing tree adds no second finding.
    if (ok) {
      ctx.report(
          "setup.tree-not-installed", where,
          "set-up never installs the element tree (service 25): the host draws nothing and fills no image record");
    }
    return false;
  }
  // first is the earliest install call, so any call logged before it came out of order.
  if (first != calls.begin()) {
    ctx.report("setup.order", where, "set-up calls other services before it installs the element tree");
  }
  std::optional<ServiceCall> reg, activate;
  for (const ServiceCall& call : calls) {
    // Only the first register and the first activate call are kept. Later ones are not compared.
    if (call.position == gauge::kServiceRegisterMouse && !reg) reg = call;
    if (call.position == gauge::kServiceActivateMouse && !activate) activate = call;
    if (call.position == gauge::kServiceSendEvent) {
      ctx.report(
          "setup.sends-events", where,
          "set-up sends event " + hex(call.arguments[0]) + " with parameter " + std::to_string(call.arguments[1]));
    }
  }
  for (const std::uint32_t var : prepared_variables(calls)) check_prepared(ctx, var);
  // This runs after the prepared checks, so a faulting set-up still has its variables checked.
  if (!ok) return false;
  if (!reg || !activate) {
    ctx.report("setup.mouse-not-registered", where,
               std::string("set-up does not ") + (!reg ? "register (service 32)" : "activate (service 33)") +
                   " a mouse-area list; even a gauge without mouse areas registers an empty one");
    // A missing list is reported, but the life goes on.
    return true;
  }
  // Argument 2 of both calls must be the gauge's own header address.
  if (reg->arguments[1] != ctx.records.header_address || activate->arguments[1] != ctx.records.header_address) {
    ctx.report("setup.mouse-header-mismatch", where,
               "the mouse-area list is registered with gauge header " +
                   hex(ctx.host->preferred_address(reg->arguments[1])) + ", not the gauge's own");
  }
  const std::optional<std::uint32_t> image = ctx.host->image_record(ctx.records.root);
  // Argument 3 must point at the width field of the host's image record for the root element. When
  // the root has no image record, this check is skipped.
  if (image && reg->arguments[2] != *image + offsetof(gauge::ImageRecord, width)) {
    ctx.report("setup.mouse-size-address", where + ", service 32 argument 3",
               "hands " + hex(reg->arguments[2]) +
                   ", not the address of the background's size in the host's image "
                   "record (" +
                   hex(*image + 4) + ")");
  }
  // Argument 1 of the register call is the list itself.
  check_mouse_list(ctx, reg->arguments[0]);
  return true;
}

// Skipped when routine 7 is not usable (index 6). Only the first unregister and the first release
// calls in the log are looked at.
void teardown(Context& ctx) {
  if (!ctx.routines_ok[6]) return;
  ctx.host->clear_log();
  if (!ctx.guarded("gauge routine 7 (tear-down)", ctx.routine_address(7), 0, [&] { ctx.host->teardown(); })) return;
  const std::vector<ServiceCall>& calls = ctx.host->service_calls();
  const auto position_of = [&](std::uint32_t service) {
    return std::find_if(calls.begin(), calls.end(), [&](const ServiceCall& c) { return c.position == service; });
  };
  const std::string where = "gauge routine 7 (tear-down)";
  const auto unregister = position_of(gauge::kServiceUnregisterMouse);
  const auto release = position_of(gauge::kServiceReleaseTree);
  // A missing unregister is only a finding when set-up registered a list, that is when
  // mouse.address is nonzero.
  if (unregister == calls.end() && ctx.mouse.address != 0) {
    ctx.report("teardown.mouse-not-unregistered", where,
               "tear-down leaves the mouse-area list registered (no service 34)");
  }
  if (release == calls.end()) {
    ctx.report("teardown.tree-not-released", where, "tear-down does not release the element tree (no service 31)");
  }
  // Iterators into one log compare by position, so release < unregister means the tree was
  // released first.
  if (unregister != calls.end() && release != calls.end() && release < unregister) {
    ctx.report("teardown.order", where,
               "tear-down releases the element tree before it unregisters the mouse areas that lie over it");
  }
}

}  // namespace

// The order matters. guard_records follows set-up so that the ranges exist before the sweeps and
// handlers call into the module, and tear-down comes after every routine.
void live(Context& ctx) {
  const auto linkage = ctx.host->read<gauge::LinkageRecord>(ctx.host->linkage());
  if (ctx.is_code(linkage.init)) {
    ctx.guarded("module init routine", linkage.init, 0, [&] { ctx.host->call_init(); });
  }
  // routines_ok is indexed by routine number minus one, so index 1 is set-up. Without set-up
  // nothing later can run.
  if (!ctx.routines_ok[1]) return;
  if (!setup(ctx)) return;
  ctx.guard_records();
  collect_value_sides(ctx);
  sweep_value_callbacks(ctx);
  exercise_mouse_handlers(ctx);
  // Each routine other than set-up and tear-down runs once, with index routine - 1 telling whether
  // it is usable.
  for (int routine : {1, 3, 4, 5, 6}) {
    if (!ctx.routines_ok[routine - 1]) continue;
    ctx.guarded("gauge routine " + std::to_string(routine), ctx.routine_address(routine), 0,
                [&] { ctx.host->call_routine(routine, kHostWord); });
  }
  teardown(ctx);
  // A second life: the host may hide and show a gauge again while the module stays loaded.
  ctx.host->clear_log();
  // The value sides are read again only when the second set-up returns normally.
  if (ctx.guarded("gauge routine 2 (second set-up)", ctx.routine_address(2), 0, [&] { ctx.host->setup(kHostWord); })) {
    for (ValueSide& side : ctx.sides) value_of(ctx, side, "after a second set-up");
    // Index 6 is routine 7, tear-down.
    if (ctx.routines_ok[6])
      ctx.guarded("gauge routine 7 (second tear-down)", ctx.routine_address(7), 0, [&] { ctx.host->teardown(); });
  }
  if (ctx.is_code(linkage.deinit)) {
    ctx.guarded("module deinit routine", linkage.deinit, 0, [&] { ctx.host->call_deinit(); });
  }
  if (ctx.image().entry_rva() != 0) {
    // Thread attach and detach come before process detach, which ends the life last.
    for (std::uint32_t reason : {Host::kThreadAttach, Host::kThreadDetach, Host::kProcessDetach}) {
      ctx.guarded("entry hook (reason " + std::to_string(reason) + ")", ctx.host->base() + ctx.image().entry_rva(), 0,
                  [&] { ctx.host->call_entry(reason); });
    }
  }
}

}  // namespace bench::validation
