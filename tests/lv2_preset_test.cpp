// The LV2 bundle's factory presets as a real LV2 host (lilv) sees them: every
// row of engine/presets.h listed for the plug-in with its label and comment,
// applied through lilv's preset API as hosts apply them (port values through
// the host's set-port callback) quietly, as is the plug-in's default state,
// and the state the plug-in saves after either loaded into the built VST3
// module. Names and values
// expected here come from the preset table, never typed.
// Usage: lv2_preset_tests <LV2 bundle folder> <vst3 module>
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/params.h"
#include "engine/presets.h"
#include "lilv_bundle.h"
#include "lv2_host.h"
#include "state_values.h"
#include "test_signal.h"
#include "vst3_host.h"

namespace {

using namespace vexo_test;

std::string g_bundle;
const char* g_vst3 = nullptr;
constexpr const char* kUri = "https://brume-audio.org/plugins/vexo";
constexpr const char* kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* kRdfsComment = "http://www.w3.org/2000/01/rdf-schema#comment";

std::string preset_uri(const vexo::FactoryPreset& p) { return std::string(vexo::kFactoryPresetUriBase) + p.slug; }

Triple values_of(const vexo::FactoryPreset& p) {
    return Triple{static_cast<float>(p.values[0]), static_cast<float>(p.values[1]), static_cast<float>(p.values[2])};
}

// What a host's set-port callback receives, by port symbol; a value of
// another size or type is recorded as NaN.
struct PortWrites {
    LV2_URID float_type;
    std::map<std::string, float> values;
    static void set(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
        auto* self = static_cast<PortWrites*>(user);
        float v = std::numeric_limits<float>::quiet_NaN();
        if (size == sizeof(float) && type == self->float_type) std::memcpy(&v, value, sizeof v);
        self->values[symbol] = v;
    }
    Triple triple() const {
        auto get = [&](uint32_t i) {
            auto it = values.find(vexo::kParams[i].state_key);
            return it == values.end() ? -1.0f : it->second;
        };
        return Triple{get(0), get(1), get(2)};
    }
};

class Lv2Presets : public ::testing::Test, protected LilvBundle {
protected:
    void SetUp() override {
        open(g_bundle, kUri);
        ASSERT_NE(plugin, nullptr);
    }
    void TearDown() override { close(); }
    // The preset as a host gets it: its description loaded, then a state.
    LilvState* preset_state(const vexo::FactoryPreset& p) {
        LilvNode* preset = node(preset_uri(p).c_str());
        lilv_world_load_resource(world, preset);
        return lilv_state_new_from_world(world, &host.map, preset);
    }
    // Ports 2, 3, 4 are the controls (the parameter table's order).
    static constexpr uint32_t kFirstControlPort = 2;
    HostFeatures host;
};

// The host's preset list: exactly the table's presets, each with the table's
// name as its label and its idea as its comment.
TEST_F(Lv2Presets, ListedForThePluginWithTheirLabels) {
    std::map<std::string, std::string> listed;  // URI -> label
    LilvNodes* presets = lilv_plugin_get_related(plugin, node(LV2_PRESETS__Preset));
    ASSERT_NE(presets, nullptr);
    LILV_FOREACH (nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(world, preset);
        LilvNode* label = lilv_world_get(world, preset, node(kRdfsLabel), nullptr);
        listed[lilv_node_as_uri(preset)] = label && lilv_node_is_string(label) ? lilv_node_as_string(label) : "";
        lilv_node_free(label);
    }
    lilv_nodes_free(presets);

    std::map<std::string, std::string> expected;
    for (const vexo::FactoryPreset& p : vexo::kFactoryPresets) expected[preset_uri(p)] = p.name;
    EXPECT_EQ(listed, expected);

    for (const vexo::FactoryPreset& p : vexo::kFactoryPresets) {
        SCOPED_TRACE(p.name);
        LilvNode* comment = lilv_world_get(world, node(preset_uri(p).c_str()), node(kRdfsComment), nullptr);
        ASSERT_NE(comment, nullptr);
        EXPECT_STREQ(lilv_node_as_string(comment), p.idea);
        lilv_node_free(comment);
    }
}

// Applying a preset as hosts do sets the three control ports to its values:
// through lilv_state_emit_port_values, and through lilv_state_restore on a
// running instance whose ports held other values.
TEST_F(Lv2Presets, ApplyingEachSetsItsPorts) {
    const LV2_URID float_type = host.map.map(host.map.handle, LV2_ATOM__Float);
    for (const vexo::FactoryPreset& p : vexo::kFactoryPresets) {
        SCOPED_TRACE(p.name);
        LilvState* state = preset_state(p);
        ASSERT_NE(state, nullptr);
        EXPECT_STREQ(lilv_state_get_label(state), p.name);

        PortWrites emitted{float_type, {}};
        lilv_state_emit_port_values(state, PortWrites::set, &emitted);
        EXPECT_EQ(emitted.values.size(), vexo::kInputParamCount);
        EXPECT_EQ(emitted.triple(), values_of(p));

        LilvInstance* inst = lilv_plugin_instantiate(plugin, 48000, host.list);
        ASSERT_NE(inst, nullptr);
        PortWrites restored{float_type, {}};
        lilv_state_restore(state, inst, PortWrites::set, &restored, 0, host.list);
        EXPECT_EQ(restored.triple(), values_of(p));
        lilv_instance_free(inst);
        lilv_state_free(state);
    }
}

// What hosts apply, as jalv and Qtractor apply it: the plug-in's default
// state from the world when they open it, and each factory preset. Applied
// through lilv_state_restore on a running instance, it sets the ports, logs
// nothing at error or warning level, and the state the plug-in saves
// afterwards holds the same values and loads into the built VST3 module's
// component with them.
TEST_F(Lv2Presets, DefaultStateAndPresetsApplyQuietlyAndCarryAcrossFormats) {
    LoadedVst3 vst3(g_vst3);
    ASSERT_NE(vst3.factory, nullptr) << "cannot load " << g_vst3;
    Uid component_cid{};
    bool found = false;
    for (int32_t i = 0; i < VCALL(IPluginFactory3Vtbl, vst3.factory, countClasses); ++i) {
        PClassInfo info{};
        VCALL(IPluginFactory3Vtbl, vst3.factory, getClassInfo, i, &info);
        if (std::string(info.category) != "Audio Module Class") continue;
        std::memcpy(component_cid.data(), info.cid, 16);
        found = true;
    }
    ASSERT_TRUE(found);
    const LV2_URID float_type = host.map.map(host.map.handle, LV2_ATOM__Float);
    const LV2_URID chunk_type = host.map.map(host.map.handle, LV2_ATOM__Chunk);
    const LV2_URID log_error = host.map.map(host.map.handle, LV2_LOG__Error);
    const LV2_URID log_warning = host.map.map(host.map.handle, LV2_LOG__Warning);

    // The default state holds no port values: the host has set its ports
    // from lv2:default already, as jalv does. A preset sets them from
    // other values.
    const Triple defaults{static_cast<float>(vexo::kParams[0].default_value),
                          static_cast<float>(vexo::kParams[1].default_value),
                          static_cast<float>(vexo::kParams[2].default_value)};
    struct Case {
        std::string name;
        LilvState* state;
        Triple ports_before;
        Triple expected;
    };
    std::vector<Case> cases;
    cases.push_back({"default state", lilv_state_new_from_world(world, &host.map, lilv_plugin_get_uri(plugin)),
                     defaults, defaults});
    for (const vexo::FactoryPreset& p : vexo::kFactoryPresets)
        cases.push_back({p.name, preset_state(p), Triple{1, 2, 3}, values_of(p)});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.state, nullptr);
        LilvInstance* inst = lilv_plugin_instantiate(plugin, 48000, host.list);
        ASSERT_NE(inst, nullptr);
        float controls[vexo::kInputParamCount] = {c.ports_before.c, c.ports_before.a, c.ports_before.s}, mod = -1;
        std::vector<float> in(480), out(480);
        Lcg rng(5);
        for (float& s : in) s = rng.noise();
        lilv_instance_connect_port(inst, 0, in.data());
        lilv_instance_connect_port(inst, 1, out.data());
        for (uint32_t i = 0; i < vexo::kInputParamCount; ++i)
            lilv_instance_connect_port(inst, kFirstControlPort + i, &controls[i]);
        lilv_instance_connect_port(inst, kFirstControlPort + vexo::kInputParamCount, &mod);
        lilv_instance_activate(inst);
        lilv_instance_run(inst, static_cast<uint32_t>(in.size()));

