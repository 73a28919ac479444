// The installed bundle as a real LV2 host (lilv) sees it: its description
// agrees with the parameter table, and lilv can instantiate and run it.
// Usage: lv2_bundle_tests <bundle folder>
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/params.h"
#include "lilv_bundle.h"
#include "lv2_host.h"
#include "test_signal.h"
#include "vst3/vst3_factory_table.h"

namespace {

// Bundle folder from the command line; main sets it before RUN_ALL_TESTS, so every fixture's SetUp
// sees it.
std::string g_bundle;
constexpr const char* kUri = "https://brume-audio.org/plugins/vexo";

// Each test opens its own copy of the bundle in SetUp and closes it in TearDown, so no lilv state
// carries from one test to the next.
class Bundle : public ::testing::Test, protected vexo_test::LilvBundle {
protected:
    void SetUp() override {
        open(g_bundle, kUri);
        // A fatal failure here makes gtest skip the test body, but TearDown still runs, so close()
        // must cope with a failed open.
        ASSERT_NE(plugin, nullptr);
    }
    void TearDown() override { close(); }
};

TEST_F(Bundle, DescribesThePlugin) {
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "Vexo");
    lilv_node_free(name);
    // The class as declared (lilv only resolves classes from loaded vocabularies).
    EXPECT_TRUE(lilv_world_ask(world, lilv_plugin_get_uri(plugin),
                               node("http://www.w3.org/1999/02/22-rdf-syntax-ns#type"),
                               node(LV2_CORE__BandpassPlugin)));
    // lilv_file_uri_parse returns a string that lilv owns the allocation of, or null for a URI
    // that is not a file URI; null becomes an empty path so the check below fails instead of
    // crashing.
    char* lib = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
    std::string lib_path = lib ? lib : "";
    lilv_free(lib);
    // With no '/' in the path, find_last_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is compared.
    EXPECT_EQ(lib_path.substr(lib_path.find_last_of('/') + 1), "brume-vexo.so");

    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    // A count of one together with the contains check means urid:map is the only required feature.
    EXPECT_EQ(lilv_nodes_size(required), 1u);
    EXPECT_TRUE(lilv_nodes_contains(required, node(LV2_URID__map)));
    lilv_nodes_free(required);
    LilvNodes* optional = lilv_plugin_get_optional_features(plugin);
    // Log is only required to be among the optional features; others may be listed too.
    EXPECT_TRUE(lilv_nodes_contains(optional, node(LV2_LOG__log)));
    lilv_nodes_free(optional);
}

// What hosts list before they load the plug-in: the maker (the same as the
// VST3 factory names), the licence, and a description of the plug-in and of
// each control.
TEST_F(Bundle, NamesMakerAndLicence) {
    LilvNode* author = lilv_plugin_get_author_name(plugin);
    LilvNode* homepage = lilv_plugin_get_author_homepage(plugin);
    LilvNode* email = lilv_plugin_get_author_email(plugin);
    ASSERT_TRUE(author && homepage && email);
    EXPECT_STREQ(lilv_node_as_string(author), vexo::kFactoryVendor);
    EXPECT_STREQ(lilv_node_as_uri(homepage), vexo::kFactoryUrl);
    EXPECT_EQ(std::string(lilv_node_as_uri(email)), std::string("mailto:") + vexo::kFactoryEmail);
    lilv_node_free(author);
    lilv_node_free(homepage);
    lilv_node_free(email);

    LilvNodes* licences = lilv_world_find_nodes(world, lilv_plugin_get_uri(plugin),
                                                node("http://usefulinc.com/ns/doap#license"), nullptr);
    ASSERT_EQ(lilv_nodes_size(licences), 1u);
    EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(licences)), "http://opensource.org/licenses/isc");
    lilv_nodes_free(licences);

    LilvNode* comment_uri = node("http://www.w3.org/2000/01/rdf-schema#comment");
    LilvNode* comment = lilv_world_get(world, lilv_plugin_get_uri(plugin), comment_uri, nullptr);
    // Short-circuiting keeps a missing or non-string comment from being dereferenced; the last
    // test rejects an empty string.
    EXPECT_TRUE(comment && lilv_node_is_string(comment) && *lilv_node_as_string(comment));
    lilv_node_free(comment);
    // Starts at 2 to skip the two audio ports; every control port, including the cutoff_mod
    // output, needs exactly one comment.
    for (uint32_t i = 2; i < lilv_plugin_get_num_ports(plugin); ++i) {
        SCOPED_TRACE(i);
        LilvNodes* comments = lilv_port_get_value(plugin, lilv_plugin_get_port_by_index(plugin, i), comment_uri);
        ASSERT_EQ(lilv_nodes_size(comments), 1u);
        EXPECT_NE(*lilv_node_as_string(lilv_nodes_get_first(comments)), 0);
        lilv_nodes_free(comments);
    }
}

