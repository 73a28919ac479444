// Build tool: writes a VST3 bundle's Contents/Resources/moduleinfo.json, the
// file from which hosts list a module's classes without loading it. It is
// made from the factory's own constants (vst3_factory_table.h), so it says
// what the module's factory answers, field for field, in the layout
// Steinberg's moduleinfotool writes but as strict JSON (no trailing commas).
// Runs on the build machine, also for the Windows bundle: it must stay free
// of anything platform-specific.
//
// Usage: moduleinfo_writer <module name> <output file>
// The text it writes begins:
//   {
//     "Name": "brume-vexo",
//     "Version": "1.2.5.1",
//     "Factory Info": {
//       "Vendor": "Brumeworks",
#include <cstdio>
#include <string>

#include "buildtools/tool_text.h"
#include "vst3/vst3_factory_table.h"

namespace {

// An indenting JSON emitter: two spaces a level, one member a line, commas
// only between members, empty containers as [] and {}.
struct JsonText {
    std::string out;
    int depth = 0;
    bool empty = true;  // nothing written yet in the open container

    void quote(const char* s) { out += vexo::quoted_string(s); }
    void newline() {
        out += '\n';
        out.append(static_cast<size_t>(2 * depth), ' ');
    }
    // Starts a member (with its key, inside an object) or an array element.
    void item(const char* key) {
        if (depth > 0) {
            if (!empty) out += ',';
            newline();
        }
        empty = false;
        if (key) {
            quote(key);
            out += ": ";
        }
    }
    void open(const char* key, char bracket) {
        item(key);
        out += bracket;
        ++depth;
        empty = true;
    }
    void close(char bracket) {
        --depth;
        if (!empty) newline();
        out += bracket;
        empty = false;
    }
    void text(const char* key, const char* value) {
        item(key);
        quote(value);
    }
    void number(const char* key, long long value) {
        item(key);
        out += std::to_string(value);
    }
    void boolean(const char* key, bool value) {
        item(key);
        out += value ? "true" : "false";
    }
};

void write_class(JsonText& j, const vexo::ClassRow& row) {
    j.open(nullptr, '{');
    j.text("CID", vexo::class_id_text(row.cid).c_str());
    j.text("Category", row.category);
    j.text("Name", row.name);
    // Hosts show the factory's vendor for a class that names none.
    j.text("Vendor", vexo::kClassVendor[0] ? vexo::kClassVendor : vexo::kFactoryVendor);
    j.text("Version", vexo::kClassVersion);
    // Hosts read the Unicode class record when the factory offers it, as
    // ours does; its SDK version is the one they compare.
    j.text("SDKVersion", vexo::kSdkVersionW);
    // The "|"-separated sub-categories as a list, left out when empty.
    if (row.subcategories[0]) {
        j.open("Sub Categories", '[');
        std::string part;
        for (const char* c = row.subcategories;; ++c) {
            if (*c == '|' || *c == 0) {
                j.text(nullptr, part.c_str());
                part.clear();
                if (*c == 0) break;
            } else {
                part += *c;
            }
        }
        j.close(']');
    }
    j.number("Class Flags", row.flags);
    j.number("Cardinality", vexo::kClassCardinality);
    j.open("Snapshots", '[');
    j.close(']');
    j.close('}');
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: moduleinfo_writer <module name> <output file>\n");
        return 2;
    }
    JsonText j;
    j.open(nullptr, '{');
    j.text("Name", argv[1]);
    j.text("Version", vexo::kClassVersion);
    j.open("Factory Info", '{');
    j.text("Vendor", vexo::kFactoryVendor);
    j.text("URL", vexo::kFactoryUrl);
    j.text("E-Mail", vexo::kFactoryEmail);
    j.open("Flags", '{');
    j.boolean("Unicode", (vexo::kFactoryFlags & vst3::kUnicode) != 0);
    j.boolean("Classes Discardable", (vexo::kFactoryFlags & vst3::kClassesDiscardable) != 0);
    j.boolean("Component Non Discardable", (vexo::kFactoryFlags & vst3::kComponentNonDiscardable) != 0);
    j.close('}');
    j.close('}');
    j.open("Classes", '[');
    for (const vexo::ClassRow& row : vexo::kClasses) write_class(j, row);
    j.close(']');
    j.close('}');
    j.out += '\n';

    FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
        std::perror(argv[2]);
        return 1;
    }
    const bool written = std::fwrite(j.out.data(), 1, j.out.size(), f) == j.out.size();
    if (std::fclose(f) != 0 || !written) {
        std::perror(argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
