// The CLAP module driven as a host drives it, after loading the built module
// by path: entry and factory, extensions, ports, parameters and their
// texts, activation, processing with sample-accurate events and the output
// parameter, flush, state (also across formats), tail and sleep, and what
// bad input gets.
// Usage: clap_tests <clap module> <lv2 module> <vst3 module>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "clap_host.h"
#include "engine/engine.h"
#include "engine/filter.h"
#include "lv2_host.h"
#include "state/state_archive.h"
#include "state/state_map.h"
#include "state_values.h"
#include "test_signal.h"
#include "vexo_version.h"
#include "vst3_host.h"

using namespace vexo_test;

namespace {

// Set by main from the command line before RUN_ALL_TESTS. SetUpTestSuite reads g_clap_path, and
// the LV2 and VST3 paths are read inside the tests that compare or exchange states with those
// modules.
const char* g_clap_path = nullptr;
const char* g_lv2_path = nullptr;
const char* g_vst3_path = nullptr;

// Hostile inputs shared by many tests: sample rates, value texts, event values and activation
// rates. The plug-in must limit or refuse each of them, never pass them on.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The three parameters a host may write, in the order of the LV2 control ports. Row r here matches
// l.controls[r] in SoundsExactlyLikeTheLv2Module. kClapMod is left out because it is read-only.
constexpr clap::Id kInputIds[3] = {kClapCutoff, kClapLfoAmt, kClapLfoSpeed};

// Loads the module once for the whole suite; every test shares it and makes its own TestHost and
// instances. TearDownTestSuite deletes the LoadedClap, which deinitialises the entry and frees the
// module. Every ClapInstance is a local of its test, so it is destroyed before then.
class ClapModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() { module = new LoadedClap(g_clap_path); }
    static void TearDownTestSuite() {
        delete module;
        module = nullptr;
    }
    // Each loading step is asserted on its own, so a failure names the step that broke: load,
    // symbol, init or factory. An ASSERT here skips the test body, so no test runs against a
    // half-loaded module.
    void SetUp() override {
        ASSERT_NE(module->handle, nullptr) << "cannot load " << g_clap_path;
        ASSERT_NE(module->entry, nullptr) << "no clap_entry";
        ASSERT_TRUE(module->initialised);
        ASSERT_NE(module->factory, nullptr);
    }
    static LoadedClap* module;
};
// The one shared module pointer. It is null outside the suite's set-up and tear-down.
LoadedClap* ClapModule::module = nullptr;

// Reads one key of "info.map" from a saved stream as text. It gives "<refused>" when decode fails;
// after a failed decode nothing is allocated, so nothing is freed. It gives "<missing>" when the
// key is absent. The value is copied into a std::string before state_archive_free.
std::string info_text(const std::vector<unsigned char>& stream, const char* key) {
    vexo::StateArchive a;
    if (vexo::state_archive_decode(&a, stream.data(), stream.size()) != 0) return "<refused>";
    size_t len = 0;
    const void* v = vexo::state_map_get(a.info, key, std::strlen(key), &len);
    std::string out = v ? std::string(static_cast<const char*>(v), len) : "<missing>";
    vexo::state_archive_free(&a);
    return out;
}

// ---------------------------------------------------------------------------
// Entry, factory and descriptor

TEST_F(ClapModule, EntryIsCountedAndOffersOnlyThePluginFactory) {
    // LoadedClap has already called init once. Two more init calls and two deinit calls must leave
    // the module initialised, so the factory pointer it gives is still the same one.
    const clap::PluginEntry* e = module->entry;
    EXPECT_GE(e->clap_version.major, 1u);
    // Nested init/deinit pairs, as a host and a wrapper make them.
    EXPECT_TRUE(e->init(g_clap_path));
    EXPECT_TRUE(e->init(g_clap_path));
    e->deinit();
    e->deinit();
    EXPECT_EQ(e->get_factory(clap::kPluginFactoryId), module->factory);
    // Other factory IDs, an empty ID and a near-miss ID all get null: only the plug-in factory is
    // offered, and IDs are compared exactly.
    for (const char* id : {"clap.preset-discovery-factory/2", "clap.preset-discovery-factory/draft-2",
                           "clap.plugin-invalidation-factory/1", "clap.plugin-state-converter-factory/1", "", "x"})
        EXPECT_EQ(e->get_factory(id), nullptr) << id;
    EXPECT_EQ(e->get_factory(nullptr), nullptr);
    // The factory still creates instances after the nested pairs.
    TestHost host;
    ClapInstance p(*module, host);
    EXPECT_NE(p.plugin, nullptr);
}

// One plug-in only. Index 1, one past the count, must give null rather than read past the table.
TEST_F(ClapModule, DescriptorSaysWhatThePluginIs) {
    const clap::PluginFactory* f = module->factory;
    ASSERT_EQ(f->get_plugin_count(f), 1u);
    EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
    const clap::PluginDescriptor* d = f->get_plugin_descriptor(f, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_GE(d->clap_version.major, 1u);
    EXPECT_STREQ(d->id, "org.brume-audio.vexo");
    EXPECT_STREQ(d->name, "Vexo");
    EXPECT_STREQ(d->vendor, "Brumeworks");
    EXPECT_STREQ(d->url, "https://brume-audio.org/plugins/vexo");
    EXPECT_STREQ(d->version, VEXO_VERSION_TEXT);
    ASSERT_NE(d->description, nullptr);
    // The description must mention a frequency unit. Only the presence of "Hz" is checked, not the
    // wording.
    EXPECT_NE(std::string(d->description).find("Hz"), std::string::npos) << d->description;
    std::vector<std::string> features;
    // The features array ends with a null pointer, and the loop stops there. The comparison then
    // checks both the order and that nothing else is present.
    for (const char* const* p = d->features; *p; ++p) features.push_back(*p);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "filter", "mono"}));
}

// create_plugin must refuse an unknown ID, a null ID, a null host and a host whose clap_version is
// below 1, by returning null.
TEST_F(ClapModule, CreateRefusesWhatItCannotBe) {
    const clap::PluginFactory* f = module->factory;
    TestHost host;
    EXPECT_EQ(f->create_plugin(f, &host.host, "org.brume-audio.other"), nullptr);
    EXPECT_EQ(f->create_plugin(f, &host.host, nullptr), nullptr);
    EXPECT_EQ(f->create_plugin(f, nullptr, kClapId), nullptr);
    TestHost old;
    old.host.clap_version = {0, 19, 0};
    EXPECT_EQ(f->create_plugin(f, &old.host, kClapId), nullptr);
    // No host call before init.
    const clap::Plugin* p = f->create_plugin(f, &host.host, kClapId);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(host.asked.empty());
    EXPECT_EQ(p->desc, f->get_plugin_descriptor(f, 0));
    p->destroy(p);
}

// ---------------------------------------------------------------------------
// Extensions and ports

TEST_F(ClapModule, ExtensionsAreTheImplementedOnesOnly) {
    // Each implemented extension is found by its exact ID. The second list holds extensions that
    // are not implemented, plus near misses ("clap.params.x", "clap.stat"), which must fail: the
    // lookup does not match prefixes.
    TestHost host;
    ClapInstance p(*module, host);
    ASSERT_NE(p.plugin, nullptr);
    for (const char* id : {"clap.audio-ports", "clap.params", "clap.state", "clap.latency", "clap.tail"})
        EXPECT_NE(p.plugin->get_extension(p.plugin, id), nullptr) << id;
    for (const char* id : {"clap.note-ports", "clap.state-context/2", "clap.state-context.draft/1", "clap.render",
                           "clap.preset-load/2", "clap.preset-load.draft/2", "clap.audio-ports-config",
                           "clap.voice-info", "clap.params.x", "clap.stat", "", "clap.webview/3"})
        EXPECT_EQ(p.plugin->get_extension(p.plugin, id), nullptr) << id;
    EXPECT_EQ(p.plugin->get_extension(p.plugin, nullptr), nullptr);
}

