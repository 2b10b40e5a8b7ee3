// The host simulator's side of a gauge module: loads the module into the emulator as Windows
// would, offers the panel services, and calls the module's routines, callbacks and handlers.
//
// Its parts: loading and the module's memory (host_loader.cpp), the services the module calls
// (host_services.cpp), and the calls into the module with the words for a call's fault (host.cpp);
// the host's own guest memory is laid out in host_layout.h. It reads the module's records through
// the records layer (gauge_records.h), for which it is the module's memory (module_memory.h).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "element_kinds.h"
#include "emulator.h"
#include "gauge_records.h"
#include "module_memory.h"
#include "pe_image.h"
#include "records.h"
#include "service_calls.h"

namespace bench {

// The module cannot be run: it imports something, lacks an export, or its records are unusable.
class HostError : public RecordsError {
 public:
  using RecordsError::RecordsError;
};

struct Event {
  std::uint32_t id;
  std::uint32_t parameter;
  bool operator==(const Event&) const = default;
};

// The imports of a module for one line: all of them when there are few, else their count and the
// first few ("2345 functions from 3 DLLs, the first KERNEL32.dll!GetTickCount, ...").
std::string describe_imports(const std::vector<Import>& imports);

class Host : public ModuleMemory {
 public:
  // Entry hook reasons.
  static constexpr std::uint32_t kProcessDetach = 0;
  static constexpr std::uint32_t kProcessAttach = 1;
  static constexpr std::uint32_t kThreadAttach = 2;
  static constexpr std::uint32_t kThreadDetach = 3;
  // The lowest base a module may be loaded at: the bench's own pages (traps, host data, the guest
  // stack) lie below it.
  static constexpr std::uint32_t kLowestBase = 0x00400000;

  // Maps the module at a base other than its preferred one (or at `base`, page-aligned, at or above
  // kLowestBase), applies its relocations, calls its entry hook for process attach and hands it the
  // services table. The module runs on `machine`: an instruction beyond it is a guest fault.
  // Several hosts may share one parsed image.
  explicit Host(std::shared_ptr<const PeImage> image, std::optional<std::uint32_t> base = std::nullopt,
                const Machine& machine = Machine::period());
  // The same on an engine the caller owns and lends for the host's life; it is reset first.
  Host(std::shared_ptr<const PeImage> image, Emulator& engine, std::optional<std::uint32_t> base = std::nullopt,
       const Machine& machine = Machine::period());
  explicit Host(PeImage image, std::optional<std::uint32_t> base = std::nullopt,
                const Machine& machine = Machine::period());
  static std::unique_ptr<Host> load(const std::filesystem::path& path,
                                    std::optional<std::uint32_t> base = std::nullopt,
                                    const Machine& machine = Machine::period());
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const PeImage& image() const { return *image_; }
  const std::shared_ptr<const PeImage>& shared_image() const { return image_; }
  Emulator& emulator() { return *emu_; }
  const Emulator& emulator() const { return *emu_; }
  std::uint32_t base() const { return base_; }
  // The module's memory, as the records layer reads it (module_memory.h). A read outside every
  // mapping throws HostError naming the file and place.
  bool in_image(std::uint32_t address, std::uint32_t size = 1) const override;
  std::uint32_t preferred_address(std::uint32_t address) const override;
  std::string describe_address(std::uint32_t address) const override;
  void read_bytes(std::uint32_t address, std::span<std::uint8_t> out) const override;
  std::uint32_t services_table() const { return services_table_; }
  std::uint32_t export_address(std::string_view name) const;

  // Module records, as guest addresses.
  std::uint32_t linkage() const { return linkage_; }
  std::uint32_t import_table() const { return import_table_; }
  std::uint32_t gauge_header() const;
  std::uint32_t root_element() const;
  // The tree from the root, in drawing order; throws HostError when the tree cannot be walked.
  std::vector<std::uint32_t> elements() const;

  // The store of host variables: 8 raw bytes a token.
  void set_variable(std::uint32_t token, double value);
  void set_variable_i32(std::uint32_t token, std::int32_t value, std::uint32_t upper = 0);
  void set_variable_bytes(std::uint32_t token, const std::array<std::uint8_t, 8>& bytes);
  void clear_variable(std::uint32_t token);
  // The 8 bytes the store holds for `token`, if it holds any.
  std::optional<std::array<std::uint8_t, 8>> variable(std::uint32_t token) const;

