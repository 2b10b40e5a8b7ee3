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

// Host services used by the gauges' callbacks.
void read_variable(HostVar* var);
void send_event(u32 event_id, u32 parameter);

}  // namespace gauge

// The two exported records.
extern "C" gauge::LinkageRecord Linkage;
extern "C" gauge::ImportRecord ImportTable;