        host.log.entries.clear();
        PortWrites applied{float_type, {}};
        lilv_state_restore(c.state, inst, PortWrites::set, &applied, 0, host.list);
        for (const LogRecorder::Entry& e : host.log.entries) {
            EXPECT_NE(e.type, log_error) << e.text;
            EXPECT_NE(e.type, log_warning) << e.text;
        }
        // What the state wrote into the host's ports, the rest unchanged.
        for (uint32_t i = 0; i < vexo::kInputParamCount; ++i) {
            auto it = applied.values.find(vexo::kParams[i].state_key);
            if (it != applied.values.end()) controls[i] = it->second;
        }
        EXPECT_EQ((Triple{controls[0], controls[1], controls[2]}), c.expected);
        lilv_instance_run(inst, static_cast<uint32_t>(in.size()));

        const auto* iface = static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(inst, LV2_STATE__interface));
        ASSERT_NE(iface, nullptr);
        PropertyStore saved;
        ASSERT_EQ(iface->save(lilv_instance_get_handle(inst), PropertyStore::store, &saved,
                              LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, host.list),
                  LV2_STATE_SUCCESS);
        lilv_instance_deactivate(inst);
        lilv_instance_free(inst);
        lilv_state_free(c.state);
        ASSERT_EQ(saved.props.size(), 1u);
        EXPECT_EQ(saved.props[0].type, chunk_type);
        const std::vector<unsigned char>& chunk = saved.props[0].value;
        EXPECT_EQ(values_in(chunk), c.expected);

        Proc component(vst3, component_cid);
        ASSERT_NE(component.comp, nullptr);
        ASSERT_EQ(component.load(chunk), kResultOk);
        EXPECT_EQ(values_in(component.state()), c.expected);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: lv2_preset_tests <LV2 bundle folder> <vst3 module>\n");
        return 2;
    }
    g_bundle = argv[1];
    g_vst3 = argv[2];
    return RUN_ALL_TESTS();
}
