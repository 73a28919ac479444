// The factory preset table (engine/presets.h) and the .vstpreset files the
// build wrote from it, read as a VST3 host reads them: one file per preset in
// <vendor>/<plug-in name>/ of the presets folder, each parsed field by field
// (header, class ID, chunk list, the Comp and Info chunks), and each Comp
// chunk loaded into the built module's component and controller. The class
// ID, vendor, plug-in name and category come from the module's factory, the
// names and values from the table; nothing expected is typed here.
// The same program runs in both builds (the Windows one under Wine, on the
// Windows build's presets, whose state says "windows").
// Usage: vst3_preset_tests <vst3 module> <presets folder>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/params.h"
#include "engine/presets.h"
#include "state_values.h"
#include "vst3_host.h"

using namespace vexo_test;
using namespace vst3;

namespace {

const char* g_module = nullptr;
std::filesystem::path g_presets;

using Bytes = std::vector<unsigned char>;

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32(const Bytes& b, uint64_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

uint64_t le64(const Bytes& b, uint64_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// The value of <Attr id="ID" value="..."/> in the meta information, with
// XML's five entities resolved; "<missing>" when there is none.
std::string attr_value(const std::string& xml, const std::string& id) {
    const std::string key = "<Attr id=\"" + id + "\" value=\"";
    const size_t at = xml.find(key);
    if (at == std::string::npos) return "<missing>";
    const size_t begin = at + key.size(), end = xml.find('"', begin);
    if (end == std::string::npos) return "<missing>";
    std::string raw = xml.substr(begin, end - begin), out;
    struct Entity {
        const char* text;
        char c;
    };
    static const Entity kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (size_t i = 0; i < raw.size();) {
        bool replaced = false;
        for (const Entity& e : kEntities)
            if (raw.compare(i, std::strlen(e.text), e.text) == 0) {
                out += e.c;
                i += std::strlen(e.text);
                replaced = true;
                break;
            }
        if (!replaced) out += raw[i++];
    }
    return out;
}

// A preset file as parsed: every check of the layout is an expectation
// here, so a test sees all that is wrong with one file at once.
struct PresetFile {
    bool ok = false;  // the chunk list could be read
    std::string cid;
    std::vector<std::string> ids;  // chunk ids in list order
    Bytes comp;
    std::string info;
};

PresetFile parse(const Bytes& b) {
    PresetFile f;
    constexpr uint64_t kHeader = 4 + 4 + 32 + 8;
    EXPECT_GE(b.size(), kHeader);
    if (b.size() < kHeader) return f;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "VST3");
    EXPECT_EQ(le32(b, 4), 1u) << "version";
    f.cid.assign(b.begin() + 8, b.begin() + 40);
    const uint64_t list = le64(b, 40);
    // The list: "List", a count, then 20 bytes per chunk, ending the file.
    EXPECT_GE(list, kHeader);
    EXPECT_LE(list, b.size() - 8) << "the chunk list lies outside the file";
    if (list < kHeader || list > b.size() - 8) return f;
    EXPECT_EQ(std::string(b.begin() + list, b.begin() + list + 4), "List");
    const uint32_t count = le32(b, list + 4);
    EXPECT_EQ(b.size(), list + 8 + 20ull * count) << "the chunk list does not end the file";
    if (b.size() < list + 8 + 20ull * count) return f;
    uint64_t end_of_previous = kHeader;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = list + 8 + 20ull * i;
        const std::string id(b.begin() + entry, b.begin() + entry + 4);
        const uint64_t offset = le64(b, entry + 4), size = le64(b, entry + 12);
        SCOPED_TRACE(id);
        // In order, between the header and the list, not overlapping.
        EXPECT_GE(offset, end_of_previous);
        EXPECT_LE(offset, list);
        EXPECT_LE(size, list - std::min(offset, list));
        if (offset < end_of_previous || offset > list || size > list - offset) return f;
        end_of_previous = offset + size;
        f.ids.push_back(id);
        if (id == "Comp") f.comp.assign(b.begin() + offset, b.begin() + offset + size);
        if (id == "Info") f.info.assign(b.begin() + offset, b.begin() + offset + size);
    }
    f.ok = true;
    return f;
}

class VstPresets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { module = new LoadedVst3(g_module); }
    static void TearDownTestSuite() {
        delete module;
        module = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(module->factory, nullptr) << "cannot load " << g_module;
        // The component class as hosts find it: by its category.
        const int32_t classes = VCALL(IPluginFactory3Vtbl, module->factory, countClasses);
        for (int32_t i = 0; i < classes; ++i) {
            PClassInfo2 info{};
            ASSERT_EQ(VCALL(IPluginFactory3Vtbl, module->factory, getClassInfo2, i, &info), kResultOk);
            if (std::string(info.category) != "Audio Module Class") continue;
            component = info;
            std::memcpy(component_cid.data(), info.cid, 16);
            found = true;
        }
        ASSERT_TRUE(found) << "the factory names no component class";
        PFactoryInfo factory{};
        ASSERT_EQ(VCALL(IPluginFactory3Vtbl, module->factory, getFactoryInfo, &factory), kResultOk);
        folder = g_presets / factory.vendor / component.name;
    }
    std::filesystem::path file_of(const vexo::FactoryPreset& p) const {
        return folder / (std::string(p.name) + ".vstpreset");
    }
    static LoadedVst3* module;
    PClassInfo2 component{};
    Uid component_cid{};
    bool found = false;
    std::filesystem::path folder;
};
LoadedVst3* VstPresets::module = nullptr;

