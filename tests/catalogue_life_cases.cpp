// The catalogue's checks of a life in the bench (calls, set-up, tear-down, the variables set-up
// prepares), each on a module made to fire it.
#include "catalogue_cases.h"

#include "isolation.h"

namespace catalogue_cases {

// Builds the catalogue's cases for a module's life in the bench. Mutants of sound either rewrite
// the needle's callback through needle_callback, or replace the service calls made during set-up
// (set_up_with) or tear-down (tear_down_with). The remaining cases load prebuilt fixtures.
std::vector<FiringCase> life_firing_cases() {
  using gauge::Needle;
  return {
      // ---- A life in the bench ----
      {"call.callee-saved-clobbered", fixture("fixture_flaw_clobbers_ebx.dll")},
      // The emulator dies on this module's code: validated once in a process of its own to learn
      // where, then here with those calls failing instead of being made.
      {"call.emulator-failed",
       [] {
         const std::filesystem::path file = testing_support::fixture_file("fixture_emulator_abort.dll");
         // rehearse has to run before the second validate_module, because that later call depends
         // on what the rehearsal learned about where the emulator dies; that keeps the emulator's
         // failure out of this test's own process.
         bench::rehearse([&file] { bench::validate_module(file); });
         // Only this second validation's result is returned: the one in which the learned calls
         // fail rather than run.
         return bench::validate_module(file);
       }},
      {"call.endless", fixture("fixture_endless.dll")},
      {"call.exception", mutant(sound, [](Mutant& m) { needle_callback(m, {0xCC}); })},  // int3
      {"call.fault", mutant(sound,
                            [](Mutant& m) {
                              // These bytes are the whole callback: there is no with_one wrapper
                              // and no return after them, unlike the cpu cases.
                              needle_callback(m, {0x0F, 0x0B});
                            })},
      {"call.fpu-control-changed", fixture("fixture_flaw_fpu_control_changed.dll")},
      // The callback writes kind 7 into its own element (mov eax, [esp + 4]; mov dword [eax - 60], 7;
      // fld1; ret 4): the host cannot ask it again.
      {"call.host-error", mutant(sound,
                                 [](Mutant& m) {
                                   // The argument at [esp + 4] is the address 60 bytes past the
                                   // element's kind field. fld1 still leaves a value for the host
                                   // and ret 4 pops the single argument, so the write into kind is
                                   // what sets this callback apart.
                                   needle_callback(m, {0x8B, 0x44, 0x24, 0x04, 0xC7, 0x40, 0xC4, 0x07, 0x00, 0x00, 0x00,
                                                       0xD9, 0xE8, 0xC2, 0x04, 0x00});
                                 })},
      {"call.instruction-unsupported", fixture("fixture_flaw_sse2.dll")},
      {"call.memory-fault", fixture("fixture_read.dll")},
      {"call.service-refused", fixture("fixture_flaw_next_list_unterminated.dll")},
      {"call.stack-unbalanced", fixture("fixture_unpopped.dll")},
      // The callback pointing into the data section.
      {"call.target-not-code",
       mutant(sound, [](Mutant& m) { m.put<std::uint32_t>(needle(m) + offsetof(Needle, callback), m.element(0)); })},
      {"call.write-to-read-only", fixture("fixture_code_write.dll")},
      {"call.direction-flag-set", fixture("fixture_direction_flag.dll")},
      {"call.privileged-instruction", fixture("fixture_cli.dll")},
      {"call.too-many-events", fixture("fixture_event_storm.dll")},
      {"call.too-many-mouse-lists", fixture("fixture_mouse_storm.dll")},
      {"call.too-many-service-calls", fixture("fixture_service_storm.dll")},
      {"call.variable-read-only", fixture("fixture_read_only_var.dll")},
      {"call.writes-callers-stack", fixture("fixture_caller_stack.dll")},
      {"call.writes-into-records", fixture("fixture_flaw_writes_dial_table.dll")},
      {"call.x87-exception", fixture("fixture_unmasked_divide.dll")},
      // fstp st(0) on the empty stack the callback starts with.
      {"call.x87-stack-fault", mutant(sound,
                                      [](Mutant& m) {
                                        // with_one combines the instruction with kReturnOne, as
                                        // the cpu cases do, so the callback still returns normally
                                        // around the faulting pop.
                                        needle_callback(m, with_one(kReturnOne, {0xDD, 0xD8}));
                                      })},
      {"call.x87-stack-unbalanced", fixture("fixture_flaw_x87_unbalanced.dll")},
      // On a Pentium III: push 0x9F80; ldmxcsr [esp] (flush-to-zero); mulps xmm0, xmm0; fld1;
      // fmul st(0), st(0); pop eax; ret 4.
      {"call.x87-unmodelled",
       [] {
         // The Mutant is built directly rather than through mutant(), because this case has to
         // validate on a named machine instead of the default one.
         Mutant m(sound());
         // The push and the pop eax keep esp balanced around ldmxcsr, which reads its control word
         // from [esp]; without the pop, call.stack-unbalanced could fire instead.
         needle_callback(m, {0x68, 0x80, 0x9F, 0x00, 0x00, 0x0F, 0xAE, 0x14, 0x24, 0x0F,
                             0x59, 0xC0, 0xD9, 0xE8, 0xD8, 0xC8, 0x58, 0xC2, 0x04, 0x00});
         // {} value-initialises the first argument, which module.export-name-mismatch fills with a
         // file name; Machine::named("pentium3", "98se") selects the Pentium III that the comment
         // above the case names.
         return m.validate({}, bench::Machine::named("pentium3", "98se"));
       }},
      {"callback.reenters-host", fixture("fixture_reenter_tree.dll")},
      {"callback.no-value", mutant(sound,
                                   [](Mutant& m) {
                                     // ret 4 on its own, the same return that ends
                                     // call.host-error's callback, pops the argument without
                                     // loading any value onto the x87 stack.
                                     needle_callback(m, {0xC2, 0x04, 0x00});
                                   })},
      {"setup.mouse-header-mismatch", mutant(sound,
                                             [](Mutant& m) {
                                               // set_up_with replaces set-up's service calls with
                                               // the list built here. The header given to
                                               // register_list is one word past the gauge header,
                                               // so it cannot match the header the records name.
                                               set_up_with(m, [](Mutant& m) {
                                                 return std::vector<ServiceCall>{
                                                     install(m),
                                                     register_list(m.mouse_record(0), m.header() + 4, kSizeUnknown),
                                                     activate(m, m.mouse_record(0))};
                                               });
                                             })},
      {"setup.mouse-not-registered",
       mutant(sound,
              [](Mutant& m) { set_up_with(m, [](Mutant& m) { return std::vector<ServiceCall>{install(m)}; }); })},
      {"setup.mouse-size-address", mutant(sound,
                                          [](Mutant& m) {
                                            // The header is the right one here, but the size
                                            // passed is 4 instead of kSizeUnknown, which is what
                                            // sets this apart from setup.mouse-header-mismatch.
                                            set_up_with(m, [](Mutant& m) {
                                              return std::vector<ServiceCall>{
                                                  install(m), register_list(m.mouse_record(0), m.header(), 4),
                                                  activate(m, m.mouse_record(0))};
                                            });
                                          })},
      {"setup.order", mutant(sound,
                             [](Mutant& m) {
                               // The kServiceTree1 call on element 0 comes before install(m);
                               // every other set-up list in this function that installs places
                               // install(m) first.
                               set_up_with(m, [](Mutant& m) {
                                 return std::vector<ServiceCall>{{gauge::kServiceTree1, {m.element(0)}}, install(m)};
                               });
                             })},
      {"setup.sends-events",
       mutant(sound,
              [](Mutant& m) {
                // install(m) runs first, so the event sent after it is the only thing out of place
                // in this set-up.
                set_up_with(m, [](Mutant& m) {
                  return std::vector<ServiceCall>{install(m), {gauge::kServiceSendEvent, {0x10001, 0}}};
                });
              })},
      {"setup.tree-not-installed",
       mutant(sound, [](Mutant& m) { set_up_with(m, [](Mutant&) { return std::vector<ServiceCall>{}; }); })},
      {"teardown.mouse-not-unregistered", mutant(sound,
                                                 [](Mutant& m) {
                                                   // The tree is released, but kServiceUnregisterMouse
                                                   // is never called.
                                                   tear_down_with(m, {{gauge::kServiceReleaseTree, {m.element(0)}}});
                                                 })},
      {"teardown.order", mutant(sound,
                                [](Mutant& m) {
                                  // Both calls are made, but the tree is released before the mouse
                                  // list is unregistered, and this order is what teardown.order
                                  // fires on.
                                  tear_down_with(m,
                                                 {{gauge::kServiceReleaseTree, {m.element(0)}},
                                                  {gauge::kServiceUnregisterMouse, {m.mouse_record(0), m.header()}}});
                                })},
      {"teardown.tree-not-released",
       mutant(sound,
              [](Mutant& m) {
                // The mirror of teardown.mouse-not-unregistered: the mouse list is unregistered,
                // but the tree is never released.
                tear_down_with(m, {{gauge::kServiceUnregisterMouse, {m.mouse_record(0), m.header()}}});
              })},
      {"variable.outside-image",
       mutant(sound,
              [](Mutant& m) {
                // kServicePrepareVariable is given 0x100, an address near zero and outside the
                // module's image, as the check's name requires.
                set_up_with(m, [](Mutant& m) {
                  return std::vector<ServiceCall>{install(m), {gauge::kServicePrepareVariable, {0x100}}};
                });
              })},
      // Set-up prepares the needle's own variable record, its token made 0.
      {"variable.token-zero", mutant(sound,
                                     [](Mutant& m) {
                                       // The token is zeroed before set-up runs, so the record
                                       // that set-up then prepares already holds 0.
                                       m.put<std::uint32_t>(needle(m) + offsetof(Needle, var), 0);
                                       set_up_with(m, [](Mutant& m) {
                                         // The address is the needle's own var field, the same one
                                         // zeroed above; the sum of needle(m) and offsetof is
                                         // narrowed to the 32-bit word that a service call
                                         // carries.
                                         return std::vector<ServiceCall>{
                                             install(m),
                                             {gauge::kServicePrepareVariable,
                                              {static_cast<std::uint32_t>(needle(m) + offsetof(Needle, var))}}};
                                       });
                                     })},
  };
}

}  // namespace catalogue_cases
