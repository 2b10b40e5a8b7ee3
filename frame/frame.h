// The module frame: what every gauge module has in common.
//
// A gauge supplies its records, callbacks and resources, and one `GaugeDefinition` that tells the
// frame which records are its own. The frame supplies the exported `Linkage` and `ImportTable`, the
// entry hook, the init/deinit routine and the seven gauge routines.
#pragma once

#include "records.h"

namespace gauge {

struct GaugeDefinition {
  MouseArea* mouse_areas;
  HostVar* const* prepared_variables;  // handed to prepare_variable at set-up, in this order
  u32 prepared_variable_count;
};

// Defined by each gauge: its one header, and the rest the frame needs of it.
extern GaugeHeader gauge_header;
extern const GaugeDefinition gauge_definition;

// The seven routines a gauge header names.
void GAUGE_CALL gauge_routine_1();
void GAUGE_CALL gauge_setup(u32 host_word);
void GAUGE_CALL gauge_routine_3();
void GAUGE_CALL gauge_routine_4();
void GAUGE_CALL gauge_routine_5(u32 host_word);
void GAUGE_CALL gauge_routine_6();
void GAUGE_CALL gauge_teardown();

// A gauge's header: its name, the slot holding its root element and its size; the frame supplies
// the version and the seven routines, and the host's words are 0.
constexpr GaugeHeader frame_gauge_header(const char* name, ElementHeader** element_root, u32 size) {
  return {
      .version = kGaugeVersion,
      .name = name,
      .element_root = element_root,
      .routine_1 = gauge_routine_1,
      .setup = gauge_setup,
      .routine_3 = gauge_routine_3,
      .routine_4 = gauge_routine_4,
      .routine_5 = gauge_routine_5,
      .routine_6 = gauge_routine_6,
      .teardown = gauge_teardown,
      .host_word_40 = 0,
      .size = size,
      .host_words = {},
  };
}

}  // namespace gauge

// The two exported records.
extern "C" gauge::LinkageRecord Linkage;
extern "C" gauge::ImportRecord ImportTable;

namespace gauge {

// Calls the host service at `Position` of the services table. The host stores the table's address
// in ImportTable before it calls any routine; every call reads it afresh. No result of a service
// is looked at. The host removes the arguments its table says the service takes: a call with any
// other number would leave the stack unbalanced.
template <u32 Position, class... Args>
[[gnu::always_inline]] inline void call_service(Args... args) {
  static_assert(find_service(Position) != nullptr, "the host offers no service at this position");
  static_assert(find_service(Position)->arguments == sizeof...(Args), "the service takes another number of arguments");
  using Service = u32(GAUGE_CALL*)(Args...);
  const HostServices* table = *static_cast<const HostServices* volatile*>(&ImportTable.entries[0].address);
  reinterpret_cast<Service>(table[Position])(args...);
}

// On return the record's value field holds the variable's current value.
[[gnu::always_inline]] inline void read_variable(HostVar* var) { call_service<kServiceReadVariable>(var); }

[[gnu::always_inline]] inline void send_event(u32 event_id, u32 parameter) {
  call_service<kServiceSendEvent>(event_id, parameter);
}

}  // namespace gauge