// The editor: "win32" on Windows, "x11" on Linux, never floating. It is
// offered to every host, since hosts ask a bare instance whether there is
// one; on Linux it opens only in a host that can drive it (timer-support and
// posix-fd-support), and create tells the others why not.
TEST_F(ClapModule, EditorIsOfferedWhereItCanRun) {
    // The four combinations of the two host extensions the Linux editor needs. On Windows all four
    // must open.
    struct Case {
        bool timer, fd;
    };
    for (Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        TestHost host;
        host.offer_timer = c.timer;
        host.offer_fd = c.fd;
        ClapInstance p(*module, host);
        auto* gui = p.ext<clap::PluginGui>(clap::kExtGui);
#if defined(_WIN32)
        // On Windows the editor opens whatever the host offers. The host's timer and fd switches
        // only matter for the X11 build.
        const bool opens = true;
        const char* api = "win32";
#else
        const bool opens = c.timer && c.fd;
        const char* api = "x11";
#endif
        SCOPED_TRACE(testing::Message() << "timer " << c.timer << ", fd " << c.fd);
        ASSERT_NE(gui, nullptr);
        // Only the embedded (non-floating) form of the platform's API is supported; the same API
        // with floating set is refused.
        EXPECT_TRUE(gui->is_api_supported(p.plugin, api, false));
        EXPECT_FALSE(gui->is_api_supported(p.plugin, api, true));
        // A trailing space, an empty name and a suffix must all fail, so the API name is compared
        // exactly.
        for (const char* other : {"cocoa", "wayland", "x11 ", "", "win32x"})
            EXPECT_FALSE(gui->is_api_supported(p.plugin, other, false)) << other;
        EXPECT_FALSE(gui->is_api_supported(p.plugin, nullptr, false));
        const char* preferred = nullptr;
        bool floating = true;
        ASSERT_TRUE(gui->get_preferred_api(p.plugin, &preferred, &floating));
        EXPECT_STREQ(preferred, api);
        EXPECT_FALSE(floating);
        // A floating window and a foreign API are refused before any editor exists, and get_size
        // stays false until a create succeeds.
        EXPECT_FALSE(gui->create(p.plugin, api, true));
        EXPECT_FALSE(gui->create(p.plugin, "cocoa", false));
        uint32_t w = 0, h = 0;
        EXPECT_FALSE(gui->get_size(p.plugin, &w, &h));  // only after create
        // The log is cleared so that only what create writes is counted: exactly one error line
        // when it cannot open, nothing when it can.
        host.log.clear();
        if (!opens) {
            EXPECT_FALSE(gui->create(p.plugin, api, false));
            ASSERT_EQ(host.log.size(), 1u);
            EXPECT_EQ(host.log[0].severity, clap::kLogError);
            EXPECT_NE(host.log[0].text.find("timer and fd support"), std::string::npos) << host.log[0].text;
            EXPECT_FALSE(gui->get_size(p.plugin, &w, &h));
            continue;
        }
        ASSERT_TRUE(gui->create(p.plugin, api, false));
        EXPECT_TRUE(host.log.empty());
        // A second create on a live editor is refused; the first editor stays.
        EXPECT_FALSE(gui->create(p.plugin, api, false));  // once
        ASSERT_TRUE(gui->get_size(p.plugin, &w, &h));
        EXPECT_EQ(w, 800u);
        EXPECT_EQ(h, 600u);
        EXPECT_TRUE(gui->can_resize(p.plugin));
        clap::GuiResizeHints hints{};
        ASSERT_TRUE(gui->get_resize_hints(p.plugin, &hints));
        EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically);
        EXPECT_FALSE(hints.preserve_aspect_ratio);
        struct Adjust {
            uint32_t w, h, want_w, want_h;
        };
        // Sizes are limited to 320 by 240 at least and 16384 wide at most. For example, 4000000000
        // by 500 becomes 16384 by 500, 320 by 239 becomes 320 by 240, and 0 by 0 becomes the
        // minimum.
        for (Adjust a : {Adjust{100, 100, 320, 240}, Adjust{0, 0, 320, 240}, Adjust{1024, 700, 1024, 700},
                         Adjust{320, 239, 320, 240}, Adjust{4000000000u, 500, 16384, 500}}) {
            uint32_t aw = a.w, ah = a.h;
            ASSERT_TRUE(gui->adjust_size(p.plugin, &aw, &ah));
            EXPECT_EQ(aw, a.want_w);
            EXPECT_EQ(ah, a.want_h);
        }
        EXPECT_FALSE(gui->adjust_size(p.plugin, nullptr, &h));
        // Before the parent: remembered, reported, and limited as adjust_size does.
        EXPECT_TRUE(gui->set_size(p.plugin, 1000, 100));
        ASSERT_TRUE(gui->get_size(p.plugin, &w, &h));
        EXPECT_EQ(w, 1000u);
        EXPECT_EQ(h, 240u);
        // set_parent refuses a window of another API, a null window, and the right API with a null
        // handle. set_transient refuses the null handle as well.
        clap::Window wrong{"cocoa", {nullptr}};
        EXPECT_FALSE(gui->set_parent(p.plugin, &wrong));
        EXPECT_FALSE(gui->set_parent(p.plugin, nullptr));
        clap::Window none{api, {nullptr}};
        EXPECT_FALSE(gui->set_parent(p.plugin, &none));
        EXPECT_FALSE(gui->set_transient(p.plugin, &none));
        // After destroy, get_size is false again, and the host has no timer or fd left registered
        // by this instance.
        gui->destroy(p.plugin);
        EXPECT_FALSE(gui->get_size(p.plugin, &w, &h));
        EXPECT_TRUE(host.timers.empty());
        EXPECT_TRUE(host.fds.empty());
    }
}

// One main port in each direction, one channel each, with the same ID on both sides.
TEST_F(ClapModule, OneMonoPortEachWay) {
    TestHost host;
    ClapInstance p(*module, host);
    auto* ports = p.ext<clap::PluginAudioPorts>(clap::kExtAudioPorts);
    ASSERT_NE(ports, nullptr);
    for (bool input : {true, false}) {
        EXPECT_EQ(ports->count(p.plugin, input), 1u);
        clap::AudioPortInfo info;
        // The record is filled with a byte pattern first. Any field that get leaves unwritten
        // keeps the pattern and fails its comparison.
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_TRUE(ports->get(p.plugin, 0, input, &info));
        EXPECT_EQ(info.id, 0u);
        EXPECT_STREQ(info.name, input ? "Input" : "Output");
        EXPECT_EQ(info.flags, clap::kAudioPortIsMain);  // 32-bit only
        EXPECT_EQ(info.channel_count, 1u);
        EXPECT_STREQ(info.port_type, "mono");
        // The in-place partner is port ID 0, which is the ID of the port on the other side.
        EXPECT_EQ(info.in_place_pair, 0u);
        EXPECT_FALSE(ports->get(p.plugin, 1, input, &info));
        EXPECT_FALSE(ports->get(p.plugin, 0, input, nullptr));
    }
    auto* latency = p.ext<clap::PluginLatency>(clap::kExtLatency);
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(latency->get(p.plugin), 0u);
}

// ---------------------------------------------------------------------------
// Parameters

TEST_F(ClapModule, ParametersAreTheTableWithTheVst3Ids) {
    // Four parameters. Three are host-writable steps from 0 to 15, and the read-only Modulated
    // Cutoff runs from 0 to 255.
    TestHost host;
    ClapInstance p(*module, host);
    auto* params = p.ext<clap::PluginParams>(clap::kExtParams);
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(p.plugin), 4u);
    struct Row {
        clap::Id id;
        const char* name;
        uint32_t flags;
        double max, def;
    } rows[4] = {{kClapCutoff, "Cutoff", clap::kParamIsStepped | clap::kParamIsAutomatable, 15, 15},
                 {kClapLfoAmt, "LFO Amount", clap::kParamIsStepped | clap::kParamIsAutomatable, 15, 0},
                 {kClapLfoSpeed, "LFO Speed", clap::kParamIsStepped | clap::kParamIsAutomatable, 15, 7},
                 {kClapMod, "Modulated Cutoff", clap::kParamIsStepped | clap::kParamIsReadonly, 255, 248}};
    // Each row is checked by index. A fresh instance's get_value must also equal the default, for
    // example 7 for LFO Speed and 248 for Modulated Cutoff.
    for (uint32_t i = 0; i < 4; ++i) {
        clap::ParamInfo info;
        // The same pattern fill as for the port info: every field, cookie and module text
        // included, must be written.
        std::memset(&info, 0xCD, sizeof info);
        ASSERT_TRUE(params->get_info(p.plugin, i, &info));
        EXPECT_EQ(info.id, rows[i].id);
        EXPECT_STREQ(info.name, rows[i].name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.flags, rows[i].flags);
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_EQ(info.min_value, 0.0);
        EXPECT_EQ(info.max_value, rows[i].max);
        EXPECT_EQ(info.default_value, rows[i].def);
        EXPECT_EQ(p.value(rows[i].id), rows[i].def);
    }
    clap::ParamInfo info;
    // Index 4 is one past the count. A null output, an unknown ID and a null value pointer are all
    // refused.
    EXPECT_FALSE(params->get_info(p.plugin, 4, &info));
    EXPECT_FALSE(params->get_info(p.plugin, 0, nullptr));
    double v = 0;
    EXPECT_FALSE(params->get_value(p.plugin, 12345, &v));
    EXPECT_FALSE(params->get_value(p.plugin, kClapCutoff, nullptr));
}

// One value_to_text expectation: the parameter, the value the host passes, and the exact text.
struct TextCase {
    clap::Id id;
    double value;
    const char* text;
};

