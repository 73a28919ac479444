// Module entry and plug-in factory: clap_entry (the module's one export),
// the module paths computed at init, the descriptor and the factory that
// creates instances. Nothing here knows the filter.
//
// init and deinit may come in nested pairs (a host and a wrapper both call
// them); they are counted under a mutex and only the first init and the
// last deinit act. Both are quick and silent: hosts call them while
// scanning.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "clap_plugin.h"
#include "platform/platform.h"
#include "vexo_version.h"

namespace vexo {

namespace {

std::mutex g_entry_lock;
int g_entry_count = 0;  // under g_entry_lock
char* g_module_dir = nullptr;
char* g_resources_dir = nullptr;

// `dir` + separator + `name` as a new string, or null.
char* join(const char* dir, const char* name) {
    const size_t a = std::strlen(dir), b = std::strlen(name);
    char* out = static_cast<char*>(std::malloc(a + b + 2));
    if (!out) return nullptr;
    std::memcpy(out, dir, a);
    out[a] = platform_path_separator();
    std::memcpy(out + a + 1, name, b + 1);
    return out;
}

// The folder of the running module and its Resources folder. The .clap file
// lies in a folder of its own with the editor's files beside it:
//   brume-vexo/brume-vexo.clap
//   brume-vexo/brume-vexo-editor  (Linux) or WebView2Loader.dll (Windows)
//   brume-vexo/Resources/index.html ...
// False when the path cannot be found or memory runs out; the plug-in then
// works without an editor.
bool find_module_paths() {
    char* path = platform_module_path(reinterpret_cast<const void*>(&find_module_paths));
    if (!path) return false;
    char* cut = std::strrchr(path, platform_path_separator());
    if (!cut) {
        std::free(path);
        return false;
    }
    *cut = 0;
    char* resources = join(path, "Resources");
    if (!resources) {
        std::free(path);
        return false;
    }
    g_module_dir = path;
    g_resources_dir = resources;
    return true;
}

// [any thread, never concurrent with another init or deinit]
bool entry_init(const char*) {
    std::lock_guard<std::mutex> hold(g_entry_lock);
    if (g_entry_count++ > 0) return true;
    find_module_paths();
    return true;
}

void entry_deinit() {
    std::lock_guard<std::mutex> hold(g_entry_lock);
    if (g_entry_count == 0) return;  // a deinit without its init changes nothing
    if (--g_entry_count > 0) return;
    std::free(g_module_dir);
    std::free(g_resources_dir);
    g_module_dir = nullptr;
    g_resources_dir = nullptr;
}

// ---------------------------------------------------------------------------
// The factory: one plug-in. Static and stateless; it also answers a host
// that ignored a failed init (there is no failure that would stop the
// filter from working).

uint32_t get_plugin_count(const clap::PluginFactory*) { return 1; }

const clap::PluginDescriptor* get_plugin_descriptor(const clap::PluginFactory*, uint32_t index) {
    return index == 0 ? &kClapDescriptor : nullptr;
}

// [main-thread] No call into the host here: its extensions are asked for in
// the instance's init.
const clap::Plugin* create_plugin(const clap::PluginFactory*, const clap::Host* host, const char* plugin_id) {
    if (!host || !plugin_id || std::strcmp(plugin_id, kClapPluginId) != 0) return nullptr;
    if (host->clap_version.major < 1) return nullptr;  // 0.x were development releases
    return clap_plugin_new(host);
}

const clap::PluginFactory kFactory = {
    .get_plugin_count = get_plugin_count,
    .get_plugin_descriptor = get_plugin_descriptor,
    .create_plugin = create_plugin,
};

// [thread-safe]
const void* get_factory(const char* factory_id) {
    if (factory_id && std::strcmp(factory_id, clap::kPluginFactoryId) == 0) return &kFactory;
    return nullptr;
}

const char* const kFeatures[] = {"audio-effect", "filter", "mono", nullptr};

}  // namespace

const char* clap_module_dir() { return g_module_dir; }
const char* clap_resources_dir() { return g_resources_dir; }

const clap::PluginDescriptor kClapDescriptor = {
    .clap_version = clap::kVersion,
    .id = kClapPluginId,
    .name = "Vexo",
    .vendor = "Brumeworks",
    .url = "https://brume-audio.org/plugins/vexo",
    .manual_url = "",
    .support_url = "",
    .version = VEXO_VERSION_TEXT,
    .description = "Mono resonant band-pass filter, peak 199 Hz to 1013 Hz at 48 kHz, "
                   "swept by a stepped LFO at 0.39 Hz to 25 Hz",
    .features = kFeatures,
};

}  // namespace vexo

// The one export. Windows: named in clap/exports.def; Linux: the version
// script clap/exports.map hides everything else.
#if defined(_WIN32)
#define VEXO_CLAP_EXPORT extern "C"
#else
#define VEXO_CLAP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

VEXO_CLAP_EXPORT const clap::PluginEntry clap_entry = {
    .clap_version = clap::kVersion,
    .init = vexo::entry_init,
    .deinit = vexo::entry_deinit,
    .get_factory = vexo::get_factory,
};