Triple values_of(const vexo::FactoryPreset& p) {
    return Triple{static_cast<float>(p.values[0]), static_cast<float>(p.values[1]), static_cast<float>(p.values[2])};
}

// ---------------------------------------------------------------------------
// The table: names hosts can show and files can carry, slugs fit for URIs
// and file names, values every build accepts unchanged.

TEST(FactoryPresetTable, RowsAreUsable) {
    ASSERT_GT(vexo::kFactoryPresetCount, 0u);
    std::set<std::string> names, slugs;
    for (const vexo::FactoryPreset& p : vexo::kFactoryPresets) {
        SCOPED_TRACE(p.name);
        const std::string name = p.name, slug = p.slug;
        EXPECT_TRUE(names.insert(name).second) << "name used twice";
        EXPECT_TRUE(slugs.insert(slug).second) << "slug used twice";
        // A file name on Windows and Linux: no reserved character, no
        // control character, no leading or trailing space or dot.
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_of("<>:\"/\\|?*"), std::string::npos);
        for (char c : name) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
        EXPECT_NE(name.front(), ' ');
        EXPECT_NE(name.back(), ' ');
        EXPECT_NE(name.back(), '.');
        ASSERT_FALSE(slug.empty());
        EXPECT_EQ(slug.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos);
        EXPECT_NE(slug.front(), '-');
        EXPECT_NE(slug.back(), '-');
        EXPECT_GT(std::strlen(p.idea), 0u);
        for (uint32_t i = 0; i < vexo::kInputParamCount; ++i) {
            const double v = p.values[i];
            EXPECT_EQ(vexo::param_snap_row(v, vexo::kParams[i]), v) << vexo::kParams[i].state_key;
        }
    }
}

// ---------------------------------------------------------------------------
// The files

// Exactly one file per preset, named after it, and nothing else.
TEST_F(VstPresets, FolderHoldsOneFilePerPreset) {
    std::set<std::string> expected, present;
    for (const vexo::FactoryPreset& p : vexo::kFactoryPresets) expected.insert(std::string(p.name) + ".vstpreset");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        present.insert(entry.path().filename().string());
    ASSERT_FALSE(error) << folder.string() << ": " << error.message();
    EXPECT_EQ(present, expected) << "in " << folder.string();
}