TEST_F(Bundle, PortsAgreeWithTheParameterTable) {
    // Port order is fixed: 0 and 1 audio, 2 to 4 control inputs, 5 the control output; symbols is
    // indexed by port index.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), 6u);
    const char* symbols[6] = {"in", "out", "cutoff", "lfo_amt", "lfo_speed", "cutoff_mod"};
    LilvNode* audio = node(LV2_CORE__AudioPort);
    LilvNode* control = node(LV2_CORE__ControlPort);
    LilvNode* input = node(LV2_CORE__InputPort);
    LilvNode* output = node(LV2_CORE__OutputPort);
    LilvNode* integer = node(LV2_CORE__integer);
    for (uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        ASSERT_NE(port, nullptr);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), symbols[i]);
        // Only ports 1 and 5 are outputs, and each port must be exactly one of input or output.
        bool is_output = i == 1 || i == 5;
        EXPECT_EQ(lilv_port_is_a(plugin, port, output), is_output);
        EXPECT_EQ(lilv_port_is_a(plugin, port, input), !is_output);
        if (i < 2) {
            EXPECT_TRUE(lilv_port_is_a(plugin, port, audio));
            continue;
        }
        EXPECT_TRUE(lilv_port_is_a(plugin, port, control));
        // Port i is table row i - 2, so port 2 is row 0; the range checks use exact float
        // equality, so the numbers in the description must parse to the same floats as the table.
        const vexo::ParamInfo& row = vexo::kParams[i - 2];
        EXPECT_EQ(row.is_output, is_output);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        ASSERT_TRUE(def && min && max);
        EXPECT_EQ(lilv_node_as_float(def), row.default_value);
        EXPECT_EQ(lilv_node_as_float(min), row.minimum);
        EXPECT_EQ(lilv_node_as_float(max), row.maximum);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        // lv2:integer must be present exactly when the row carries the integer flag.
        EXPECT_EQ(lilv_port_has_property(plugin, port, integer), (row.flags & vexo::kParamFlagInteger) != 0);
    }
}

TEST_F(Bundle, LilvInstantiatesAndRuns) {
    vexo_test::HostFeatures host;
    LilvInstance* inst = lilv_plugin_instantiate(plugin, 48000, host.list);
    ASSERT_NE(inst, nullptr);
    std::vector<float> in(960), out(960);
    // Square wave of period 100 samples at plus or minus 0.3: samples 0 to 49 are 0.3, 50 to 99
    // are -0.3; 960 samples give 9.6 periods.
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 100 < 50) ? 0.3f : -0.3f;
    // Values for ports 2 to 4 in order; mod starts at -1 so a plug-in that never writes its output
    // port fails the check below.
    float controls[3] = {4, 0, 7}, mod = -1;
    lilv_instance_connect_port(inst, 0, in.data());
    lilv_instance_connect_port(inst, 1, out.data());
    for (uint32_t i = 0; i < 3; ++i) lilv_instance_connect_port(inst, 2 + i, &controls[i]);
    lilv_instance_connect_port(inst, 5, &mod);
    lilv_instance_activate(inst);
    lilv_instance_run(inst, 960);
    // With the controls 4, 0 and 7, the output port must read 4 * 16 + 8 = 72 after one run.
    EXPECT_EQ(mod, 4 * 16 + 8);
    float energy = 0;
    for (float v : out) energy += v * v;
    // The input holds 960 * 0.09 = 86.4 of energy; the output only has to exceed 0.01, so this
    // checks for sound, not level.
    EXPECT_GT(energy, 0.01f);
    lilv_instance_deactivate(inst);
    lilv_instance_free(inst);
}

// lilv's own state API: save an instance's state to a folder, load it from
// there and restore it into a fresh instance. Restored through the host's
// port values and the plug-in's state property together, and through the
// property alone (ports not restored, not connected), the fresh instance must
// sound the same as the original.
struct PortValues {
    float values[3];
    // Every known symbol is reported as a 4-byte float of float_type; size and type are written
    // even when null is returned for an unknown symbol.
    static const void* get(const char* symbol, void* user, uint32_t* size, uint32_t* type) {
        auto* self = static_cast<PortValues*>(user);
        *size = sizeof(float);
        *type = self->float_type;
        for (int i = 0; i < 3; ++i)
            if (std::string(symbol) == kSymbols[i]) return &self->values[i];
        return nullptr;
    }
    // The type is ignored; only 4-byte values for the three known symbols are copied, and anything
    // else is dropped.
    static void set(const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
        auto* self = static_cast<PortValues*>(user);
        for (int i = 0; i < 3; ++i)
            if (std::string(symbol) == kSymbols[i] && size == sizeof(float)) std::memcpy(&self->values[i], value, 4);
    }
    // Same order as ports 2 to 4 and as values.
    static constexpr const char* kSymbols[3] = {"cutoff", "lfo_amt", "lfo_speed"};
    // Must be the atom:Float URID from the host's own map, since the saved state records it with
    // each port value.
    uint32_t float_type = 0;
};