// Texts give the rounded step and, for the frequency parameters, the frequency. Out-of-range
// values are limited first: -3 and NaN read as step 0, and 1e300 and infinity as the top step.
TEST_F(ClapModule, ValueTextsSayTheStepInRealUnits) {
    TestHost host;
    ClapInstance p(*module, host);
    auto* params = p.ext<clap::PluginParams>(clap::kExtParams);
    const TextCase cases[] = {
        {kClapCutoff, 8, "8 \xC2\xB7 675 Hz"},      {kClapCutoff, 0, "0 \xC2\xB7 399 Hz"},
        {kClapCutoff, 15, "15 \xC2\xB7 2058 Hz"},   {kClapCutoff, 7.5, "8 \xC2\xB7 675 Hz"},  // rounded half up
        {kClapCutoff, 7.49, "7 \xC2\xB7 585 Hz"},   {kClapCutoff, -3, "0 \xC2\xB7 399 Hz"},   // limited
        {kClapCutoff, 1e300, "15 \xC2\xB7 2058 Hz"}, {kClapCutoff, kNaN, "0 \xC2\xB7 399 Hz"},
        {kClapLfoSpeed, 7, "3.12 Hz"},              {kClapLfoSpeed, 0, "0.39 Hz"},
        {kClapLfoSpeed, 15, "25.00 Hz"},            {kClapLfoSpeed, 10, "6.25 Hz"},
        {kClapLfoSpeed, kInf, "25.00 Hz"},          {kClapLfoAmt, 12, "\xC2\xB1" "102"},
        {kClapLfoAmt, 1, "\xC2\xB1" "8"},           {kClapLfoAmt, 15, "\xC2\xB1" "127"},
        {kClapLfoAmt, 0, "off"},                    {kClapLfoAmt, -kInf, "off"},
        {kClapMod, 136, "136 \xC2\xB7 675 Hz"},     {kClapMod, 0, "0 \xC2\xB7 399 Hz"},
        {kClapMod, 255, "255 \xC2\xB7 2199 Hz"},    {kClapMod, 300, "255 \xC2\xB7 2199 Hz"},
    };
    for (const TextCase& c : cases) {
        // The buffer is filled with 'x' so that a missing terminator makes EXPECT_STREQ fail
        // instead of passing by chance.
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        ASSERT_TRUE(params->value_to_text(p.plugin, c.id, c.value, buffer, sizeof buffer)) << c.text;
        EXPECT_STREQ(buffer, c.text) << c.value;
    }
    // Six bytes cannot hold the cutoff text. The call fails and must still leave an empty,
    // terminated string.
    char small[6];
    EXPECT_FALSE(params->value_to_text(p.plugin, kClapCutoff, 8, small, sizeof small));  // "8 · 675 Hz" does not fit
    EXPECT_EQ(small[0], 0);
    char buffer[64];
    // Unknown ID, null buffer and zero size are each refused.
    EXPECT_FALSE(params->value_to_text(p.plugin, 12345, 1, buffer, sizeof buffer));
    EXPECT_FALSE(params->value_to_text(p.plugin, kClapCutoff, 1, nullptr, 64));
    EXPECT_FALSE(params->value_to_text(p.plugin, kClapCutoff, 1, buffer, 0));
}

// Round trip: each step's own text, read back, gives the same step. Row 3, Modulated Cutoff, runs
// to 255; the other rows run to 15.
TEST_F(ClapModule, TextsReadBackAndNothingElse) {
    TestHost host;
    ClapInstance p(*module, host);
    auto* params = p.ext<clap::PluginParams>(clap::kExtParams);
    // Every step's own text gives the step back.
    const clap::Id ids[4] = {kClapCutoff, kClapLfoAmt, kClapLfoSpeed, kClapMod};
    for (int row = 0; row < 4; ++row) {
        const int top = row == 3 ? 255 : 15;
        for (int v = 0; v <= top; ++v) {
            char text[64];
            ASSERT_TRUE(params->value_to_text(p.plugin, ids[row], v, text, sizeof text));
            double back = -1;
            ASSERT_TRUE(params->text_to_value(p.plugin, ids[row], text, &back)) << text;
            EXPECT_EQ(back, v) << text;
        }
    }
    // One text_to_value case. A value of -1 marks a text that must be refused.
    struct Read {
        clap::Id id;
        const char* text;
        double value;  // -1: refused
    };
    // A bare number is read as a step and rounded half up ("7.4" gives 7, "7.5" gives 8), then
    // limited ("99" gives 15). So "3.12" on LFO Speed is step 3, while "3.12 Hz" is step 7. A text
    // with a unit must match a step's own text exactly ("3.13 Hz" is refused). Exponents, nan,
    // inf, doubled signs and "OFF" in capitals are refused.
    const Read reads[] = {
        {kClapCutoff, "7", 7},          {kClapCutoff, "  7 ", 7},        {kClapCutoff, "7.4", 7},
        {kClapCutoff, "7.5", 8},        {kClapCutoff, "-3", 0},          {kClapCutoff, "99", 15},
        {kClapCutoff, "+2", 2},         {kClapCutoff, ".5", 1},          {kClapLfoAmt, " \xC2\xB1" "102\t", 12},
        {kClapLfoAmt, "off", 0},        {kClapLfoSpeed, "3.12 Hz", 7},   {kClapLfoSpeed, "3.12", 3},
        {kClapMod, "200", 200},         {kClapCutoff, "", -1},           {kClapCutoff, "   ", -1},
        {kClapCutoff, "abc", -1},       {kClapCutoff, "7x", -1},         {kClapCutoff, "nan", -1},
        {kClapCutoff, "inf", -1},       {kClapCutoff, "1e3", -1},        {kClapCutoff, "675 Hz", -1},
        {kClapCutoff, "8 \xC2\xB7 676 Hz", -1}, {kClapLfoAmt, "\xC2\xB1" "101", -1}, {kClapLfoSpeed, "3.13 Hz", -1},
        {kClapCutoff, "7.", 7},         {kClapCutoff, ".", -1},          {kClapCutoff, "--1", -1},
        {kClapCutoff, "1.2.3", -1},     {kClapLfoAmt, "OFF", -1},
    };
    // v starts at -1, so a refused call that writes to its output anyway is caught.
    for (const Read& r : reads) {
        double v = -1;
        const bool ok = params->text_to_value(p.plugin, r.id, r.text, &v);
        EXPECT_EQ(ok, r.value >= 0) << "'" << r.text << "'";
        if (ok) {
            EXPECT_EQ(v, r.value) << "'" << r.text << "'";
        } else {
            EXPECT_EQ(v, -1) << "'" << r.text << "' changed the output";
        }
    }
    // A null text, an unknown ID and a null output are each refused.
    double v = 0;
    EXPECT_FALSE(params->text_to_value(p.plugin, kClapCutoff, nullptr, &v));
    EXPECT_FALSE(params->text_to_value(p.plugin, 12345, "7", &v));
    EXPECT_FALSE(params->text_to_value(p.plugin, kClapCutoff, "7", nullptr));
}

// ---------------------------------------------------------------------------
// Activation and processing

TEST_F(ClapModule, ActivatesAtUsualRatesAndRefusesImpossibleOnes) {
    // At each usual rate the instance activates with blocks of 32 to 4096 frames and turns a test
    // signal into output that is not silent.
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        TestHost host;
        ClapInstance p(*module, host);
        ASSERT_TRUE(p.activate(rate, 32, 4096)) << rate;
        const std::vector<float> signal = test_signal(4096, 3);
        std::copy(signal.begin(), signal.end(), p.in.begin());
        EXPECT_EQ(p.run(4096), clap::kProcessContinue);
        double energy = 0;
        for (uint32_t i = 0; i < 4096; ++i) energy += p.out[i] * p.out[i];
        EXPECT_GT(energy, 0.0);
        auto* tail = p.ext<clap::PluginTail>(clap::kExtTail);
        // The tail is two seconds of samples, rounded up: at 44100 Hz, ceil(88200.0) = 88200.
        EXPECT_EQ(tail->get(p.plugin), static_cast<uint32_t>(std::ceil(2.0 * rate)));
        // The streamed message is only evaluated when the expectation fails, and the log then has
        // a first line to show.
        EXPECT_TRUE(host.log.empty()) << host.log[0].text;
    }
    // Zero, negative, NaN, infinite, absurdly high and denormal rates are each refused with an
    // error logged. The same instance must still activate at 48000 afterwards.
    for (double rate : {0.0, -48000.0, kNaN, kInf, 1e9, 1e300, 1e-320}) {
        TestHost host;
        ClapInstance p(*module, host);
        EXPECT_FALSE(p.plugin->activate(p.plugin, rate, 1, 512)) << rate;
        EXPECT_TRUE(host.logged(clap::kLogError)) << rate;
        // Still usable at a good rate.
        EXPECT_TRUE(p.activate(48000));
    }
}

