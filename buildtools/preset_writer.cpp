// Build tool: writes the factory presets of engine/presets.h in the forms
// hosts list them, so that no preset value is typed anywhere else:
//
//   preset_writer lv2 <manifest text> <LV2 bundle folder>
//       the bundle's manifest.ttl (the configured manifest text followed by a
//       pset:Preset declaration per preset) and presets.ttl (each preset's
//       label, comment and port values)
//   preset_writer vst3 <linux|windows> <folder>
//       <folder>/<vendor>/<plug-in name>/<preset name>.vstpreset per preset,
//       whose state is the plug-in's own state stream for that platform
//   preset_writer table
//       the README's table of the presets (Markdown, between the markers
//       kTableBegin and kTableEnd below; a test compares the README with it)
//
// Runs on the build machine, also for the Windows build, which compiles it
// with the build machine's own compiler: it must stay free of anything that
// differs between the platforms it writes for, and it writes what a freshly
// created, never activated plug-in of that platform would save, nothing else.
//
// A .vstpreset as written (all numbers little-endian):
//   0   "VST3"
//   4   int32 1                      version
//   8   "4C9D2E610B7A4F359E21C8D357A0B6F4"  the component's class ID, 32 hex digits
//   40  int64 offset of the chunk list
//   48  the "Comp" chunk: the state stream (5632 bytes)
//       the "Info" chunk: <?xml version="1.0" encoding="utf-8"?>\n<MetaInfo>\n
//                         \t<Attr id="MediaType" value="VstPreset" .../>\n ... </MetaInfo>\n
//   the chunk list: "List", int32 2, then per chunk its id ("Comp", "Info"),
//   int64 offset and int64 size
//
// presets.ttl as written begins:
//   <https://brume-audio.org/plugins/vexo/presets/low-band>
//       a pset:Preset ;
//       lv2:appliesTo <https://brume-audio.org/plugins/vexo> ;
//       rdfs:label "Low Band" ;
//       rdfs:comment "a still, low band-pass around 208 Hz for muffled, boxy tones" ;
//       lv2:port [
//           lv2:symbol "cutoff" ;
//           pset:value 3.0
//       ] , [ ...
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/params.h"
#include "engine/presets.h"
#include "state/state_alloc.h"
#include "state/state_archive.h"
#include "buildtools/tool_text.h"
#include "vst3/vst3_factory_table.h"

namespace {

using vexo::FactoryPreset;
using vexo::kFactoryPresets;

// The plug-in the presets apply to (the URI in manifest.ttl and vexo.ttl).
constexpr char kPluginUri[] = "https://brume-audio.org/plugins/vexo";

bool write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) {
        std::perror(path.c_str());
        std::remove(path.c_str());
        return false;
    }
    return true;
}

