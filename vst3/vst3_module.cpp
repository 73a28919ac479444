// Module entry and the plug-in factory: the module paths computed at load,
// GetPluginFactory, and the static factory that lists and creates the two
// classes. Nothing here knows the filter.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "state/state_alloc.h"
#include "vst3_object.h"
#include "vst3_plugin.h"
#include "vexo_version.h"

using namespace vst3;

namespace vexo {

// ---------------------------------------------------------------------------
// Shared helpers

void copy_text(char16* dst, size_t capacity, const char* text) {
    size_t i = 0;
    for (; text[i] && i + 1 < capacity; ++i) dst[i] = static_cast<char16>(static_cast<unsigned char>(text[i]));
    for (; i < capacity; ++i) dst[i] = 0;
}

void copy_text(char* dst, size_t capacity, const char* text) {
    size_t i = 0;
    for (; text[i] && i + 1 < capacity; ++i) dst[i] = text[i];
    for (; i < capacity; ++i) dst[i] = 0;
}

// Seeks to the end to learn the size through tell, then back to the start. If any of the three
// calls fails, *out and *out_len are left as they were.
int read_whole_stream(void* stream, unsigned char** out, size_t* out_len) {
    const IBStreamVtbl* s = vtbl<IBStreamVtbl>(stream);
    int64_t size = 0, ignored = 0;
    if (s->seek(stream, 0, kIBSeekEnd, &ignored) != kResultOk || s->tell(stream, &size) != kResultOk ||
        s->seek(stream, 0, kIBSeekSet, &ignored) != kResultOk)
        return -1;
    *out = nullptr;
    *out_len = 0;
    // An empty stream, or a negative size from tell, counts as success with a null block and
    // length 0.
    if (size <= 0) return 0;
    // A state of this plug-in is a few kilobytes; a stream claiming more than
    // this bound is refused before anything is allocated for it.
    if (size > kMaxStateStreamBytes) return -1;
    // The block comes from state_malloc, so the caller must free it with state_free, not free.
    unsigned char* buf = static_cast<unsigned char*>(state_malloc(static_cast<size_t>(size)));
    if (!buf) return -1;
    size_t have = 0;
    while (have < static_cast<size_t>(size)) {
        size_t want = static_cast<size_t>(size) - have;
        // read takes an int32_t count, so each request is capped at 0x7FFFFFFF bytes. A 5000-byte
        // state is read in one chunk.
        int32_t chunk = want > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(want);
        int32_t got = 0;
        s->read(stream, buf + have, chunk, &got);
        // Only the byte count reported in got is checked, not read's result. Any short read frees
        // the block and fails, so no partial state is ever returned.
        if (got != chunk) {
            state_free(buf);
            return -1;
        }
        have += static_cast<size_t>(got);
    }
    *out = buf;
    *out_len = have;
    return 0;
}

// Adding the new reference before dropping the old one matters when the host connects the same
// peer again: dropping first could free it before it is stored.
tresult connection_connect(void** peer, void* other) {
    if (!other) return kInvalidArgument;
    vtbl<FUnknownVtbl>(other)->addRef(other);
    connection_drop(peer);  // a host that connects again replaces the peer
    *peer = other;
    return kResultOk;
}

// A disconnect naming a different object, or null, leaves the peer in place but still reports
// success.
tresult connection_disconnect(void** peer, void* other) {
    if (other && other == *peer) connection_drop(peer);
    return kResultOk;
}

// The slot is cleared before release, so code reached from inside that release already finds no
// peer.
void connection_drop(void** peer) {
    if (void* p = *peer) {
        *peer = nullptr;
        vtbl<FUnknownVtbl>(p)->release(p);
    }
}

// ---------------------------------------------------------------------------
// Module paths

namespace {

// The module directory and resources directory are heap strings owned here. They are set only when
// a load succeeds.
char* g_module_dir = nullptr;
char* g_resources_dir = nullptr;
// Counts nested vst3_module_load calls. The paths are freed only when it drops back to 0.
std::atomic<int32_t> g_load_count{0};

// Everything before the last separator, as a new string; null when there is
// no separator or memory runs out.
char* parent_of(const char* path, char sep) {
    // Cuts at the last separator. "/a/b/vexo.so" gives "/a/b", and "/vexo.so" gives an empty
    // string.
    const char* cut = std::strrchr(path, sep);
    if (!cut) return nullptr;
    size_t len = static_cast<size_t>(cut - path);
    char* out = static_cast<char*>(std::malloc(len + 1));
    if (!out) return nullptr;
    std::memcpy(out, path, len);
    out[len] = 0;
    return out;
}

}  // namespace

const char* vst3_module_dir() { return g_module_dir; }
const char* vst3_resources_dir() { return g_resources_dir; }

bool vst3_module_load() {
    // Later loads only count up and reuse the paths the first successful load computed.
    if (g_load_count.load() > 0) {
        ++g_load_count;
        return true;
    }
    const char sep = platform_path_separator();
    // The address of this function locates the binary that contains it, which is this module.
    char* path = platform_module_path(reinterpret_cast<const void*>(&vst3_module_load));
    char* dir = path ? parent_of(path, sep) : nullptr;
    // With ".../Contents/x86_64-linux/vexo.so", dir is ".../Contents/x86_64-linux" and parent is
    // ".../Contents".
    char* parent = dir ? parent_of(dir, sep) : nullptr;
    char* resources = nullptr;
    if (parent) {
        // "<parent>\Resources" on Windows, "<parent>/Resources" on Linux.
        size_t len = std::strlen(parent);
        // Needs one byte for the separator, nine for "Resources" and one for the terminator, which
        // is 11. The copy of 10 bytes brings the terminator along.
        resources = static_cast<char*>(std::malloc(len + 12));
        if (resources) {
            std::memcpy(resources, parent, len);
            resources[len] = sep;
            std::memcpy(resources + len + 1, "Resources", 10);
        }
    }
    std::free(path);
    std::free(parent);
    // On failure nothing is stored and the count stays 0, so the next load tries again from
    // scratch.
    if (!resources) {
        std::free(dir);
        return false;
    }
    g_module_dir = dir;
    g_resources_dir = resources;
    g_load_count = 1;
    return true;
}

void vst3_module_unload() {
    // An unload without a matching load is ignored, so the count never goes below 0.
    if (g_load_count.load() <= 0) return;
    if (--g_load_count == 0) {
        std::free(g_module_dir);
        std::free(g_resources_dir);
        g_module_dir = nullptr;
        g_resources_dir = nullptr;
    }
}

// ---------------------------------------------------------------------------
// The factory: static, stateless, never freed.

namespace {

// [any thread]
tresult factory_query(void* self, const uint8_t* iid, void** obj) {
    // Every factory interface is answered with the same static object and no reference is added.
    // Its add_ref and release do nothing.
    if (!obj) return kInvalidArgument;
    if (iid && (same_uid(iid, kFUnknownIid) || same_uid(iid, kIPluginFactoryIid) ||
                same_uid(iid, kIPluginFactory2Iid) || same_uid(iid, kIPluginFactory3Iid))) {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// Fixed counts, because the factory is a static object that is never freed.
uint32_t factory_add_ref(void*) { return 1; }
uint32_t factory_release(void*) { return 1; }

tresult get_factory_info(void*, PFactoryInfo* info) {
    if (!info) return kInvalidArgument;
    copy_text(info->vendor, sizeof info->vendor, kFactoryVendor);
    copy_text(info->url, sizeof info->url, kFactoryUrl);
    copy_text(info->email, sizeof info->email, kFactoryEmail);
    info->flags = kFactoryFlags;
    return kResultOk;
}

int32_t count_classes(void*) { return kClassCount; }

template <typename Info>
void fill_basic(const ClassRow& row, Info* info) {
    // The 16 bytes are the class ID in this platform's byte order, built from the four groups in
    // the table.
    std::memcpy(info->cid, class_uid(row.cid).data(), 16);
    info->cardinality = kClassCardinality;
    copy_text(info->category, sizeof info->category, row.category);
}

tresult get_class_info(void*, int32_t index, PClassInfo* info) {
    // A negative index, an index of kClassCount or above, or a null record is refused before
    // anything is written.
    if (index < 0 || index >= kClassCount || !info) return kInvalidArgument;
    fill_basic(kClasses[index], info);
    copy_text(info->name, sizeof info->name, kClasses[index].name);
    return kResultOk;
}

tresult get_class_info2(void*, int32_t index, PClassInfo2* info) {
    if (index < 0 || index >= kClassCount || !info) return kInvalidArgument;
    const ClassRow& row = kClasses[index];
    fill_basic(row, info);
    copy_text(info->name, sizeof info->name, row.name);
    info->classFlags = row.flags;
    copy_text(info->subCategories, sizeof info->subCategories, row.subcategories);
    copy_text(info->vendor, sizeof info->vendor, kClassVendor);
    copy_text(info->version, sizeof info->version, kClassVersion);
    copy_text(info->sdkVersion, sizeof info->sdkVersion, kSdkVersion2);
    return kResultOk;
}

tresult get_class_info_unicode(void*, int32_t index, PClassInfoW* info) {
    if (index < 0 || index >= kClassCount || !info) return kInvalidArgument;
    const ClassRow& row = kClasses[index];
    fill_basic(row, info);
    // copy_text's capacity counts elements. The UTF-16 fields therefore pass 64, because sizeof
    // would count bytes, while the 8-bit subCategories field takes sizeof.
    copy_text(info->name, 64, row.name);
    info->classFlags = row.flags;
    copy_text(info->subCategories, sizeof info->subCategories, row.subcategories);
    copy_text(info->vendor, 64, kClassVendor);
    copy_text(info->version, 64, kClassVersion);
    copy_text(info->sdkVersion, 64, kSdkVersionW);
    return kResultOk;
}

// The component answers FUnknown, IPluginBase and IComponent here, the
// controller FUnknown, IPluginBase and IEditController; hosts ask for the
// other interfaces with queryInterface afterwards.
tresult create_instance(void*, const char* cid, const char* iid, void** obj) {
    // The interface is checked before any object is made, so a refused request allocates nothing.
    // The new object arrives with the single reference its constructor gives it.
    if (!cid || !iid || !obj) return kInvalidArgument;
    const bool base = same_uid(iid, kFUnknownIid) || same_uid(iid, kIPluginBaseIid);
    if (same_uid(cid, kComponentClassId)) {
        if (!base && !same_uid(iid, kIComponentIid)) return kNoInterface;
        void* c = vst3_component_new();
        // On allocation failure *obj is left unchanged.
        if (!c) return kOutOfMemory;
        *obj = c;
        return kResultOk;
    }
    if (same_uid(cid, kControllerClassId)) {
        if (!base && !same_uid(iid, kIEditControllerIid)) return kNoInterface;
        void* c = vst3_controller_new();
        if (!c) return kOutOfMemory;
        *obj = c;
        return kResultOk;
    }
    *obj = nullptr;
    // An unknown class ID clears *obj and reports kNoInterface.
    return kNoInterface;
}

// The factory ignores any host context.
tresult set_host_context(void*, void*) { return kNotImplemented; }

// The slots are named in the table's declaration order, which designated initializers require.
const IPluginFactory3Vtbl kFactoryVtbl = {
    .queryInterface = factory_query,
    .addRef = factory_add_ref,
    .release = factory_release,
    .getFactoryInfo = get_factory_info,
    .countClasses = count_classes,
    .getClassInfo = get_class_info,
    .createInstance = create_instance,
    .getClassInfo2 = get_class_info2,
    .getClassInfoUnicode = get_class_info_unicode,
    .setHostContext = set_host_context,
};

// The table pointer is the only member, so &g_factory is itself the interface pointer the host
// calls through.
struct Factory {
    const IPluginFactory3Vtbl* vtbl;
};
Factory g_factory = {&kFactoryVtbl};

}  // namespace

}  // namespace vexo

// [any thread] The same static factory on every call; nothing to release.
VST3_EXPORT void* GetPluginFactory() { return &vexo::g_factory; }