// Owns one instance with its own 4096-sample buffers; inst is null when instantiation fails, and
// callers must check it before render.
struct LilvRun {
    LilvInstance* inst;
    std::vector<float> in = std::vector<float>(4096), out = std::vector<float>(4096);
    float mod = 0;
    LilvRun(const LilvPlugin* plugin, vexo_test::HostFeatures& host, float* controls) {
        inst = lilv_plugin_instantiate(plugin, 48000, host.list);
        if (!inst) return;
        lilv_instance_connect_port(inst, 0, in.data());
        lilv_instance_connect_port(inst, 1, out.data());
        // A null controls pointer connects the three control ports to null, so the instance runs
        // with them unconnected.
        for (uint32_t i = 0; i < 3; ++i) lilv_instance_connect_port(inst, 2 + i, controls ? &controls[i] : nullptr);
        lilv_instance_connect_port(inst, 5, &mod);
    }
    ~LilvRun() {
        if (inst) lilv_instance_free(inst);
    }
    // The noise seed is fixed at 11, so every LilvRun renders the same input and outputs can be
    // compared sample for sample.
    std::vector<float> render() {
        vexo_test::Lcg rng(11);
        for (float& s : in) s = rng.noise();
        lilv_instance_activate(inst);
        lilv_instance_run(inst, 4096);
        return out;
    }
};

TEST_F(Bundle, LilvStateSaveAndRestore) {
    vexo_test::HostFeatures host;
    // The lambda captures nothing, so it converts to the plain function pointer LV2_URID_Unmap
    // needs; the handle is the host's URID table.
    LV2_URID_Unmap unmap{&host.urids, [](LV2_URID_Unmap_Handle h, LV2_URID id) {
                             return static_cast<vexo_test::UridTable*>(h)->unmap(id);
                         }};
    // The original controls are 3, 9 and 12.
    PortValues original{{3, 9, 12}, host.map.map(host.map.handle, LV2_ATOM__Float)};
    LilvRun a(plugin, host, original.values);
    ASSERT_NE(a.inst, nullptr);
    const std::vector<float> expected = a.render();

    // mkdtemp rewrites the XXXXXX in place, so dir_template then holds the created folder's path.
    char dir_template[] = "/tmp/vexo-lilv-state-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    // No scratch, copy or link folders; the save folder is dir, port values are read through
    // PortValues::get from original, and flags are 0.
    LilvState* saved = lilv_state_new_from_instance(plugin, a.inst, &host.map, nullptr, nullptr, nullptr,
                                                    dir.c_str(), PortValues::get, &original, 0, host.list);
    ASSERT_NE(saved, nullptr);
    // Writes state.ttl and manifest.ttl into dir; the cleanup at the end removes both. Zero means
    // success.
    ASSERT_EQ(lilv_state_save(world, &host.map, &unmap, saved, nullptr, dir.c_str(), "state.ttl"), 0);
    lilv_state_free(saved);

    const std::string path = dir + "/state.ttl";
    // Loaded from disk alone, since the saved state was freed above.
    LilvState* loaded = lilv_state_new_from_file(world, &host.map, nullptr, path.c_str());
    ASSERT_NE(loaded, nullptr);

    // Ports and property.
    PortValues restored{{15, 0, 7}, original.float_type};
    LilvRun b(plugin, host, restored.values);
    // The set callback writes the saved port values into restored.values, which b's control ports
    // point to, before b renders.
    lilv_state_restore(loaded, b.inst, PortValues::set, &restored, 0, host.list);
    EXPECT_EQ(restored.values[0], 3.0f);
    EXPECT_TRUE(vexo_test::same_bits(b.render(), expected));

    // The property alone.
    LilvRun c(plugin, host, nullptr);
    // A null set callback skips the port values; only the plug-in's own state property can bring
    // back the original sound.
    lilv_state_restore(loaded, c.inst, nullptr, nullptr, 0, host.list);
    EXPECT_TRUE(vexo_test::same_bits(c.render(), expected));

    lilv_state_free(loaded);
    // The files go first because std::remove cannot delete a folder that still has entries.
    std::remove(path.c_str());
    std::remove((dir + "/manifest.ttl").c_str());
    std::remove(dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already stripped gtest's own flags, so argv[1] is the bundle folder;
    // without it the program exits with 2 and runs nothing.
    if (argc < 2) return 2;
    g_bundle = argv[1];
    return RUN_ALL_TESTS();
}
