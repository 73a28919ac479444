// A built LV2 bundle loaded into a lilv world of its own, as a host loads it,
// and the plug-in found in it by URI (null when it is not there). Nodes made
// with node() are freed with the world.
#pragma once

#include <lilv/lilv.h>

#include <string>
#include <vector>

namespace vexo_test {

struct LilvBundle {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvNode*> nodes;

    void open(const std::string& bundle_dir, const char* plugin_uri) {
        world = lilv_world_new();
        const std::string dir = bundle_dir + "/";
        LilvNode* bundle_uri = lilv_new_file_uri(world, nullptr, dir.c_str());
        lilv_world_load_bundle(world, bundle_uri);
        lilv_node_free(bundle_uri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node(plugin_uri));
    }
    void close() {
        for (LilvNode* n : nodes) lilv_node_free(n);
        nodes.clear();
        if (world) lilv_world_free(world);
        world = nullptr;
        plugin = nullptr;
    }
    LilvNode* node(const char* uri) {
        nodes.push_back(lilv_new_uri(world, uri));
        return nodes.back();
    }
};

}  // namespace vexo_test
