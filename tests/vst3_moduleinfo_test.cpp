// The VST3 bundle's Contents/Resources/moduleinfo.json against the module it
// describes. Hosts list a bundle's classes from that file without loading
// the module, and load the module later by the class IDs they found there:
// any field that differs from what the factory answers shows the user a
// wrong plug-in, or one that cannot be created. The module is loaded as
// hosts load it, its factory read through IPluginFactory, IPluginFactory2
// and IPluginFactory3, and every field compared with the file parsed as
// strict JSON.
// Usage: vst3_moduleinfo_tests <module file inside its bundle>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vst3_host.h"

namespace {

using namespace vexo_test;
using Json = nlohmann::ordered_json;

std::string g_module;

// Everything before the last separator.
std::string parent_of(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string file_name_of(const std::string& path) { return path.substr(parent_of(path).size() + 1); }

std::string stem_of(const std::string& name) { return name.substr(0, name.find_last_of('.')); }

// A fixed UTF-16 field, which need not be terminated, as UTF-8.
std::string text_of(const char16* text, size_t capacity) {
    std::string out;
    for (size_t i = 0; i < capacity && text[i]; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < capacity && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A fixed 8-bit field, which need not be terminated.
std::string text_of(const char* text, size_t capacity) { return std::string(text, strnlen(text, capacity)); }

std::vector<std::string> split_subcategories(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
    return parts;
}

// One class as one of the factory's class records shows it. The basic
// record carries no flags, sub-categories, vendor or versions.
struct ClassRecord {
    std::string cid;
    int32_t cardinality = 0;
    std::string category;
    std::string name;
    std::optional<uint32_t> flags;
    std::optional<std::vector<std::string>> subcategories;
    std::optional<std::string> vendor;
    std::optional<std::string> version;
    std::optional<std::string> sdk_version;
};

// The member `key` of a JSON object, or a JSON null.
Json member(const Json& object, const char* key) {
    if (!object.is_object()) return Json();
    auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    if (object.is_object())
        for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

class ModuleInfo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        module = new LoadedVst3(g_module.c_str());
        // <bundle>.vst3/Contents/<architecture>/<module>: the file lies in
        // <bundle>.vst3/Contents/Resources/.
        const std::string contents = parent_of(parent_of(g_module));
        std::ifstream in(contents + "/Resources/moduleinfo.json", std::ios::binary);
        std::stringstream buf;
        buf << in.rdbuf();
        text = new std::string(buf.str());
        // Strict JSON: no comments, no trailing commas.
        info = new Json(Json::parse(*text, nullptr, false, false));
    }
    static void TearDownTestSuite() {
        delete info;
        delete text;
        delete module;
    }
    void SetUp() override {
        ASSERT_NE(module->factory, nullptr) << "cannot load " << g_module;
        ASSERT_FALSE(text->empty()) << "no moduleinfo.json beside " << g_module;
        ASSERT_FALSE(info->is_discarded()) << "moduleinfo.json is not strict JSON:\n" << *text;
    }

    static PFactoryInfo factory_info() {
        PFactoryInfo fi{};
        EXPECT_EQ(VCALL(IPluginFactory3Vtbl, module->factory, getFactoryInfo, &fi), kResultOk);
        return fi;
    }
    static int32_t class_count() { return VCALL(IPluginFactory3Vtbl, module->factory, countClasses); }
    // The JSON class entries, or an empty list.
    static Json classes() {
        Json list = member(*info, "Classes");
        return list.is_array() ? list : Json::array();
    }

    static LoadedVst3* module;
    static std::string* text;
    static Json* info;
};
LoadedVst3* ModuleInfo::module = nullptr;
std::string* ModuleInfo::text = nullptr;
Json* ModuleInfo::info = nullptr;

TEST_F(ModuleInfo, HasTheMembersHostsReadInTheirOrder) {
    EXPECT_EQ(keys_of(*info), (std::vector<std::string>{"Name", "Version", "Factory Info", "Classes"}));
    const Json factory = member(*info, "Factory Info");
    EXPECT_EQ(keys_of(factory), (std::vector<std::string>{"Vendor", "URL", "E-Mail", "Flags"}));
    EXPECT_EQ(keys_of(member(factory, "Flags")),
              (std::vector<std::string>{"Unicode", "Classes Discardable", "Component Non Discardable"}));
    ASSERT_GT(classes().size(), 0u);
    for (const Json& c : classes()) {
        SCOPED_TRACE(c.dump());
        std::vector<std::string> expected = {"CID", "Category", "Name", "Vendor", "Version", "SDKVersion"};
        // Sub-categories are left out when a class has none.
        if (c.contains("Sub Categories")) expected.push_back("Sub Categories");
        for (const char* key : {"Class Flags", "Cardinality", "Snapshots"}) expected.push_back(key);
        EXPECT_EQ(keys_of(c), expected);
        EXPECT_EQ(member(c, "Snapshots"), Json::array());
    }
}

TEST_F(ModuleInfo, NamesTheModuleAndItsVersion) {
    // The module's name is its bundle's stem, and its file's stem.
    const std::string bundle = file_name_of(parent_of(parent_of(parent_of(g_module))));
    EXPECT_EQ(member(*info, "Name"), Json(stem_of(bundle)));
    EXPECT_EQ(member(*info, "Name"), Json(stem_of(file_name_of(g_module))));
    // The module's version is the version its classes report.
    void* f2 = query(module->factory, kIPluginFactory2Iid);
    ASSERT_NE(f2, nullptr);
    for (int32_t i = 0; i < class_count(); ++i) {
        PClassInfo2 c2{};
        ASSERT_EQ(VCALL(IPluginFactory3Vtbl, f2, getClassInfo2, i, &c2), kResultOk);
        EXPECT_EQ(member(*info, "Version"), Json(text_of(c2.version, std::size(c2.version)))) << "class " << i;
    }
}

TEST_F(ModuleInfo, FactoryInfoMatches) {
    const PFactoryInfo fi = factory_info();
    const Json factory = member(*info, "Factory Info");
    EXPECT_EQ(member(factory, "Vendor"), Json(text_of(fi.vendor, sizeof fi.vendor)));
    EXPECT_EQ(member(factory, "URL"), Json(text_of(fi.url, sizeof fi.url)));
    EXPECT_EQ(member(factory, "E-Mail"), Json(text_of(fi.email, sizeof fi.email)));
    const Json flags = member(factory, "Flags");
    EXPECT_EQ(member(flags, "Unicode"), Json((fi.flags & kUnicode) != 0));
    EXPECT_EQ(member(flags, "Classes Discardable"), Json((fi.flags & kClassesDiscardable) != 0));
    EXPECT_EQ(member(flags, "Component Non Discardable"), Json((fi.flags & kComponentNonDiscardable) != 0));
}

// ---------------------------------------------------------------------------
// Every class, through each of the three class records. Hosts read the
// Unicode record when the factory offers IPluginFactory3, else the extended
// one, else the basic one; whichever a host uses must agree with the file.

struct RecordCase {
    const char* name;
    // Reads class `index` through the interface this record needs; false
    // when the factory does not offer it.
    bool (*read)(void* factory, int32_t index, ClassRecord* out);
};

// The fields the basic record shares with the other two.
template <typename Info>
void read_basic_fields(const Info& info, ClassRecord* out) {
    out->cid = cid_text(info.cid);
    out->cardinality = info.cardinality;
    out->category = text_of(info.category, std::size(info.category));
    out->name = text_of(info.name, std::size(info.name));
}

// The fields of the extended and the Unicode record.
template <typename Info>
void read_all_fields(const Info& info, ClassRecord* out) {
    read_basic_fields(info, out);
    out->flags = info.classFlags;
    out->subcategories = split_subcategories(text_of(info.subCategories, std::size(info.subCategories)));
    out->vendor = text_of(info.vendor, std::size(info.vendor));
    out->version = text_of(info.version, std::size(info.version));
    out->sdk_version = text_of(info.sdkVersion, std::size(info.sdkVersion));
}

bool read_basic(void* factory, int32_t index, ClassRecord* out) {
    PClassInfo c{};
    if (VCALL(IPluginFactory3Vtbl, factory, getClassInfo, index, &c) != kResultOk) return false;
    read_basic_fields(c, out);
    return true;
}

bool read_extended(void* factory, int32_t index, ClassRecord* out) {
    void* f2 = query(factory, kIPluginFactory2Iid);
    PClassInfo2 c{};
    if (!f2 || VCALL(IPluginFactory3Vtbl, f2, getClassInfo2, index, &c) != kResultOk) return false;
    read_all_fields(c, out);
    // This record's SDK version names the SDK and, after " | ", the
    // framework; the SDK version hosts compare is the part before it.
    out->sdk_version = out->sdk_version->substr(0, out->sdk_version->find(" | "));
    return true;
}

bool read_unicode(void* factory, int32_t index, ClassRecord* out) {
    void* f3 = query(factory, kIPluginFactory3Iid);
    PClassInfoW c{};
    if (!f3 || VCALL(IPluginFactory3Vtbl, f3, getClassInfoUnicode, index, &c) != kResultOk) return false;
    read_all_fields(c, out);
    return true;
}

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

const RecordCase kRecordCases[] = {
    {"PClassInfo", read_basic},
    {"PClassInfo2", read_extended},
    {"PClassInfoW", read_unicode},
};

class ClassRecords : public ModuleInfo, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(ClassRecords, EveryClassMatchesItsEntry) {
    const Json list = classes();
    ASSERT_EQ(list.size(), static_cast<size_t>(class_count()));
    const PFactoryInfo fi = factory_info();
    for (int32_t i = 0; i < class_count(); ++i) {
        SCOPED_TRACE("class " + std::to_string(i));
        ClassRecord r;
        if (!GetParam().read(module->factory, i, &r)) GTEST_SKIP() << "the factory does not offer this record";
        const Json& c = list[static_cast<size_t>(i)];
        // Each field this record carries, as the file must state it.
        std::vector<std::pair<const char*, Json>> fields = {
            {"CID", r.cid}, {"Cardinality", r.cardinality}, {"Category", r.category}, {"Name", r.name}};
        if (r.flags) fields.push_back({"Class Flags", *r.flags});
        // A class that names no vendor is listed with the factory's.
        if (r.vendor) fields.push_back({"Vendor", r.vendor->empty() ? text_of(fi.vendor, sizeof fi.vendor) : *r.vendor});
        if (r.version) fields.push_back({"Version", *r.version});
        if (r.sdk_version) fields.push_back({"SDKVersion", *r.sdk_version});
        // Sub-categories are a list, left out when there are none.
        if (r.subcategories && !r.subcategories->empty()) fields.push_back({"Sub Categories", *r.subcategories});
        if (r.subcategories && r.subcategories->empty()) {
            EXPECT_FALSE(c.contains("Sub Categories"));
        }
        for (const auto& [key, value] : fields) EXPECT_EQ(member(c, key), value) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(Records, ClassRecords, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& p) { return std::string(p.param.name); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) return 2;
    g_module = argv[1];
    return RUN_ALL_TESTS();
}