// Calls out of order get an error result or a logged host-misbehaving line, and leave the instance
// usable.
TEST_F(ClapModule, CallsInTheWrongStateGetAClearResult) {
    TestHost host;
    ClapInstance p(*module, host);
    // process before activate: an error, and silence where output exists.
    std::fill(p.out.begin(), p.out.begin() + 64, 1.0f);
    EXPECT_EQ(p.run(64), clap::kProcessError);
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(p.out[i], 0.0f);
    // start_processing is refused while the instance is not active.
    EXPECT_FALSE(p.plugin->start_processing(p.plugin));
    p.plugin->deactivate(p.plugin);  // not active: logged, nothing else
    EXPECT_TRUE(host.logged(clap::kLogHostMisbehaving));
    host.log.clear();
    ASSERT_TRUE(p.activate(48000));
    EXPECT_FALSE(p.plugin->activate(p.plugin, 96000, 1, 64));  // activate twice: the first stays
    EXPECT_TRUE(host.logged(clap::kLogHostMisbehaving));
    // A tail of 96000 samples is two seconds at 48000 Hz, so the refused second activation at
    // 96000 Hz left the first rate in place.
    EXPECT_EQ(p.ext<clap::PluginTail>(clap::kExtTail)->get(p.plugin), 96000u);
    EXPECT_EQ(p.run(64), clap::kProcessContinue);
    // Deactivated while processing, as Qtractor does: stopped first, logged.
    host.log.clear();
    p.plugin->deactivate(p.plugin);
    // The instance is already deactivated, so the destructor must not stop and deactivate it a
    // second time.
    p.active = false;
    EXPECT_TRUE(host.logged(clap::kLogHostMisbehaving));
    // Processing after deactivate is refused until the next activate.
    EXPECT_EQ(p.run(64), clap::kProcessError);
    // And it comes back.
    ASSERT_TRUE(p.activate(44100));
    EXPECT_EQ(p.run(64), clap::kProcessContinue);
    // reset while processing keeps the instance processing.
    p.plugin->reset(p.plugin);
    EXPECT_EQ(p.run(64), clap::kProcessContinue);
}

// The same input and the same changes at block starts give the LV2 module's
// output bit for bit, and the same Modulated Cutoff, at every usual rate,
// in place or not.
TEST_F(ClapModule, SoundsExactlyLikeTheLv2Module) {
    // Both modules get the same input and the same control changes at block starts, and must agree
    // bit for bit in the output and exactly in the Modulated Cutoff.
    LoadedModule lv2(g_lv2_path);
    ASSERT_NE(lv2.descriptor(), nullptr);
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (bool in_place : {false, true}) {
            HostFeatures features;
            Lv2Plugin l(lv2.descriptor(), rate, features.list);
            // The LV2 controls start at 9, 12 and 5. The CLAP instance gets the same three values
            // as events at time 0 of its first block.
            l.set_controls(9, 12, 5);
            lv2.descriptor()->activate(l.handle);
            TestHost host;
            ClapInstance c(*module, host);
            c.in_place = in_place;
            ASSERT_TRUE(c.activate(rate));
            c.in_events.value(kClapCutoff, 0, 9);
            c.in_events.value(kClapLfoAmt, 0, 12);
            c.in_events.value(kClapLfoSpeed, 0, 5);
            // Two seconds of signal at each rate.
            const uint32_t total = static_cast<uint32_t>(rate) * 2;
            const std::vector<float> signal = test_signal(total, 99);
            Lcg rng(5);
            uint32_t mismatched_mod = 0;
            for (uint32_t pos = 0; pos < total;) {
                // A fixed seed gives the same block sizes on every run. One block in five has one
                // sample; the rest have 1 to 2000 samples, cut short at the end.
                uint32_t n = rng.below(5) == 0 ? 1 : 1 + rng.below(2000);
                if (n > total - pos) n = total - pos;
                // About one block in twelve changes one random control to a random step, in both
                // instances and at the block's first sample.
                if (rng.below(12) == 0) {
                    const uint32_t row = rng.below(3);
                    const float v = static_cast<float>(rng.below(16));
                    l.controls[row] = v;
                    c.in_events.value(kInputIds[row], 0, v);
                }
                std::copy(signal.begin() + pos, signal.begin() + pos + n, l.in.begin());
                std::copy(signal.begin() + pos, signal.begin() + pos + n, c.in.begin());
                l.run(n);
                ASSERT_NE(c.run(n), clap::kProcessError);
                // Compared with memcmp, so even a difference in the last bit or the sign of a zero
                // fails. c.output() follows in_place.
                ASSERT_EQ(std::memcmp(l.out.data(), c.output(), n * sizeof(float)), 0)
                    << "rate " << rate << " in place " << in_place << " block at " << pos;
                // Mismatches of the Modulated Cutoff are counted rather than asserted, so the
                // whole run still compares the audio.
                if (c.value(kClapMod) != l.cutoff_mod) ++mismatched_mod;
                pos += n;
            }
            EXPECT_EQ(mismatched_mod, 0u);
        }
    }
}

// A change at offset N sounds exactly like two process calls cut at N with
// the change between them.
TEST_F(ClapModule, EventsTakeEffectAtTheirOwnSample) {
    // One change: the offset within block 1, the parameter and the value.
    struct Case {
        uint32_t at;
        clap::Id id;
        double value;
    };
    // The offsets cover the first sample, the second, either side of sample 480, and the last
    // sample. They also cover 2048, the block's length, where b's second call has zero frames and
    // the change sounds only from block 2 on.
    const Case cases[] = {{0, kClapCutoff, 3},    {1, kClapCutoff, 3},    {100, kClapLfoAmt, 15},
                          {479, kClapLfoSpeed, 15}, {480, kClapCutoff, 12}, {481, kClapCutoff, 12},
                          {2047, kClapLfoAmt, 12}, {2048, kClapLfoAmt, 12}};
    const uint32_t n = 2048;
    const std::vector<float> signal = test_signal(n * 3, 17);
    for (const Case& c : cases) {
        TestHost ha, hb;
        ClapInstance a(*module, ha), b(*module, hb);
        ASSERT_TRUE(a.activate(48000) && b.activate(48000));
        for (ClapInstance* x : {&a, &b}) {
            // Both instances start from the same non-default cutoff and LFO amount, so the changes
            // are audible.
            x->in_events.value(kClapCutoff, 0, 8);
            x->in_events.value(kClapLfoAmt, 0, 6);
        }
        std::vector<float> out_a, out_b;
        for (uint32_t block = 0; block < 3; ++block) {
            const float* src = signal.data() + block * n;
            std::copy(src, src + n, a.in.begin());
            // Instance a gets the change inside block 1; every other block has no events.
            if (block == 1) a.in_events.value(c.id, c.at, c.value);
            a.run(n);
            out_a.insert(out_a.end(), a.out.begin(), a.out.begin() + n);
            if (block == 1) {
                // Instance b plays block 1 as two calls split at the offset, with the change at
                // time 0 of the second call.
                std::copy(src, src + c.at, b.in.begin());
                b.run(c.at);
                out_b.insert(out_b.end(), b.out.begin(), b.out.begin() + c.at);
                std::copy(src + c.at, src + n, b.in.begin());
                b.in_events.value(c.id, 0, c.value);
                b.run(n - c.at);
                out_b.insert(out_b.end(), b.out.begin(), b.out.begin() + (n - c.at));
            } else {
                std::copy(src, src + n, b.in.begin());
                b.run(n);
                out_b.insert(out_b.end(), b.out.begin(), b.out.begin() + n);
            }
        }
        // A result of -1 from first_difference means no sample differs.
        EXPECT_EQ(first_difference(out_a, out_b), -1) << "change at " << c.at;
        // The change did something (it is not lost).
        TestHost hc;
        // A third instance that never gets the change shows that a's output differs, so the change
        // was not dropped.
        ClapInstance unchanged(*module, hc);
        ASSERT_TRUE(unchanged.activate(48000));
        unchanged.in_events.value(kClapCutoff, 0, 8);
        unchanged.in_events.value(kClapLfoAmt, 0, 6);
        std::vector<float> out_c;
        for (uint32_t block = 0; block < 3; ++block) {
            std::copy(signal.data() + block * n, signal.data() + (block + 1) * n, unchanged.in.begin());
            unchanged.run(n);
            out_c.insert(out_c.end(), unchanged.out.begin(), unchanged.out.begin() + n);
        }
        EXPECT_NE(first_difference(out_a, out_c), -1) << "change at " << c.at << " had no effect";
    }
}

// Events out of order take effect where the block has got to; times past
// the block, at its end. Neither breaks anything.
TEST_F(ClapModule, EventsOutOfOrderOrPastTheBlockAreTamed) {
    // Two instances get the same block. Instance b's events are in order and within the block.
    const std::vector<float> signal = test_signal(1024, 8);
    TestHost ha, hb;
    ClapInstance a(*module, ha), b(*module, hb);
    ASSERT_TRUE(a.activate(48000) && b.activate(48000));
    std::copy(signal.begin(), signal.end(), a.in.begin());
    std::copy(signal.begin(), signal.end(), b.in.begin());
    a.in_events.value(kClapCutoff, 600, 4);
    a.in_events.value(kClapLfoAmt, 200, 10);  // earlier than the one before: applies at 600
    a.in_events.value(kClapLfoSpeed, 5000, 1);  // past the block: at its end
    a.run(1024);
    b.in_events.value(kClapCutoff, 600, 4);
    b.in_events.value(kClapLfoAmt, 600, 10);
    b.run(1024);
    // Instance a's out-of-order event lands at 600, as b's does. a's LFO Speed event at the
    // block's end changes the stored value but no sample of this block.
    EXPECT_EQ(std::memcmp(a.out.data(), b.out.data(), 1024 * sizeof(float)), 0);
    // LFO Speed: a took the late event's 1, and b kept its default 7.
    EXPECT_EQ(a.value(kClapLfoSpeed), 1.0);
    EXPECT_EQ(b.value(kClapLfoSpeed), 7.0);
}

