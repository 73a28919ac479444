// The edit controller's record, shared with its plug-in views: a view reads
// and writes the controller's plain values and reports the page's edits
// through the controller's component handler.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/params.h"
#include "vst3_abi.h"

namespace vexo {

struct Vst3View;

struct Vst3Controller {
    const vst3::IEditControllerVtbl* controller;
    const vst3::IMidiMappingVtbl* midi;
    const vst3::IConnectionPointVtbl* connection;
    std::atomic<uint32_t> ref_count;
    void* context;
    double values[kParamCount];  // plain value per row
    void* component_handler;     // IComponentHandler*, one reference held
    Vst3View** views;            // views made by createView; an entry is null once its view is gone
    size_t view_count;
    void* peer;                  // the component's IConnectionPoint (or the host's proxy), one reference
    // What the component reported at its last activation (0 until then): the
    // editor draws the filter with them.
    double sample_rate_hz;
    double reference_hz;
};

// A new view of `owner` with one reference (the caller's), or null when
// memory runs out; vst3_view_interface gives its IPlugView pointer.
Vst3View* vst3_view_new(Vst3Controller* owner);
void* vst3_view_interface(Vst3View* view);
// The owner is going away: the view keeps working for its host but no
// longer reaches the controller.
void vst3_view_orphan(Vst3View* view);
// Sends a value to the view's editor page when the view is attached (an
// editor value index: a parameter row, or one of the filter state values).
void vst3_view_show_value(Vst3View* view, uint32_t index, double value);

}  // namespace vexo
