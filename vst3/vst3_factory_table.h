// What the plug-in factory says about the module, as plain constants: the
// factory information and the class table. The factory (vst3_module.cpp)
// reports exactly these, and the build turns the same constants into the
// bundle's Contents/Resources/moduleinfo.json (buildtools/moduleinfo_writer.cpp),
// so that the file hosts read without loading the module can never drift
// from what the module answers.
//
// Plain data only, with no platform-specific code: the Windows build also
// compiles this header with the build machine's own compiler.
#pragma once

#include <cstdint>

#include "vexo_version.h"
#include "vst3_abi.h"

namespace vexo {

// Factory information (PFactoryInfo).
inline constexpr char kFactoryVendor[] = "Brumeworks";
inline constexpr char kFactoryUrl[] = "https://brume-audio.org";
inline constexpr char kFactoryEmail[] = "support@brume-audio.org";
inline constexpr int32_t kFactoryFlags = vst3::kUnicode;

// The class IDs as their four 32-bit groups, the form in which they are
// written (moduleinfo.json prints them as 32 hex digits in this order).
// Each platform stores them in its own byte order (vst3::make_uid). Chosen
// once; hosts store them in projects, so they never change.
inline constexpr uint32_t kComponentCid[4] = {0x4C9D2E61, 0x0B7A4F35, 0x9E21C8D3, 0x57A0B6F4};
inline constexpr uint32_t kControllerCid[4] = {0x8F3B61C2, 0xD4E94A07, 0xB15C2F98, 0x6E03D7A1};

// What every class reports as its version, its vendor (empty: hosts take the
// factory's vendor) and its SDK version. The extended record (PClassInfo2)
// names the SDK and its framework, the Unicode record (PClassInfoW) the SDK
// alone.
inline constexpr char kClassVersion[] = VEXO_VERSION_TEXT;
inline constexpr char kClassVendor[] = "";
inline constexpr char kSdkVersion2[] = "VST 3.8.0 | Gantry";
inline constexpr char kSdkVersionW[] = "VST 3.8.0";
inline constexpr int32_t kClassCardinality = vst3::kManyInstances;

struct ClassRow {
    const uint32_t* cid;  // four groups
    const char* category;
    const char* name;
    uint32_t flags;
    const char* subcategories;  // "|"-separated, as PClassInfo2 carries them
};

inline constexpr int32_t kClassCount = 2;
inline constexpr ClassRow kClasses[kClassCount] = {
    {kComponentCid, "Audio Module Class", "Vexo", vst3::kDistributable, "Fx|Filter"},
    {kControllerCid, "Component Controller Class", "Vexo Controller", 0, ""},
};

}  // namespace vexo