bool read_file(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// ---------------------------------------------------------------------------
// LV2

std::string preset_uri(const FactoryPreset& p) {
    std::string uri = "<";
    uri += vexo::kFactoryPresetUriBase;
    uri += p.slug;
    return uri + ">";
}

// The lines that start each preset's description in both files: its
// resource, its type and the plug-in it applies to.
std::string preset_head(const FactoryPreset& p) {
    std::string t = "\n";
    t += preset_uri(p);
    t += "\n    a pset:Preset ;\n    lv2:appliesTo <";
    t += kPluginUri;
    return t + "> ;\n";
}

const char kPrefixes[] =
    "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

// The declarations hosts find in the manifest: each preset, the plug-in it
// applies to and the file that describes it.
std::string manifest_presets() {
    std::string t = "\n# Factory presets, written by the build from engine/presets.h; presets.ttl\n"
                    "# describes them.\n";
    t += kPrefixes;
    for (const FactoryPreset& p : kFactoryPresets) t += preset_head(p) + "    rdfs:seeAlso <presets.ttl> .\n";
    return t;
}

std::string presets_ttl() {
    std::string t = "# Vexo's factory presets, written by the build from engine/presets.h: the\n"
                    "# name, what it sounds like and the value of each control.\n";
    t += kPrefixes;
    for (const FactoryPreset& p : kFactoryPresets) {
        t += preset_head(p);
        t += "    rdfs:label " + vexo::quoted_string(p.name) + " ;\n";
        t += "    rdfs:comment " + vexo::quoted_string(p.idea) + " ;\n";
        t += "    lv2:port [\n";
        // The control ports' symbols are the parameters' state keys.
        for (uint32_t i = 0; i < vexo::kInputParamCount; ++i) {
            t += std::string("        lv2:symbol ") + vexo::quoted_string(vexo::kParams[i].state_key) + " ;\n";
            t += "        pset:value " + std::to_string(p.values[i]) + ".0\n";
            t += i + 1 < vexo::kInputParamCount ? "    ] , [\n" : "    ] .\n";
        }
    }
    return t;
}

int write_lv2(const char* manifest_text, const char* bundle) {
    std::string manifest;
    if (!read_file(manifest_text, &manifest)) return 1;
    if (!manifest.empty() && manifest.back() != '\n') manifest += '\n';
    manifest += manifest_presets();
    const std::string dir = std::string(bundle) + "/";
    return write_file(dir + "manifest.ttl", manifest) && write_file(dir + "presets.ttl", presets_ttl()) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// VST3

const vexo::ClassRow* component_class() {
    for (const vexo::ClassRow& row : vexo::kClasses)
        if (row.cid == vexo::kComponentCid) return &row;
    return nullptr;
}

std::string xml_escaped(const char* s) {
    std::string out;
    for (; *s; ++s) {
        switch (*s) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += *s;
        }
    }
    return out;
}

// The meta information hosts show for a preset file.
std::string info_xml(const vexo::ClassRow& component, const FactoryPreset& p) {
    const auto attr = [](const char* id, const std::string& value) {
        return std::string("\t<Attr id=\"") + id + "\" value=\"" + value +
               "\" type=\"string\" flags=\"writeProtected\"/>\n";
    };
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MetaInfo>\n";
    x += attr("MediaType", "VstPreset");
    x += attr("PlugInName", xml_escaped(component.name));
    x += attr("PlugInCategory", xml_escaped(component.subcategories));
    x += attr("Name", xml_escaped(p.name));
    return x + "</MetaInfo>\n";
}

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The state a fresh component of the `platform` build gives from getState
// after these values were set: format "vst3", sample rate 0 (never
// activated).
bool component_state(const char* platform, const FactoryPreset& p, std::string* out) {
    size_t len = 0;
    void* bytes = vexo::plugin_state_encode_for_platform(platform, "vst3", 4, 0.0f, static_cast<float>(p.values[0]),
                                                         static_cast<float>(p.values[1]),
                                                         static_cast<float>(p.values[2]), &len);
    if (!bytes) return false;
    out->assign(static_cast<const char*>(bytes), len);
    vexo::state_free(bytes);
    return true;
}

std::string vstpreset(const vexo::ClassRow& component, const std::string& state, const std::string& info) {
    struct Chunk {
        const char* id;
        const std::string* data;
    };
    const Chunk chunks[] = {{"Comp", &state}, {"Info", &info}};
    constexpr uint64_t kHeaderSize = 4 + 4 + 32 + 8;
    uint64_t list_offset = kHeaderSize;
    for (const Chunk& c : chunks) list_offset += c.data->size();

    std::string out = "VST3";
    put32(out, 1);
    out += vexo::class_id_text(component.cid);
    put64(out, list_offset);
    for (const Chunk& c : chunks) out += *c.data;
    out += "List";
    put32(out, sizeof chunks / sizeof chunks[0]);
    uint64_t offset = kHeaderSize;
    for (const Chunk& c : chunks) {
        out.append(c.id, 4);
        put64(out, offset);
        put64(out, c.data->size());
        offset += c.data->size();
    }
    return out;
}

int write_vst3(const char* platform, const char* folder) {
    if (std::strcmp(platform, "linux") != 0 && std::strcmp(platform, "windows") != 0) {
        std::fprintf(stderr, "preset_writer: the platform is linux or windows, not %s\n", platform);
        return 2;
    }
    const vexo::ClassRow* component = component_class();
    if (!component) {
        std::fprintf(stderr, "preset_writer: the class table has no component\n");
        return 1;
    }
    // Where hosts look for a plug-in's presets: <vendor>/<plug-in name>/.
    const std::filesystem::path dir = std::filesystem::path(folder) / vexo::kFactoryVendor / component->name;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "preset_writer: %s: %s\n", dir.string().c_str(), error.message().c_str());
        return 1;
    }
    for (const FactoryPreset& p : kFactoryPresets) {
        std::string state;
        if (!component_state(platform, p, &state)) {
            std::fprintf(stderr, "preset_writer: out of memory\n");
            return 1;
        }
        const std::string file = (dir / (std::string(p.name) + ".vstpreset")).string();
        if (!write_file(file, vstpreset(*component, state, info_xml(*component, p)))) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// README

constexpr char kTableBegin[] = "<!-- presets: generated by preset_writer table; do not edit by hand -->\n";
constexpr char kTableEnd[] = "<!-- end of presets -->\n";

// A Markdown table cell: '|' would end the cell.
std::string cell(const char* s) {
    std::string out;
    for (; *s; ++s) {
        if (*s == '|') out += '\\';
        out += *s;
    }
    return out;
}

int table() {
    std::string t = kTableBegin;
    t += "\n| preset | Cutoff | LFO Amount | LFO Speed | what it sounds like |\n|---|---|---|---|---|\n";
    for (const FactoryPreset& p : kFactoryPresets) {
        t += "| " + cell(p.name);
        for (int v : p.values) t += " | " + std::to_string(v);
        t += " | " + cell(p.idea) + " |\n";
    }
    t += '\n';
    t += kTableEnd;
    std::fputs(t.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lv2" && argc == 4) return write_lv2(argv[2], argv[3]);
    if (mode == "vst3" && argc == 4) return write_vst3(argv[2], argv[3]);
    if (mode == "table" && argc == 2) return table();
    std::fprintf(stderr,
                 "usage: preset_writer lv2 <manifest text> <LV2 bundle folder>\n"
                 "       preset_writer vst3 <linux|windows> <folder>\n"
                 "       preset_writer table\n");
    return 2;
}
