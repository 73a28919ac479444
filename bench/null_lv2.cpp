// A plug-in that does nothing but pass its input through: the same six ports
// as Vexo, so that a host does the same work around it. The instruction
// count script subtracts a run of the host with this plug-in from the same
// run with Vexo, leaving what Vexo itself costs. Benchmarks only; never
// installed.
#include <cstdlib>
#include <cstring>

#include <lv2/core/lv2.h>

namespace {

constexpr uint32_t kPorts = 6;

struct NullPlugin {
    float* ports[kPorts];
};

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    return std::calloc(1, sizeof(NullPlugin));
}

void connect_port(LV2_Handle h, uint32_t port, void* data) {
    if (port < kPorts) static_cast<NullPlugin*>(h)->ports[port] = static_cast<float*>(data);
}

void activate(LV2_Handle) {}

// The least a plug-in with an output must do: move the input to the output
// and report the output control.
void run(LV2_Handle h, uint32_t n) {
    NullPlugin* p = static_cast<NullPlugin*>(h);
    if (n > 0 && p->ports[1] != p->ports[0]) std::memcpy(p->ports[1], p->ports[0], n * sizeof(float));
    if (p->ports[5]) *p->ports[5] = 248.0f;
}

void cleanup(LV2_Handle h) { std::free(h); }

const void* extension_data(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {
    "https://brume-audio.org/plugins/vexo-null",
    instantiate, connect_port, activate, run, nullptr, cleanup, extension_data,
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