  // The service calls since `clear_log`, the first budget::kServiceCalls of them.
  const std::vector<ServiceCall>& service_calls() const { return calls_; }
  const std::vector<Event>& events() const { return events_; }
  void clear_log();

  // The host's image record of a static image, once the tree is installed.
  std::optional<std::uint32_t> image_record(std::uint32_t element) const;
  bool mouse_registered() const { return mouse_list_ != 0 && mouse_active_; }

  // Calls into the module.
  std::uint32_t call_entry(std::uint32_t reason);
  void call_init();
  void call_deinit();
  void call_routine(int number, std::uint32_t host_word = 0);  // 1 to 7, as the gauge header names them
  void setup(std::uint32_t host_word = 0) { call_routine(2, host_word); }
  void teardown() { call_routine(7); }

  // As the host asks an element for its value: the record's value moves to its previous value, the
  // store's value for its token (if any) is placed, then the callback is called.
  double element_value(std::uint32_t element, Side side = Side::kMain);
  // Calls a value callback on a record without placing anything.
  double call_value_callback(std::uint32_t callback, std::uint32_t var, const CallName& name);

  // Room in the host's own guest memory, zero-filled, that lives as long as the host.
  std::uint32_t allocate(std::uint32_t size);

  // The areas of the registered list; throws HostError when no list is registered or it cannot be
  // read.
  std::vector<ResolvedArea> mouse_areas() const;
  // The first area in list order that holds a point in background pixels, if any (area_at).
  std::optional<Hit> hit(std::int32_t x, std::int32_t y) const;
  // Calls the handler of the area `hit` finds with the point relative to that area; nothing when
  // no area holds the point.
  std::optional<std::uint32_t> click(std::int32_t x, std::int32_t y, std::uint32_t flags = 0);
  // Calls the handler of the area at `record` with a point relative to it, of any value.
  std::uint32_t mouse(std::size_t record, std::int32_t x, std::int32_t y, std::uint32_t flags = 0);

 private:
  void load_module(std::optional<std::uint32_t> base);
  // A guest call whose fault is told in plain words, naming the file, the call and the places.
  CallResult call(std::uint32_t function, std::span<const std::uint32_t> arguments, const CallName& name);
  // The call, named with the module's own addresses, and what the module did there (fault_text.h).
  std::string explain(const GuestFault& fault, const CallName& name, std::uint32_t function) const;
  // Places a trap for each position of the services table, and the table itself.
  void install_services();
  void on_service(std::uint32_t position);
  void serve(const gauge::Service& service);
  // Whether the host may write `size` bytes at `address` on the module's behalf: not into the
  // module's code, read-only data or headers.
  bool writable(std::uint32_t address, std::uint32_t size) const;
  void install_tree(std::uint32_t root);
  std::uint32_t element_var(std::uint32_t element, Side side, std::uint32_t* callback) const;

  std::shared_ptr<const PeImage> image_;
  std::unique_ptr<Emulator> owned_;  // null when the engine is lent
  Emulator* emu_ = nullptr;
  std::uint32_t base_ = 0;
  std::uint32_t linkage_ = 0;
  std::uint32_t import_table_ = 0;
  std::uint32_t services_table_ = 0;
  std::uint32_t heap_next_ = 0;
  std::uint32_t heap_end_ = 0;
  std::uint32_t mouse_point_ = 0;

  std::map<std::uint32_t, std::array<std::uint8_t, 8>> variables_;
  std::map<std::uint32_t, std::uint32_t> image_records_;  // element -> host image record
  std::vector<ServiceCall> calls_;
  std::vector<Event> events_;
  std::uint32_t mouse_list_ = 0;
  bool mouse_active_ = false;
  // The guest call in progress: what it has spent of its budgets, and whether it is a value callback.
  std::uint32_t events_in_call_ = 0;
  std::uint32_t registrations_in_call_ = 0;
  bool in_value_callback_ = false;
};

}  // namespace bench
