// Moves a saved state between builds and formats: "save" writes the state of
// an instance set to the given values (the LV2 state property, or what the
// CLAP module's state extension writes), "load" restores a file into a fresh
// instance and prints the values the instance then holds. The module is the
// LV2 bundle's library or a .clap file.
//   state_tool save <module> <file> <cutoff> <lfo_amt> <lfo_speed>
//   state_tool load <module> <file>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clap_host.h"
#include "lv2_host.h"
#include "state/state_archive.h"

using namespace vexo_test;

namespace {

// The key under which the file's bytes are handed to restore; it is mapped to a URID through the
// host's map first.
constexpr const char* kStateKey = "https://brume-audio.org/plugins/vexo#state_data";

// Succeeds only when the plug-in has a state interface, save reports success and at least one
// property was stored; callers then take the last stored property's bytes as the state.
bool save_to(const LV2_Descriptor* desc, Lv2Plugin& p, HostFeatures& host, PropertyStore& store) {
    auto* iface = state_interface(desc);
    return iface && iface->save(p.handle, PropertyStore::store, &store, 0, host.list) == LV2_STATE_SUCCESS &&
           !store.props.empty();
}

// Appends the whole file to bytes in 4096-byte pieces; a read error ends the loop like end of
// file, and an empty file yields true with no bytes.
bool read_file(const char* path, std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// Fails if the open, the write or the close fails; the close runs before ok is checked, so an
// opened file is always closed.
bool write_file(const char* path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// In save mode the values go in as events at sample 0, and the one-frame run applies them before
// the state is taken. In load mode the printed values are read back through the instance after a
// one-frame run.
int clap_tool(const std::string& mode, int argc, char** argv) {
    LoadedClap module(argv[2]);
    TestHost host;
    host.offer_gui = host.offer_timer = host.offer_fd = false;
    ClapInstance p(module, host, 64);
    if (!p.plugin || !p.activate(48000, 1, 64)) {
        std::fprintf(stderr, "cannot load %s\n", argv[2]);
        return 1;
    }
    const clap::Id ids[3] = {kClapCutoff, kClapLfoAmt, kClapLfoSpeed};
    // Save needs exactly seven arguments; any other count falls through to "bad arguments" and
    // exit code 2.
    if (mode == "save" && argc == 7) {
        for (int i = 0; i < 3; ++i) p.in_events.value(ids[i], 0, std::atof(argv[4 + i]));
        p.run(1);
        const std::vector<unsigned char> bytes = p.save();
        if (bytes.empty() || !write_file(argv[3], bytes)) return 1;
        std::printf("saved %zu bytes\n", bytes.size());
        return 0;
    }
    if (mode == "load") {
        std::vector<unsigned char> bytes;
        if (!read_file(argv[3], bytes)) return 1;
        if (!p.load(bytes)) {
            std::printf("restore refused\n");
            return 1;
        }
        p.run(1);
        std::printf("values %g %g %g\n", p.value(ids[0]), p.value(ids[1]), p.value(ids[2]));
        return 0;
    }
    std::fprintf(stderr, "bad arguments\n");
    return 2;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Fewer than four arguments is a usage error; a module path ending in ".clap" goes to the CLAP
// branch, and any other path is loaded as the LV2 library.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s save|load <module> <file> [cutoff lfo_amt lfo_speed]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (ends_with(argv[2], ".clap")) return clap_tool(mode, argc, argv);
    LoadedModule module(argv[2]);
    const LV2_Descriptor* desc = module.descriptor();
    if (!desc) {
        std::fprintf(stderr, "cannot load %s\n", argv[2]);
        return 1;
    }
    HostFeatures host;
    Lv2Plugin p(desc, 48000, host.list, 64);
    PropertyStore store;

    // The controls are set before activate and the one-frame run, so the state saved afterwards
    // holds them.
    if (mode == "save" && argc == 7) {
        for (int i = 0; i < 3; ++i) p.controls[i] = static_cast<float>(std::atof(argv[4 + i]));
        desc->activate(p.handle);
        p.run(1);
        if (!save_to(desc, p, host, store)) return 1;
        const auto& v = store.props.back().value;
        if (!write_file(argv[3], v)) return 1;
        std::printf("saved %zu bytes\n", v.size());
        return 0;
    }
    if (mode == "load") {
        std::vector<unsigned char> bytes;
        if (!read_file(argv[3], bytes)) return 1;
        // With ports 2 to 4 disconnected, the next run cannot overwrite the restored values with
        // port values.
        for (uint32_t port = 2; port <= 4; ++port) desc->connect_port(p.handle, port, nullptr);
        desc->activate(p.handle);
        PropertyStore in;
        // The file's bytes become a single Chunk-typed property under kStateKey, which retrieve
        // hands back to restore.
        in.props.push_back({host.map.map(host.map.handle, kStateKey), host.map.map(host.map.handle, LV2_ATOM__Chunk), 3,
                            bytes});
        auto* iface = state_interface(desc);
        if (iface->restore(p.handle, PropertyStore::retrieve, &in, 0, host.list) != LV2_STATE_SUCCESS) {
            std::printf("restore refused\n");
            return 1;
        }
        p.run(1);
        if (!save_to(desc, p, host, store)) return 1;
        // The values the instance now holds, read from its own saved state.
        const auto& v = store.props.back().value;
        // Each value starts at -1, so an index the archive never sets prints as -1. The sink
        // ignores its first two callbacks and stores value x at index i; a nonzero result from
        // plugin_state_load exits with 1.
        float values[3] = {-1, -1, -1};
        vexo::StateSink sink{values, [](void*) {}, [](void*) {},
                             [](void* d, uint32_t i, float x) { static_cast<float*>(d)[i] = x; }};
        if (vexo::plugin_state_load(v.data(), v.size(), &sink) != 0) return 1;
        std::printf("values %g %g %g\n", values[0], values[1], values[2]);
        return 0;
    }
    std::fprintf(stderr, "bad arguments\n");
    return 2;
}
