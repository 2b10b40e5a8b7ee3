// The emulator's side of the x87 checks (x87_check.h): running them as blocks start and as the
// instructions they hooked run, adding their hooks, and taking what they find as the call's stop reason.
#include <unicorn/unicorn.h>

#include "emulator.h"

namespace bench {

void Emulator::check_x87_block(uc_struct* uc, std::uint32_t address, std::uint32_t size) {
  x87_act(uc, x87_check_.at_block(uc, cpu_check_.x87(), address, size));
}

void Emulator::on_x87_instruction(uc_struct* uc, std::uint64_t address, std::uint32_t, void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  self.x87_act(uc, self.x87_check_.at_instruction(uc, static_cast<std::uint32_t>(address)));
}

void Emulator::x87_act(uc_struct* uc, X87Check::Action action) {
  if (action == X87Check::Action::kStop) {
    stop_ = x87_check_.fault();
    uc_emu_stop(uc);
  } else if (action == X87Check::Action::kReenter) {
    // One hook serves every range the checks ask for: each code hook, wherever its range, costs
    // every instruction of every call a look (Unicorn runs the list for each instruction it counts),
    // so a hook a range would make a module with a dozen float-to-integer conversions several times
    // slower. Code translated before the hook runs without it: its translation is discarded and EIP
    // set back, so that it runs again with the hook.
    if (x87_hooks_.empty() && !x87_check_.hooks().empty()) {
      uc_hook hook;
      check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Emulator::on_x87_instruction), this, 1, 0),
            "adding the x87 instruction hook");
      x87_hooks_.push_back(hook);
    }
    const X87Check::Range restart = x87_check_.restart();
    // uc_ctl takes its arguments as variadic 64-bit values.
    check(uc_ctl_remove_cache(uc, std::uint64_t{restart.first}, std::uint64_t{restart.last} + 1),
          "discarding translated code");
    set_reg(UC_X86_REG_EIP, restart.first);
  }
}

}  // namespace bench
