#include "frame.h"

namespace gauge {
namespace {

ElementHeader* root_element() { return *gauge_header.element_root; }

void GAUGE_CALL module_init_deinit() {}

}  // namespace

void GAUGE_CALL gauge_routine_1() { call_service<kServiceTree1>(root_element()); }

void GAUGE_CALL gauge_setup(u32 host_word) {
  auto* root = reinterpret_cast<StaticImage*>(root_element());
  call_service<kServiceInstallTree>(root, host_word);
  for (u32 i = 0; i < gauge_definition.prepared_variable_count; ++i) {
    call_service<kServicePrepareVariable>(gauge_definition.prepared_variables[i]);
  }
  // The host fills in the image record while it installs the tree: it is read only now.
  ImageRecord* image = *static_cast<ImageRecord* volatile*>(&root->image_record);
  call_service<kServiceRegisterMouse>(gauge_definition.mouse_areas, &gauge_header, &image->width);
  call_service<kServiceActivateMouse>(gauge_definition.mouse_areas, &gauge_header);
}

void GAUGE_CALL gauge_routine_3() { call_service<kServiceTree3>(root_element()); }

void GAUGE_CALL gauge_routine_4() { call_service<kServiceTree4>(root_element()); }

void GAUGE_CALL gauge_routine_5(u32 host_word) { call_service<kServiceTree5>(root_element(), host_word); }

void GAUGE_CALL gauge_routine_6() { call_service<kServiceTree6>(root_element()); }

void GAUGE_CALL gauge_teardown() {
  call_service<kServiceUnregisterMouse>(gauge_definition.mouse_areas, &gauge_header);
  call_service<kServiceReleaseTree>(root_element());
}

}  // namespace gauge

// Windows calls this on every attach and detach, of processes and threads; there is nothing to do.
extern "C" int GAUGE_CALL gauge_entry(void* /*instance*/, gauge::u32 /*reason*/, void* /*reserved*/) {
  return 1;
}

constinit gauge::ImportRecord ImportTable{
    .entries = {
        {
            .id = gauge::kServicesImportId,
            .address = nullptr,
        },
        {
            .id = 0,
            .address = nullptr,
        },
    },
};

constinit gauge::LinkageRecord Linkage{
    .module_id = gauge::kModuleId,
    .init = gauge::module_init_deinit,
    .deinit = gauge::module_init_deinit,
    .host_words = {},
    .gauges = {
        &gauge::gauge_header,
        nullptr,
    },
};