TEST_F(VstPresets, FilesParseAndNameThePreset) {
    const std::string cid = cid_text(component_cid.data());
    for (const vexo::FactoryPreset& p : vexo::kFactoryPresets) {
        SCOPED_TRACE(p.name);
        const Bytes bytes = read_file(file_of(p));
        ASSERT_FALSE(bytes.empty()) << "cannot read " << file_of(p).string();
        const PresetFile f = parse(bytes);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.cid, cid);
        EXPECT_EQ(std::count(f.ids.begin(), f.ids.end(), "Comp"), 1);
        EXPECT_EQ(std::count(f.ids.begin(), f.ids.end(), "Info"), 1);
        EXPECT_EQ(f.ids.size(), 2u);
        EXPECT_EQ(f.info.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MetaInfo>\n", 0), 0u) << f.info;
        EXPECT_NE(f.info.find("</MetaInfo>"), std::string::npos);
        EXPECT_EQ(attr_value(f.info, "MediaType"), "VstPreset");
        EXPECT_EQ(attr_value(f.info, "Name"), p.name);
        EXPECT_EQ(attr_value(f.info, "PlugInName"), component.name);
        EXPECT_EQ(attr_value(f.info, "PlugInCategory"), component.subCategories);
        // The state is the plug-in's own document with the preset's values.
        EXPECT_EQ(values_in(f.comp), values_of(p));
    }
}

// The Comp chunk as a host applies it: setState on a fresh component gives
// the values back through getState, and exactly the chunk's bytes (a fresh,
// never activated component saves sample rate 0, as the files do); on an
// active component the values; through a controller's setComponentState the
// normalised values value / 15.
TEST_F(VstPresets, CompChunkLoadsIntoComponentAndController) {
    HostApplication app;
    for (const vexo::FactoryPreset& p : vexo::kFactoryPresets) {
        SCOPED_TRACE(p.name);
        const PresetFile f = parse(read_file(file_of(p)));
        ASSERT_TRUE(f.ok);
        ASSERT_FALSE(f.comp.empty());

        void* comp = module->create(component_cid, kIComponentIid);
        ASSERT_NE(comp, nullptr);
        ASSERT_EQ(VCALL(IComponentVtbl, comp, initialize, &app), kResultOk);
        MemoryStream in;
        in.bytes = f.comp;
        ASSERT_EQ(VCALL(IComponentVtbl, comp, setState, &in), kResultOk);
        MemoryStream out;
        ASSERT_EQ(VCALL(IComponentVtbl, comp, getState, &out), kResultOk);
        EXPECT_EQ(values_in(out.bytes), values_of(p));
        EXPECT_TRUE(out.bytes == f.comp) << "getState after setState gives other bytes than the Comp chunk";
        VCALL(IComponentVtbl, comp, terminate);
        release(comp);

        Proc active(*module, component_cid);
        ASSERT_NE(active.comp, nullptr);
        ASSERT_EQ(active.load(f.comp), kResultOk);
        ASSERT_EQ(active.run(256), kResultOk);
        EXPECT_EQ(values_in(active.state()), values_of(p));

        Uid controller_cid{};
        ASSERT_EQ(VCALL(IComponentVtbl, active.comp, getControllerClassId, controller_cid.data()), kResultOk);
        void* ctrl = module->create(controller_cid, kIEditControllerIid);
        ASSERT_NE(ctrl, nullptr);
        ASSERT_EQ(VCALL(IEditControllerVtbl, ctrl, initialize, &app), kResultOk);
        MemoryStream state;
        state.bytes = f.comp;
        ASSERT_EQ(VCALL(IEditControllerVtbl, ctrl, setComponentState, &state), kResultOk);
        for (uint32_t i = 0; i < vexo::kInputParamCount; ++i) {
            ParameterInfo info{};
            ASSERT_EQ(VCALL(IEditControllerVtbl, ctrl, getParameterInfo, static_cast<int32_t>(i), &info), kResultOk);
            const vexo::ParamInfo& row = vexo::kParams[i];
            EXPECT_EQ(VCALL(IEditControllerVtbl, ctrl, getParamNormalized, info.id),
                      (p.values[i] - row.minimum) / (row.maximum - row.minimum))
                << row.state_key;
        }
        VCALL(IEditControllerVtbl, ctrl, terminate);
        release(ctrl);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: vst3_preset_tests <vst3 module> <presets folder>\n");
        return 2;
    }
    g_module = argv[1];
    g_presets = argv[2];
    return RUN_ALL_TESTS();
}