// The Modulated Cutoff goes out as a value event at the sample of the tick
// that changed it, in time order: the same samples at which a host running
// one sample per call sees it change.
TEST_F(ClapModule, ModulatedCutoffIsReportedAtItsTick) {
    // Runs one second in blocks of 1000 samples, which is not a multiple of the tick spacing, so
    // ticks fall at varied offsets inside blocks.
    const uint32_t total = 48000;
    const std::vector<float> signal = test_signal(total, 4);
    TestHost ha, hb;
    ClapInstance blocks(*module, ha), single(*module, hb);
    ASSERT_TRUE(blocks.activate(48000) && single.activate(48000));
    for (ClapInstance* x : {&blocks, &single}) {
        x->in_events.value(kClapLfoAmt, 0, 15);
        x->in_events.value(kClapLfoSpeed, 0, 11);
    }
    std::vector<std::pair<uint32_t, double>> from_blocks, from_single;
    for (uint32_t pos = 0; pos < total; pos += 1000) {
        std::copy(signal.begin() + pos, signal.begin() + pos + 1000, blocks.in.begin());
        blocks.run(1000);
        uint32_t last_time = 0;
        for (const OutEvents::Event& e : blocks.out_events.events) {
            // Within a block, times must not go down and must stay below the block's length. Only
            // Modulated Cutoff value events appear.
            ASSERT_GE(e.time, last_time) << "output events out of order";
            last_time = e.time;
            ASSERT_LT(e.time, 1000u);
            ASSERT_EQ(e.type, clap::kEventParamValue);
            ASSERT_EQ(e.id, kClapMod);
            from_blocks.emplace_back(pos + e.time, e.value);
        }
    }
    // The same input one sample per call. Any report in a call belongs to that call's single
    // sample, pos.
    for (uint32_t pos = 0; pos < total; ++pos) {
        single.in[0] = signal[pos];
        single.run(1);
        for (const OutEvents::Event& e : single.out_events.values(kClapMod)) from_single.emplace_back(pos, e.value);
    }
    // With LFO Amount 15 and LFO Speed 11, one second must produce more than 50 changes, so the
    // equality is not met by chance.
    ASSERT_GT(from_blocks.size(), 50u);
    EXPECT_EQ(from_blocks, from_single);
    // Every report is a change, at a tick (every 480 samples from 0).
    for (size_t i = 0; i < from_blocks.size(); ++i) {
        EXPECT_EQ(from_blocks[i].first % 480, 0u);
        if (i > 0) {
            EXPECT_NE(from_blocks[i].second, from_blocks[i - 1].second);
        }
    }
}

// flush applies values without audio, first inactive and then active but not processing.
TEST_F(ClapModule, FlushAppliesChangesWithoutAudio) {
    TestHost host;
    ClapInstance p(*module, host);
    auto* params = p.ext<clap::PluginParams>(clap::kExtParams);
    // Inactive: on the main thread.
    p.in_events.value(kClapCutoff, 0, 4);
    // 7.6 is rounded to step 8, as every other input is.
    p.in_events.value(kClapLfoAmt, 0, 7.6);
    params->flush(p.plugin, &p.in_events.list, &p.out_events.list);
    EXPECT_EQ(p.value(kClapCutoff), 4.0);
    EXPECT_EQ(p.value(kClapLfoAmt), 8.0);
    // The Modulated Cutoff it would start from (4 * 16 + 8), reported.
    ASSERT_EQ(p.out_events.values(kClapMod).size(), 1u);
    EXPECT_EQ(p.out_events.values(kClapMod)[0].value, 72.0);
    EXPECT_EQ(p.value(kClapMod), 72.0);
    // The values are the instance's: saved and heard.
    EXPECT_EQ(values_in(p.save()), (Triple{4, 8, 7}));
    // Active, not processing: on the audio thread.
    ASSERT_TRUE(p.plugin->activate(p.plugin, 48000, 1, 512));
    p.active = true;
    // Events from the first flush are cleared, so the next checks see only this flush's output.
    p.out_events.events.clear();
    p.in_events.clear();
    p.in_events.value(kClapCutoff, 0, 10);
    params->flush(p.plugin, &p.in_events.list, &p.out_events.list);
    EXPECT_EQ(p.value(kClapCutoff), 10.0);
    // Null lists are no lists.
    params->flush(p.plugin, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// State

TEST_F(ClapModule, SavesTheSameDocumentAsTheOtherFormats) {
    // Values set by events and applied by a short block, then saved.
    TestHost host;
    ClapInstance p(*module, host);
    ASSERT_TRUE(p.activate(44100));
    p.in_events.value(kClapCutoff, 0, 5);
    p.in_events.value(kClapLfoAmt, 0, 6);
    p.in_events.value(kClapLfoSpeed, 0, 13);
    p.run(8);
    const std::vector<unsigned char> saved = p.save();
    // The saved stream always has the size the archive header gives for this plug-in's own states.
    ASSERT_EQ(saved.size(), 5632u);
    EXPECT_EQ(values_in(saved), (Triple{5, 6, 13}));
    EXPECT_EQ(info_text(saved, "format"), "clap");
    EXPECT_EQ(info_text(saved, "id"), "brume-vexo");
    // The LV2 module's document for the same values differs only in "format".
    std::vector<unsigned char> lv2 = state_stream("lv2", 5, 6, 13, 44100);
    ASSERT_EQ(lv2.size(), saved.size());
    // These info keys must match across formats; only "format" may differ.
    for (const char* key : {"platform", "sample_rate", "version_major", "version_build"})
        EXPECT_EQ(info_text(saved, key), info_text(lv2, key)) << key;

    // A host that takes a few bytes per write.
    OutStream slow;
    // Seven bytes per write forces at least 5632 / 7 = 804 calls, and the save must loop until
    // every byte is written.
    slow.chunk = 7;
    auto* st = p.ext<clap::PluginState>(clap::kExtState);
    ASSERT_TRUE(st->save(p.plugin, &slow.stream));
    EXPECT_EQ(slow.bytes, saved);
    EXPECT_GE(slow.calls, 5632 / 7);
    // Writes of 64 bytes: the first two succeed (0 and then 64 bytes held, both under 100), and
    // the third sees 128 held and fails. The save must report the failure.
    OutStream failing;
    failing.chunk = 64;
    failing.fail_after = 100;
    EXPECT_FALSE(st->save(p.plugin, &failing.stream));
    // A stream with no write function and a null stream are both refused.
    clap::OStream none{nullptr, nullptr};
    EXPECT_FALSE(st->save(p.plugin, &none));
    EXPECT_FALSE(st->save(p.plugin, nullptr));
}

// Each format's stream is loaded whole and in pieces of 1, 3 and 512 bytes. The load must collect
// every piece before decoding.
TEST_F(ClapModule, LoadsStatesOfEveryFormatAPieceAtATime) {
    for (const char* format : {"clap", "vst3", "lv2"}) {
        for (uint64_t chunk : {0ull, 1ull, 3ull, 512ull}) {
            TestHost host;
            ClapInstance p(*module, host);
            ASSERT_TRUE(p.activate(48000));
            ASSERT_TRUE(p.load(state_stream(format, 2, 11, 4), chunk)) << format << " " << chunk;
            // Seen at once by the main thread, applied by the next block.
            EXPECT_EQ(p.value(kClapCutoff), 2.0);
            EXPECT_EQ(p.value(kClapLfoAmt), 11.0);
            EXPECT_EQ(p.value(kClapLfoSpeed), 4.0);
            // After a load the host is asked to rescan values, and that is the last rescan asked.
            ASSERT_FALSE(host.rescans.empty());
            EXPECT_EQ(host.rescans.back(), clap::kParamRescanValues);
            // One block takes up the loaded values, so the following save reports them.
            p.run(16);
            EXPECT_EQ(values_in(p.save()), (Triple{2, 11, 4}));
        }
    }
    // Values outside the steps are limited and rounded as every input is.
    TestHost host;
    ClapInstance p(*module, host);
    // Loaded on an inactive instance: 7.5 rounds to 8, -4 limits to 0 and 99 limits to 15.
    ASSERT_TRUE(p.load(state_stream("vst3", 7.5f, -4, 99)));
    EXPECT_EQ(values_in(p.save()), (Triple{8, 0, 15}));
}

// A host that goes on sending its automation after a state load: the block
// that takes up the loaded values gets the host's value again, which then
// plays, and get_value says so (the loaded value it showed meanwhile does
// not stay), whether process or flush takes them up.
TEST_F(ClapModule, ValuesFollowTheHostAfterALoad) {
    // The same sequence twice: the block after the load is taken up once by process and once by
    // flush.
    for (bool by_flush : {false, true}) {
        SCOPED_TRACE(by_flush ? "flush" : "process");
        TestHost host;
        ClapInstance p(*module, host);
        ASSERT_TRUE(p.activate(48000));
        auto* params = p.ext<clap::PluginParams>(clap::kExtParams);
        // LFO Speed 12 is applied first, so the host's later event repeats a value the instance
        // already had.
        p.in_events.value(kClapLfoSpeed, 0, 12);
        p.run(64);
        ASSERT_TRUE(p.load(state_stream("clap", 3, 4, 2)));
        EXPECT_EQ(p.value(kClapLfoSpeed), 2.0);  // the loaded values, at once
        // The host sends 12 again after the load. It must win over the loaded 2, while the loaded
        // cutoff and amount stay.
        p.in_events.value(kClapLfoSpeed, 0, 12);
        if (by_flush) {
            params->flush(p.plugin, &p.in_events.list, &p.out_events.list);
            p.in_events.clear();
        } else {
            p.run(64);
        }
        EXPECT_EQ(values_in(p.save()), (Triple{3, 4, 12}));
        EXPECT_EQ(p.value(kClapCutoff), 3.0);
        EXPECT_EQ(p.value(kClapLfoAmt), 4.0);
        EXPECT_EQ(p.value(kClapLfoSpeed), 12.0);
    }
}

// A state loaded and not yet taken up by a block, then a call that also
// updates what get_value says: get_value goes on saying the loaded values
// (the instance's older values do not come back), and the next block plays
// them.
TEST_F(ClapModule, LoadedValuesOutliveActivateDeactivateAndReset) {
    // The call made between the load and the first block, and whether the instance is active at
    // the load.
    struct Case {
        const char* name;
        bool active_at_load;
        void (*call)(ClapInstance&);
    };
    const Case cases[] = {
        {"activate", false, [](ClapInstance& p) { ASSERT_TRUE(p.activate(48000)); }},
        {"deactivate", true,
         [](ClapInstance& p) {
             p.plugin->stop_processing(p.plugin);
             p.plugin->deactivate(p.plugin);
             p.active = false;
         }},
        {"reset", true, [](ClapInstance& p) { p.plugin->reset(p.plugin); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        ClapInstance p(*module, host);
        auto* params = p.ext<clap::PluginParams>(clap::kExtParams);
        // LFO Speed 12 is set before the load, so a fall-back to the older values would show as 12
        // instead of the loaded 2.
        p.in_events.value(kClapLfoSpeed, 0, 12);
        params->flush(p.plugin, &p.in_events.list, &p.out_events.list);
        p.in_events.clear();
        if (c.active_at_load) {
            ASSERT_TRUE(p.activate(48000));
        }
        ASSERT_TRUE(p.load(state_stream("clap", 3, 4, 2)));
        // The call runs after the load and before any block has taken up the loaded values.
        c.call(p);
        EXPECT_EQ(p.value(kClapCutoff), 3.0);
        EXPECT_EQ(p.value(kClapLfoAmt), 4.0);
        EXPECT_EQ(p.value(kClapLfoSpeed), 2.0);
        // The deactivate case leaves the instance inactive; it is activated again so the next
        // block can run.
        if (!p.active) {
            ASSERT_TRUE(p.activate(48000));
        }
        p.run(64);
        EXPECT_EQ(values_in(p.save()), (Triple{3, 4, 2}));
        EXPECT_EQ(p.value(kClapLfoSpeed), 2.0);
    }
}

// Each stream here must be refused and must leave the instance's saved state and values as they
// were.
TEST_F(ClapModule, RefusedStatesChangeNothing) {
    const std::vector<unsigned char> good = state_stream("clap", 3, 3, 3);
    std::vector<unsigned char> wrong_id = good;
    // The first byte of each occurrence of the identifier is changed, leaving a stream of the same
    // size whose only fault is the identifier.
    for (size_t i = 0; i + 10 <= wrong_id.size(); ++i)
        if (std::memcmp(&wrong_id[i], "brume-vexo", 10) == 0) wrong_id[i] = 'x';
    // A document in every way right but for a value no parameter can have.
    const std::vector<unsigned char> nan_value = state_stream("clap", 3, std::nanf(""), 3);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        uint64_t endless = 0;
        int64_t fail_after = -1;
    };
    // "over 1 MiB" is a good stream followed by 1 MiB of zeros, which exceeds kMaxStateBytes.
    // "endless" is 2^40 zero bytes. "read error" fails once 4096 bytes have been read.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"truncated", std::vector<unsigned char>(good.begin(), good.begin() + 2000)},
        {"another plug-in", wrong_id},
        {"NaN value", nan_value},
        {"garbage", std::vector<unsigned char>(5632, 0x5A)},
        {"over 1 MiB", good, (1u << 20)},
        {"endless", {}, 1ull << 40},
        {"read error", good, 0, 4096},
    };
    for (const Case& c : cases) {
        TestHost host;
        ClapInstance p(*module, host);
        ASSERT_TRUE(p.activate(48000));
        p.in_events.value(kClapCutoff, 0, 9);
        p.run(4);
        const std::vector<unsigned char> before = p.save();
        // Reads come in pieces of 4096 bytes, so the bound is checked across many calls.
        InStream s(c.bytes);
        s.endless = c.endless;
        s.fail_after = c.fail_after;
        s.chunk = 4096;
        auto* st = p.ext<clap::PluginState>(clap::kExtState);
        EXPECT_FALSE(st->load(p.plugin, &s.stream)) << c.name;
        // A stream that never ends is read up to the bound and no further.
        EXPECT_LE(s.pos, (1u << 20) + 8192u) << c.name;
        p.run(4);
        // A block is run first, so a partly applied load would show in the save or in get_value.
        EXPECT_EQ(p.save(), before) << c.name;
        EXPECT_EQ(p.value(kClapCutoff), 9.0) << c.name;
    }
    TestHost host;
    ClapInstance p(*module, host);
    auto* st = p.ext<clap::PluginState>(clap::kExtState);
    // A null stream and a stream with no read function are both refused.
    EXPECT_FALSE(st->load(p.plugin, nullptr));
    clap::IStream none{nullptr, nullptr};
    EXPECT_FALSE(st->load(p.plugin, &none));
}

// CLAP -> VST3 -> LV2 -> CLAP: the values survive every step.
TEST_F(ClapModule, StatesCrossClapVst3Lv2Clap) {
    // The first instance saves values 6, 14 and 2. These must come back unchanged after VST3 and
    // LV2 have each loaded and saved them.
    TestHost host;
    ClapInstance first(*module, host);
    ASSERT_TRUE(first.activate(48000));
    first.in_events.value(kClapCutoff, 0, 6);
    first.in_events.value(kClapLfoAmt, 0, 14);
    first.in_events.value(kClapLfoSpeed, 0, 2);
    first.run(32);
    const std::vector<unsigned char> from_clap = first.save();

    LoadedVst3 vst3(g_vst3_path);
    ASSERT_NE(vst3.factory, nullptr);
    std::vector<unsigned char> from_vst3;
    {
        Proc v(vst3, vst3.class_id(0));
        ASSERT_EQ(v.load(from_clap), vst3::kResultOk);
        v.run(1);
        from_vst3 = v.state();
    }
    EXPECT_EQ(info_text(from_vst3, "format"), "vst3");

    LoadedModule lv2(g_lv2_path);
    ASSERT_NE(lv2.descriptor(), nullptr);
    HostFeatures features;
    Lv2Plugin l(lv2.descriptor(), 48000, features.list);
    // LV2 ports 2 to 4 are given null before activate.
    for (uint32_t port = 2; port <= 4; ++port) lv2.descriptor()->connect_port(l.handle, port, nullptr);
    lv2.descriptor()->activate(l.handle);
    PropertyStore in;
    // The state stream goes in as a Chunk under the plug-in's state_data key, as the LV2 module
    // reads it in restore.
    in.props.push_back({features.map.map(features.map.handle, "https://brume-audio.org/plugins/vexo#state_data"),
                        features.map.map(features.map.handle, LV2_ATOM__Chunk), 3, from_vst3});
    const LV2_State_Interface* iface = state_interface(lv2.descriptor());
    ASSERT_EQ(iface->restore(l.handle, PropertyStore::retrieve, &in, 0, features.list), LV2_STATE_SUCCESS);
    l.run(1);
    PropertyStore out;
    ASSERT_EQ(iface->save(l.handle, PropertyStore::store, &out, 0, features.list), LV2_STATE_SUCCESS);
    // The first stored property is taken as the LV2 module's saved stream.
    const std::vector<unsigned char>& from_lv2 = out.props.at(0).value;
    EXPECT_EQ(info_text(from_lv2, "format"), "lv2");

    TestHost host2;
    ClapInstance last(*module, host2);
    // The last instance runs at a different rate and reads the stream five bytes at a time.
    ASSERT_TRUE(last.activate(96000));
    ASSERT_TRUE(last.load(from_lv2, 5));
    last.run(1);
    EXPECT_EQ(values_in(last.save()), (Triple{6, 14, 2}));
    EXPECT_EQ(values_in(from_clap), (Triple{6, 14, 2}));
    EXPECT_EQ(values_in(from_vst3), (Triple{6, 14, 2}));
    EXPECT_EQ(values_in(from_lv2), (Triple{6, 14, 2}));
}

// ---------------------------------------------------------------------------
// Tail and sleep

// After loud input stops, the output stays below -120 dBFS from the
// reported tail on, whatever the setting and the rate.
TEST_F(ClapModule, TailCoversTheWorstCase) {
    // For each rate, every combination of cutoff, LFO amount and input kind is tried. worst holds
    // the longest ring-out measured at that rate.
    for (double rate : {8000.0, 44100.0, 96000.0}) {
        uint32_t worst = 0;
        uint32_t reported = 0;
        for (int cutoff : {0, 7, 15}) {
            for (int amount : {0, 15}) {
                for (int kind = 0; kind < 2; ++kind) {
                    TestHost host;
                    // The maximum block is 65536 samples, though each run below uses at most 4096.
                    ClapInstance p(*module, host, 1u << 16);
                    ASSERT_TRUE(p.activate(rate));
                    reported = p.ext<clap::PluginTail>(clap::kExtTail)->get(p.plugin);
                    p.in_events.value(kClapCutoff, 0, cutoff);
                    p.in_events.value(kClapLfoAmt, 0, amount);
                    p.in_events.value(kClapLfoSpeed, 0, 15);
                    // One second of loud input, then the reported tail plus one more second of
                    // silence.
                    const uint32_t loud = static_cast<uint32_t>(rate);
                    const uint32_t quiet = reported + static_cast<uint32_t>(rate);
                    Lcg rng(static_cast<uint32_t>(cutoff * 31 + amount + kind));
                    uint32_t last_loud_output = 0;
                    for (uint32_t pos = 0; pos < loud + quiet; pos += 4096) {
                        const uint32_t n = std::min<uint32_t>(4096, loud + quiet - pos);
                        for (uint32_t i = 0; i < n; ++i) {
                            const uint32_t at = pos + i;
                            // Input kind 0 is seeded noise scaled by 8. Kind 1 is a full-scale
                            // square wave with a period of 200 samples.
                            p.in[i] = at >= loud ? 0.0f
                                      : kind == 0 ? rng.noise() * 8.0f
                                                  : ((at % 200) < 100 ? 1.0f : -1.0f);
                        }
                        p.run(n);
                        for (uint32_t i = 0; i < n; ++i) {
                            ASSERT_TRUE(std::isfinite(p.out[i]));
                            // 1e-6 is -120 dBFS. last_loud_output is the count of silent-input
                            // samples up to and including the last output sample at or above that
                            // level.
                            if (pos + i >= loud && std::fabs(p.out[i]) >= 1e-6f) last_loud_output = pos + i + 1 - loud;
                        }
                    }
                    // The largest ring-out over every setting must still fit within the reported
                    // tail.
                    worst = std::max(worst, last_loud_output);
                }
            }
        }
        std::printf("rate %g: tail measured %u samples (%.3f s), reported %u\n", rate, worst, worst / rate, reported);
        EXPECT_GT(worst, 0u);
        EXPECT_LE(worst, reported) << rate;
    }
}

// Silent input for longer than the tail: process says the instance is
// quiet. When input comes back after the host let it sleep, it sounds as an
// instance that ran on silence all along: its filter rested (what that
// instance still holds is below -120 dBFS), its LFO went on.
TEST_F(ClapModule, SleepsWhenQuietAndWakesAsIfItHadRun) {
    // Two instances get the same input. One is allowed to sleep, and the other is run through the
    // pause.
    const double rate = 48000;
    const std::vector<float> music = test_signal(24000, 21);
    TestHost ha, hb;
    ClapInstance sleeper(*module, ha), awake(*module, hb);
    ASSERT_TRUE(sleeper.activate(rate) && awake.activate(rate));
    for (ClapInstance* x : {&sleeper, &awake}) {
        x->in_events.value(kClapLfoAmt, 0, 15);
        x->in_events.value(kClapLfoSpeed, 0, 4);
    }
    // The tail bounds how long the sleeper may take to report it is quiet.
    const uint32_t tail = sleeper.ext<clap::PluginTail>(clap::kExtTail)->get(sleeper.plugin);
    const uint32_t block = 512;
    // Music, then silence until the sleeper says it is quiet.
    for (uint32_t pos = 0; pos < 24000; pos += 480) {
        for (ClapInstance* x : {&sleeper, &awake}) {
            std::copy(music.begin() + pos, music.begin() + pos + 480, x->in.begin());
            ASSERT_EQ(x->run(480), clap::kProcessContinue);
        }
    }
    uint32_t silent = 0;
    int32_t status = clap::kProcessContinue;
    while (status != clap::kProcessSleep) {
        std::fill(sleeper.in.begin(), sleeper.in.begin() + block, 0.0f);
        std::fill(awake.in.begin(), awake.in.begin() + block, 0.0f);
        status = sleeper.run(block);
        awake.run(block);
        silent += block;
        // Sleep must come after more than the tail and no later than two blocks past it.
        ASSERT_LE(silent, tail + 2 * block) << "never said it was quiet";
        if (status != clap::kProcessSleep) {
            ASSERT_EQ(status, clap::kProcessContinue);
        }
    }
    EXPECT_GT(silent, tail);
    // The host stops calling the sleeper for 7.3 s; the other instance runs.
    const uint32_t pause = 684 * block;
    for (uint32_t done = 0; done < pause; done += block) {
        std::fill(awake.in.begin(), awake.in.begin() + block, 0.0f);
        awake.run(block);
    }
    // The sleeper's frame counter jumps by the pause, as the host's clock did, so on waking it can
    // move its LFO on by that many samples.
    sleeper.steady_time += pause;
    // Input comes back: what the instance that never slept plays, but for
    // what it still held from before (below -120 dBFS), and the same LFO.
    float largest = 0.0f;
    for (uint32_t at = 0; at < 24000; at += 480) {
        for (ClapInstance* x : {&sleeper, &awake}) {
            std::copy(music.begin() + at, music.begin() + at + 480, x->in.begin());
            ASSERT_EQ(x->run(480), clap::kProcessContinue);
        }
        for (uint32_t i = 0; i < 480; ++i) {
            ASSERT_TRUE(std::isfinite(sleeper.out[i]));
            largest = std::max(largest, std::fabs(sleeper.out[i] - awake.out[i]));
        }
        // After waking, the Modulated Cutoff matches the instance that never slept, block by
        // block.
        ASSERT_EQ(sleeper.value(kClapMod), awake.value(kClapMod)) << "at " << at;
    }
    EXPECT_LE(largest, 1e-6f);
}

// A host that does not count frames (steady_time -1), or whose counter sits
// at the top of its range (the next one would not fit in 64 bits, so it is
// no counter either): after the pause the LFO goes on from where it stopped
// and the filter starts at rest, as an instance that had stopped at the
// same point and never slept.
TEST_F(ClapModule, WakesCleanlyWithoutAUsableFrameCounter) {
    // A counter of -1 on every call, or a counter held at a value where the next block's frames
    // would pass INT64_MAX. Each run passes the case's counter explicitly, so it does not advance.
    struct Case {
        const char* name;
        int64_t before, after;  // the sleeper's counter before and after the pause
    };
    const Case cases[] = {
        {"no counter", -1, -1},
        {"top of range", std::numeric_limits<int64_t>::max() - 4095, std::numeric_limits<int64_t>::max() - 10},
    };
    // Test signal used for both cases.
    const std::vector<float> music = test_signal(44100, 5, 4.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost ha, hb;
        ClapInstance sleeper(*module, ha), twin(*module, hb);
        for (ClapInstance* x : {&sleeper, &twin}) {
            ASSERT_TRUE(x->activate(44100));
            x->in_events.value(kClapLfoAmt, 0, 15);
            std::copy(music.begin(), music.begin() + 4096, x->in.begin());
            // The twin always gets -1 as its counter, so it never measures time either.
            x->run(4096, x == &sleeper ? c.before : -1);
        }
        int32_t status = 0;
        // status is overwritten by each instance in turn. The loop ends when the twin, run last,
        // reports sleep, and the assertion checks that value.
        for (int i = 0; i < 100 && status != clap::kProcessSleep; ++i) {
            for (ClapInstance* x : {&sleeper, &twin}) {
                std::fill(x->in.begin(), x->in.begin() + 4096, 0.0f);
                status = x->run(4096, x == &sleeper ? c.before : -1);
            }
        }
        ASSERT_EQ(status, clap::kProcessSleep);
        // Back with a full-scale step after a pause nobody could measure.
        float largest = 0.0f;
        for (uint32_t block = 0; block < 20; ++block) {
            for (ClapInstance* x : {&sleeper, &twin}) {
                // Blocks of 441 samples alternate between +1 and -1, a full-scale step every
                // block. Any filter state left over from before the pause would show in the
                // difference.
                std::fill(x->in.begin(), x->in.begin() + 441, block % 2 ? -1.0f : 1.0f);
                EXPECT_EQ(x->run(441, x == &sleeper ? c.after : -1), clap::kProcessContinue);
            }
            for (uint32_t i = 0; i < 441; ++i) {
                ASSERT_TRUE(std::isfinite(sleeper.out[i]));
                largest = std::max(largest, std::fabs(sleeper.out[i] - twin.out[i]));
            }
            ASSERT_EQ(sleeper.value(kClapMod), twin.value(kClapMod)) << "block " << block;
        }
        EXPECT_LE(largest, 1e-6f);
    }
}

// ---------------------------------------------------------------------------
// Bad input

TEST_F(ClapModule, BadBuffersAndEventsBreakNothing) {
    // Each malformed process call gets a result and changes nothing it should not.
    TestHost host;
    ClapInstance p(*module, host);
    ASSERT_TRUE(p.activate(48000));
    // A null process record gets an error result.
    EXPECT_EQ(p.plugin->process(p.plugin, nullptr), clap::kProcessError);

    // Frames without buffers, or with null channel pointers.
    clap::Process proc{};
    // 256 frames and no buffers at all gets an error result.
    proc.frames_count = 256;
    EXPECT_EQ(p.plugin->process(p.plugin, &proc), clap::kProcessError);
    // One input with a null channel pointer, and one output with a null channel array.
    float* null_channel[1] = {nullptr};
    clap::AudioBuffer nothing{null_channel, nullptr, 1, 0, 0};
    clap::AudioBuffer no_data{nullptr, nullptr, 1, 0, 0};
    proc.audio_inputs = &nothing;
    proc.audio_inputs_count = 1;
    proc.audio_outputs = &no_data;
    proc.audio_outputs_count = 1;
    EXPECT_EQ(p.plugin->process(p.plugin, &proc), clap::kProcessError);
    // Input missing, output there: silence.
    std::vector<float> out(256, 1.0f);
    float* outs[1] = {out.data()};
    clap::AudioBuffer ob{outs, nullptr, 1, 0, 1};
    proc.audio_outputs = &ob;
    EXPECT_EQ(p.plugin->process(p.plugin, &proc), clap::kProcessError);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(ob.constant_mask, 0u);
    // No frames, no buffers, events only.
    proc = clap::Process{};
    p.in_events.value(kClapCutoff, 0, 2);
    proc.in_events = &p.in_events.list;
    EXPECT_EQ(p.plugin->process(p.plugin, &proc), clap::kProcessContinue);
    EXPECT_EQ(p.value(kClapCutoff), 2.0);
    p.in_events.clear();

    // Malformed events: ignored; the valid one among them counts.
    clap::EventParamValue e{};
    e.header = {sizeof e, 0, clap::kCoreEventSpaceId, clap::kEventParamValue, 0};
    e.param_id = kClapCutoff;
    e.value = 11;
    clap::EventParamValue small = e;
    small.header.size = 24;  // smaller than its type
    small.value = 1;
    p.in_events.add_raw(&small, sizeof small);
    clap::EventParamValue other_space = e;
    other_space.header.space_id = 7;
    other_space.value = 1;
    p.in_events.add_raw(&other_space, sizeof other_space);
    clap::EventParamValue tiny = e;
    tiny.header.size = 3;
    p.in_events.add_raw(&tiny, sizeof tiny);
    clap::EventParamValue unknown = e;
    unknown.param_id = 12345;
    p.in_events.add_raw(&unknown, sizeof unknown);
    clap::EventParamValue readonly = e;
    readonly.param_id = kClapMod;
    readonly.value = 3;
    p.in_events.add_raw(&readonly, sizeof readonly);
    clap::EventParamMod mod{};
    mod.header = {sizeof mod, 0, clap::kCoreEventSpaceId, clap::kEventParamMod, 0};
    mod.param_id = kClapCutoff;
    mod.amount = -10;
    p.in_events.add_raw(&mod, sizeof mod);
    p.in_events.value(kClapLfoAmt, 0, kNaN);
    p.in_events.value(kClapLfoSpeed, 0, -kInf);
    p.in_events.add_raw(&e, sizeof e);
    const std::vector<float> signal = test_signal(256, 2);
    std::copy(signal.begin(), signal.end(), p.in.begin());
    EXPECT_EQ(p.run(256), clap::kProcessContinue);
    EXPECT_EQ(p.value(kClapCutoff), 11.0);
    EXPECT_EQ(p.value(kClapLfoAmt), 0.0);
    EXPECT_EQ(p.value(kClapLfoSpeed), 0.0);
    for (uint32_t i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(p.out[i]));

    // A list that holds null entries, or no functions at all.
    struct NullList {
        static uint32_t size(const clap::InputEvents*) { return 3; }
        static const clap::EventHeader* get(const clap::InputEvents*, uint32_t) { return nullptr; }
    };
    clap::InputEvents nulls{nullptr, NullList::size, NullList::get};
    // Lists with no functions at all, and an output list that cannot push.
    clap::InputEvents empty{nullptr, nullptr, nullptr};
    clap::OutputEvents no_push{nullptr, nullptr};
    for (const clap::InputEvents* list : {&nulls, &empty}) {
        float* ins[1] = {p.in.data()};
        float* o[1] = {p.out.data()};
        clap::AudioBuffer a{ins, nullptr, 1, 0, 0}, b{o, nullptr, 1, 0, 0};
        clap::Process q{};
        // steady_time -1 means no frame counter, as in WakesCleanlyWithoutAUsableFrameCounter.
        q.steady_time = -1;
        q.frames_count = 128;
        q.audio_inputs = &a;
        q.audio_outputs = &b;
        q.audio_inputs_count = q.audio_outputs_count = 1;
        q.in_events = list;
        q.out_events = &no_push;
        EXPECT_EQ(p.plugin->process(p.plugin, &q), clap::kProcessContinue);
    }
}

// A host whose output list is full: the Modulated Cutoff is reported once
// there is room again, with its value then.
TEST_F(ClapModule, ModulatedCutoffWaitsForRoomInTheList) {
    // LFO at full amount and speed, so the Modulated Cutoff changes within the first 2000 samples
    // while the output list refuses every push.
    TestHost host;
    ClapInstance p(*module, host);
    ASSERT_TRUE(p.activate(48000));
    p.in_events.value(kClapLfoAmt, 0, 15);
    p.in_events.value(kClapLfoSpeed, 0, 15);
    p.out_events.refuse = true;
    p.run(2000);
    EXPECT_TRUE(p.out_events.events.empty());
    p.out_events.refuse = false;
    // With room again, one tick's block delivers reports, and the last one carries the current
    // value.
    p.run(480);
    const auto reports = p.out_events.values(kClapMod);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().value, p.value(kClapMod));
}

// A host that gives more output channels than the mono port has hears the
// filter on all of them; further buses are silent.
TEST_F(ClapModule, ExtraOutputChannelsCarryTheFilter) {
    // The main output bus has two channels and a second bus has one. Both are prefilled with 7.0
    // so any writes are visible.
    TestHost host;
    ClapInstance p(*module, host);
    ASSERT_TRUE(p.activate(48000));
    const std::vector<float> signal = test_signal(256, 12);
    std::vector<float> left(256), right(256, 7.0f), bus2(256, 7.0f);
    float* ins[1] = {const_cast<float*>(signal.data())};
    float* outs[2] = {left.data(), right.data()};
    float* outs2[1] = {bus2.data()};
    clap::AudioBuffer ib{ins, nullptr, 1, 0, 0};
    clap::AudioBuffer ob[2] = {{outs, nullptr, 2, 0, 0}, {outs2, nullptr, 1, 0, 0}};
    clap::Process q{};
    q.steady_time = 0;
    q.frames_count = 256;
    q.audio_inputs = &ib;
    q.audio_inputs_count = 1;
    q.audio_outputs = ob;
    q.audio_outputs_count = 2;
    EXPECT_EQ(p.plugin->process(p.plugin, &q), clap::kProcessContinue);
    // The second channel of the main bus holds the same samples as the first.
    EXPECT_EQ(left, right);
    for (float v : bus2) ASSERT_EQ(v, 0.0f);
}

}  // namespace

// InitGoogleTest takes out the gtest flags first, so the module paths are the first three
// positional arguments. With fewer than three, main returns 2 before any test runs.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <clap module> <lv2 module> <vst3 module>\n", argv[0]);
        return 2;
    }
    g_clap_path = argv[1];
    g_lv2_path = argv[2];
    g_vst3_path = argv[3];
    return RUN_ALL_TESTS();
}
