// Our own declarations of the VST3 binary interface: result codes, interface
// IDs, the structs with their published layouts, and the function tables in
// slot order. Written from the published facts; no SDK header is used.
//
// The two platforms differ in result code values and in the byte order of
// interface IDs; both variants stand side by side in this one place. Every
// size and offset the plug-in relies on is checked below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vst3 {

using tresult = int32_t;
using TBool = uint8_t;
using char16 = char16_t;  // UTF-16 on both platforms (not wchar_t)
using ParamID = uint32_t;
using ParamValue = double;
using SpeakerArrangement = uint64_t;
using Uid = std::array<uint8_t, 16>;

#if defined(_WIN32)
// Exports come from the module's .def file.
#define VST3_EXPORT extern "C"
// On Windows the result codes are COM HRESULT values. kResultOk and kResultTrue are both 0, and
// kResultFalse is 1. The failure codes have the high bit set, so casting the unsigned literal
// keeps the bit pattern and gives a negative int32; for example, 0x80004002u becomes -2147467262.
constexpr tresult kResultOk = 0;
// Sharing 0 with kResultOk means a yes answer (such as isPlatformTypeSupported) cannot be told
// apart from plain success; callers test for kResultTrue and treat 1 as a valid no.
constexpr tresult kResultTrue = 0;
constexpr tresult kResultFalse = 1;
constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001u);
constexpr tresult kNoInterface = static_cast<tresult>(0x80004002u);
constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057u);
constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000Eu);

// COM layout: first group little-endian, the two 16-bit halves of the second
// group little-endian each, the last eight bytes in order.
constexpr Uid make_uid(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // Traced with the IPluginBase groups (0x22888DDB, 0x156E45AE, ...): a gives DB 8D 88 22. b
    // gives 6E 15 AE 45, because each 16-bit half of b is stored low byte first (0x156E becomes 6E
    // 15, 0x45AE becomes AE 45). c and d then follow high byte first.
    return Uid{uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24),
               uint8_t(b >> 16), uint8_t(b >> 24), uint8_t(b), uint8_t(b >> 8),
               uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c),
               uint8_t(d >> 24), uint8_t(d >> 16), uint8_t(d >> 8), uint8_t(d)};
}
#else
// Outside Windows the entry points need default visibility to stay visible when the module is
// built with hidden symbols. The result codes here are small numbers, and kNoInterface is -1,
// unlike the Windows HRESULTs above.
#define VST3_EXPORT extern "C" __attribute__((visibility("default")))
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = 0;
constexpr tresult kResultFalse = 1;
constexpr tresult kNotImplemented = 3;
constexpr tresult kNoInterface = -1;
constexpr tresult kInvalidArgument = 2;
constexpr tresult kOutOfMemory = 6;

// All sixteen bytes big-endian, in the order the groups are written.
constexpr Uid make_uid(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // The same IPluginBase groups give 22 88 8D DB 15 6E 45 AE ..., so one IID has a different
    // byte sequence on each platform. Only comparisons against these arrays (same_uid) are
    // portable, not raw literals.
    return Uid{uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a),
               uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b),
               uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c),
               uint8_t(d >> 24), uint8_t(d >> 16), uint8_t(d >> 8), uint8_t(d)};
}
#endif

// Interface IDs as published (four 32-bit groups).
constexpr Uid kFUnknownIid = make_uid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
// Each IID is built at compile time by the platform's make_uid, so a host's 16 raw bytes can be
// matched directly with no conversion at run time.
constexpr Uid kIPluginBaseIid = make_uid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
// A factory that answers IPluginFactory3 also has to answer the Factory and Factory2 IIDs, because
// its table (IPluginFactory3Vtbl) extends both in slot order.
constexpr Uid kIPluginFactoryIid = make_uid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
constexpr Uid kIPluginFactory2Iid = make_uid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
constexpr Uid kIPluginFactory3Iid = make_uid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
constexpr Uid kIComponentIid = make_uid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
constexpr Uid kIAudioProcessorIid = make_uid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
constexpr Uid kIProcessContextRequirementsIid = make_uid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
constexpr Uid kIConnectionPointIid = make_uid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
constexpr Uid kIEditControllerIid = make_uid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
constexpr Uid kIMidiMappingIid = make_uid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
constexpr Uid kIPlugViewIid = make_uid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
constexpr Uid kIPlugViewContentScaleSupportIid = make_uid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
constexpr Uid kIBStreamIid = make_uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
constexpr Uid kIParameterChangesIid = make_uid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
constexpr Uid kIParamValueQueueIid = make_uid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
constexpr Uid kIComponentHandlerIid = make_uid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
constexpr Uid kIMessageIid = make_uid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
constexpr Uid kIAttributeListIid = make_uid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
constexpr Uid kIHostApplicationIid = make_uid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
// The host's run loop for views on Linux (Steinberg::Linux), asked for on
// the view's IPlugFrame, and the two handler interfaces the view gives it.
constexpr Uid kIPlugFrameIid = make_uid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
// The view gets this interface by querying the IPlugFrame the host hands to setFrame; it then
// registers file descriptors and timers with it.
constexpr Uid kIRunLoopIid = make_uid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
// The view implements these two handler interfaces and passes their pointers as the handler
// argument to registerEventHandler and registerTimer; the same pointer is later given to the
// unregister calls.
constexpr Uid kIEventHandlerIid = make_uid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
constexpr Uid kITimerHandlerIid = make_uid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

// Constants.
constexpr SpeakerArrangement kSpeakerM = 0x80000;
// These values are used in ProcessSetup::symbolicSampleSize, ProcessData::symbolicSampleSize and
// canProcessSampleSize, and they decide which member of the AudioBusBuffers union is valid.
constexpr int32_t kSample32 = 0;
constexpr int32_t kSample64 = 1;
// PFactoryInfo flags.
constexpr int32_t kClassesDiscardable = 1;
// These are bit flags meant to be combined in PFactoryInfo::flags; for example,
// kComponentNonDiscardable | kUnicode gives 24.
constexpr int32_t kComponentNonDiscardable = 8;
constexpr int32_t kUnicode = 16;
// This value goes in PClassInfo cardinality and means there is no limit on instances.
constexpr int32_t kManyInstances = 0x7FFFFFFF;
// This bit goes in classFlags of PClassInfo2 and PClassInfoW, not in PFactoryInfo::flags.
constexpr uint32_t kDistributable = 1;
// These are ParameterInfo::flags bits; a parameter can be automatable, read-only, or neither.
constexpr int32_t kCanAutomate = 1;
constexpr int32_t kIsReadOnly = 2;
// These are the media type arguments of getBusCount, getBusInfo and activateBus, and also
// BusInfo::mediaType.
constexpr int32_t kAudio = 0;
constexpr int32_t kEvent = 1;
// These are the direction arguments of the bus calls and getBusArrangement.
constexpr int32_t kInput = 0;
constexpr int32_t kOutput = 1;
// kMain is a BusInfo::busType value, and kDefaultActive is a BusInfo::flags bit.
constexpr int32_t kMain = 0;
constexpr uint32_t kDefaultActive = 1;
// These are the mode argument of IBStream::seek: from the start, from the current position, or
// from the end.
constexpr int32_t kIBSeekSet = 0;
constexpr int32_t kIBSeekCur = 1;
constexpr int32_t kIBSeekEnd = 2;

// ---------------------------------------------------------------------------
// Structs

struct PFactoryInfo {
    // The host owns this struct and the plug-in fills it in place. The fixed char arrays sit at
    // offsets 64, 320 and 448, as checked below, so a string longer than its array minus the
    // terminator does not fit.
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
};

// cid holds the 16 class ID bytes in the same platform order make_uid produces; cardinality starts
// at byte 16.
struct PClassInfo {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
};

// The first five fields repeat PClassInfo exactly, so classFlags lands at 116, which equals
// sizeof(PClassInfo). Hosts rely on that shared prefix.
struct PClassInfo2 {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

// This has the same field order as PClassInfo2, but name, vendor, version and sdkVersion are
// UTF-16. Each of those arrays is 128 bytes instead of 64; for example, name spans 52 to 180.
// category and subCategories stay 8-bit.
struct PClassInfoW {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char16 name[64];
    uint32_t classFlags;
    char subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

// name holds 128 UTF-16 units, which is 256 bytes, so busType starts at 12 + 256 = 268.
struct BusInfo {
    int32_t mediaType;
    int32_t direction;
    int32_t channelCount;
    char16 name[128];
    int32_t busType;
    uint32_t flags;
};

struct RoutingInfo {
    int32_t mediaType;
    int32_t busIndex;
    int32_t channel;
};

// Three int32 fields fill 12 bytes. The double needs 8-byte alignment, so 4 bytes of padding put
// sampleRate at 16, and the total size is 24.
struct ProcessSetup {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t maxSamplesPerBlock;
    double sampleRate;
};

// The host sets one bit per channel in silenceFlags when that channel is silent. After
// numChannels, 4 padding bytes align this uint64 at 8. The union holds one pointer to an array of
// channel pointers; which member applies depends on symbolicSampleSize.
struct AudioBusBuffers {
    int32_t numChannels;
    uint64_t silenceFlags;
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

// Five int32 fields end at 20, so inputs lands at 24 after padding. Every offset asserted below
// assumes 8-byte pointers, so a build with 4-byte pointers stops at compile time.
struct ProcessData {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t numSamples;
    int32_t numInputs;
    int32_t numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    // These fields are interface pointers, not tables; reading them goes through
    // vtbl<IParameterChangesVtbl>(ptr). A null pointer here cannot be passed to vtbl.
    void* inputParameterChanges;   // IParameterChanges*
    void* outputParameterChanges;  // IParameterChanges*
    void* inputEvents;
    void* outputEvents;
    void* processContext;
};

// The three String128 arrays (256 bytes each) start at 4, 260 and 516. stepCount ends at 776,
// which is already 8-aligned, so defaultNormalizedValue needs no padding. The total comes to 792.
struct ParameterInfo {
    ParamID id;
    char16 title[128];
    char16 shortTitle[128];
    char16 units[128];
    int32_t stepCount;
    ParamValue defaultNormalizedValue;
    int32_t unitId;
    int32_t flags;
};

struct ViewRect {
    int32_t left, top, right, bottom;
};

// These checks turn any change in layout or padding into a compile error instead of silently
// misreading memory that the host passes in.
static_assert(sizeof(PFactoryInfo) == 452 && offsetof(PFactoryInfo, url) == 64 && offsetof(PFactoryInfo, email) == 320 &&
              offsetof(PFactoryInfo, flags) == 448);
static_assert(sizeof(PClassInfo) == 116 && offsetof(PClassInfo, cardinality) == 16 &&
              offsetof(PClassInfo, category) == 20 && offsetof(PClassInfo, name) == 52);
static_assert(sizeof(PClassInfo2) == 440 && offsetof(PClassInfo2, classFlags) == 116 &&
              offsetof(PClassInfo2, subCategories) == 120 && offsetof(PClassInfo2, vendor) == 248 &&
              offsetof(PClassInfo2, version) == 312 && offsetof(PClassInfo2, sdkVersion) == 376);
static_assert(sizeof(PClassInfoW) == 696 && offsetof(PClassInfoW, name) == 52 &&
              offsetof(PClassInfoW, classFlags) == 180 && offsetof(PClassInfoW, subCategories) == 184 &&
              offsetof(PClassInfoW, vendor) == 312 && offsetof(PClassInfoW, version) == 440 &&
              offsetof(PClassInfoW, sdkVersion) == 568);
static_assert(sizeof(BusInfo) == 276 && offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12 &&
              offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);
static_assert(sizeof(RoutingInfo) == 12);
static_assert(sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, maxSamplesPerBlock) == 8 &&
              offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, silenceFlags) == 8 &&
              offsetof(AudioBusBuffers, channelBuffers32) == 16);
// This sum only works with 8-byte pointers: seven pointers from offset 24 end at 24 + 56 = 80.
static_assert(sizeof(ProcessData) == 80 && offsetof(ProcessData, numSamples) == 8 &&
              offsetof(ProcessData, numInputs) == 12 && offsetof(ProcessData, numOutputs) == 16 &&
              offsetof(ProcessData, inputs) == 24 && offsetof(ProcessData, outputs) == 32 &&
              offsetof(ProcessData, inputParameterChanges) == 40 &&
              offsetof(ProcessData, outputParameterChanges) == 48 && offsetof(ProcessData, inputEvents) == 56 &&
              offsetof(ProcessData, outputEvents) == 64 && offsetof(ProcessData, processContext) == 72);
static_assert(sizeof(ParameterInfo) == 792 && offsetof(ParameterInfo, title) == 4 &&
              offsetof(ParameterInfo, shortTitle) == 260 && offsetof(ParameterInfo, units) == 516 &&
              offsetof(ParameterInfo, stepCount) == 772 && offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
              offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788);
static_assert(sizeof(ViewRect) == 16);

// ---------------------------------------------------------------------------
// Function tables, in slot order. `self` is the interface pointer: the
// address of the object's pointer to this table.

#define VST3_FUNKNOWN_SLOTS                                              \
    tresult (*queryInterface)(void* self, const uint8_t* iid, void** obj); \
    uint32_t (*addRef)(void* self);                                      \
    uint32_t (*release)(void* self)

// These three slots begin every table below. Any interface pointer can therefore be passed to
// queryInterface, addRef or release through this view of its table.
struct FUnknownVtbl {
    VST3_FUNKNOWN_SLOTS;
};

// The Factory, Factory2 and Factory3 slots follow one another in a single table. createInstance
// takes the class ID and IID as raw 16-byte buffers typed as char, so they are compared with
// same_uid.
struct IPluginFactory3Vtbl {
    VST3_FUNKNOWN_SLOTS;
    tresult (*getFactoryInfo)(void* self, PFactoryInfo* info);
    int32_t (*countClasses)(void* self);
    tresult (*getClassInfo)(void* self, int32_t index, PClassInfo* info);
    tresult (*createInstance)(void* self, const char* cid, const char* iid, void** obj);
    tresult (*getClassInfo2)(void* self, int32_t index, PClassInfo2* info);
    tresult (*getClassInfoUnicode)(void* self, int32_t index, PClassInfoW* info);
    tresult (*setHostContext)(void* self, void* context);
};

// initialize and terminate come from IPluginBase and sit at slots 3 and 4, before the IComponent
// methods.
struct IComponentVtbl {
    VST3_FUNKNOWN_SLOTS;
    tresult (*initialize)(void* self, void* context);
    tresult (*terminate)(void* self);
    tresult (*getControllerClassId)(void* self, uint8_t* class_id);
    tresult (*setIoMode)(void* self, int32_t mode);
    int32_t (*getBusCount)(void* self, int32_t type, int32_t dir);
    tresult (*getBusInfo)(void* self, int32_t type, int32_t dir, int32_t index, BusInfo* bus);
    tresult (*getRoutingInfo)(void* self, RoutingInfo* in, RoutingInfo* out);
    tresult (*activateBus)(void* self, int32_t type, int32_t dir, int32_t index, TBool state);
    tresult (*setActive)(void* self, TBool state);
    // stream is an IBStream interface pointer, used through vtbl<IBStreamVtbl>.
    tresult (*setState)(void* self, void* stream);
    tresult (*getState)(void* self, void* stream);
};

struct IAudioProcessorVtbl {
    VST3_FUNKNOWN_SLOTS;
    tresult (*setBusArrangements)(void* self, SpeakerArrangement* inputs, int32_t num_ins,
                                  SpeakerArrangement* outputs, int32_t num_outs);
    tresult (*getBusArrangement)(void* self, int32_t dir, int32_t index, SpeakerArrangement* arr);
    tresult (*canProcessSampleSize)(void* self, int32_t size);
    uint32_t (*getLatencySamples)(void* self);
    tresult (*setupProcessing)(void* self, ProcessSetup* setup);
    tresult (*setProcessing)(void* self, TBool state);
    // data points at a ProcessData that the host owns for the duration of the call only.
    tresult (*process)(void* self, ProcessData* data);
    uint32_t (*getTailSamples)(void* self);
};

struct IProcessContextRequirementsVtbl {
    VST3_FUNKNOWN_SLOTS;
    uint32_t (*getProcessContextRequirements)(void* self);
};

// other is the peer's IConnectionPoint, and message is an IMessage interface pointer.
struct IConnectionPointVtbl {
    VST3_FUNKNOWN_SLOTS;
    tresult (*connect)(void* self, void* other);
    tresult (*disconnect)(void* self, void* other);
    tresult (*notify)(void* self, void* message);
};

struct IEditControllerVtbl {
    VST3_FUNKNOWN_SLOTS;
    tresult (*initialize)(void* self, void* context);
    tresult (*terminate)(void* self);
    tresult (*setComponentState)(void* self, void* stream);
    tresult (*setState)(void* self, void* stream);
    tresult (*getState)(void* self, void* stream);
    int32_t (*getParameterCount)(void* self);
    tresult (*getParameterInfo)(void* self, int32_t index, ParameterInfo* info);
    tresult (*getParamStringByValue)(void* self, ParamID id, ParamValue normalized, char16* string);
    tresult (*getParamValueByString)(void* self, ParamID id, char16* string, ParamValue* normalized);
    ParamValue (*normalizedParamToPlain)(void* self, ParamID id, ParamValue normalized);
    ParamValue (*plainParamToNormalized)(void* self, ParamID id, ParamValue plain);
    ParamValue (*getParamNormalized)(void* self, ParamID id);
    tresult (*setParamNormalized)(void* self, ParamID id, ParamValue value);
    tresult (*setComponentHandler)(void* self, void* handler);
    // The result is an IPlugView interface pointer, or null when there is no view for the given
    // name.
    void* (*createView)(void* self, const char* name);
};

struct IMidiMappingVtbl {
    VST3_FUNKNOWN_SLOTS;
    tresult (*getMidiControllerAssignment)(void* self, int32_t bus_index, int16_t channel, int16_t controller,
                                           ParamID* id);
};

// Counting from queryInterface at 0, onSize is slot 10 and checkSizeConstraint is slot 14; the
// asserts below check both.
struct IPlugViewVtbl {
    VST3_FUNKNOWN_SLOTS;
    tresult (*isPlatformTypeSupported)(void* self, const char* type);
    tresult (*attached)(void* self, void* parent, const char* type);
    tresult (*removed)(void* self);
    tresult (*onWheel)(void* self, float distance);
    tresult (*onKeyDown)(void* self, char16 key, int16_t key_code, int16_t modifiers);
    tresult (*onKeyUp)(void* self, char16 key, int16_t key_code, int16_t modifiers);
    tresult (*getSize)(void* self, ViewRect* size);
    tresult (*onSize)(void* self, ViewRect* new_size);
    tresult (*onFocus)(void* self, TBool state);
    tresult (*setFrame)(void* self, void* frame);
    tresult (*canResize)(void* self);
    tresult (*checkSizeConstraint)(void* self, ViewRect* rect);
};

// The host's display scale for the view (2.0 = 200 %).
struct IPlugViewContentScaleSupportVtbl {
    VST3_FUNKNOWN_SLOTS;
    tresult (*setContentScaleFactor)(void* self, float factor);
};

// Host interfaces the plug-in calls.
struct IBStreamVtbl {
    VST3_FUNKNOWN_SLOTS;
    // The count actually transferred comes back through num_read or num_written. It can be less
    // than num_bytes, so callers check it and not only the result code.
    tresult (*read)(void* self, void* buffer, int32_t num_bytes, int32_t* num_read);
    tresult (*write)(void* self, void* buffer, int32_t num_bytes, int32_t* num_written);
    tresult (*seek)(void* self, int64_t pos, int32_t mode, int64_t* result);
    tresult (*tell)(void* self, int64_t* pos);
};

struct IParamValueQueueVtbl {
    VST3_FUNKNOWN_SLOTS;
    ParamID (*getParameterId)(void* self);
    int32_t (*getPointCount)(void* self);
    // Points are read by index from 0 to getPointCount() - 1; each one gives a sample offset
    // inside the block and a normalized value.
    tresult (*getPoint)(void* self, int32_t index, int32_t* sample_offset, ParamValue* value);
    tresult (*addPoint)(void* self, int32_t sample_offset, ParamValue value, int32_t* index);
};

struct IParameterChangesVtbl {
    VST3_FUNKNOWN_SLOTS;
    int32_t (*getParameterCount)(void* self);
    // The returned queue belongs to the host's changes object; it is used through
    // vtbl<IParamValueQueueVtbl>.
    void* (*getParameterData)(void* self, int32_t index);  // IParamValueQueue*
    void* (*addParameterData)(void* self, const ParamID* id, int32_t* index);
};

struct IComponentHandlerVtbl {
    VST3_FUNKNOWN_SLOTS;
    // Edits from the controller are sent as beginEdit, then any number of performEdit calls, then
    // endEdit, all for the same id.
    tresult (*beginEdit)(void* self, ParamID id);
    tresult (*performEdit)(void* self, ParamID id, ParamValue normalized);
    tresult (*endEdit)(void* self, ParamID id);
    tresult (*restartComponent)(void* self, int32_t flags);
};

// Messages between component and controller (through IConnectionPoint):
// the host makes them (IHostApplication::createInstance), the sender fills
// the ID and the attributes, the receiver reads them inside notify.
struct IHostApplicationVtbl {
    VST3_FUNKNOWN_SLOTS;
    // name receives a String128, which is 128 UTF-16 units.
    tresult (*getName)(void* self, char16* name);  // String128
    tresult (*createInstance)(void* self, const uint8_t* cid, const uint8_t* iid, void** obj);
};

struct IMessageVtbl {
    VST3_FUNKNOWN_SLOTS;
    const char* (*getMessageID)(void* self);
    void (*setMessageID)(void* self, const char* id);
    // No reference is added, so the list must not be released and stays valid only while the
    // message is held.
    void* (*getAttributes)(void* self);  // IAttributeList*, no reference added
};

struct IAttributeListVtbl {
    VST3_FUNKNOWN_SLOTS;
    tresult (*setInt)(void* self, const char* id, int64_t value);
    tresult (*getInt)(void* self, const char* id, int64_t* value);
    tresult (*setFloat)(void* self, const char* id, double value);
    tresult (*getFloat)(void* self, const char* id, double* value);
    tresult (*setString)(void* self, const char* id, const char16* string);
    // size_in_bytes counts bytes, not characters, so a 128-unit buffer is passed as 256.
    tresult (*getString)(void* self, const char* id, char16* string, uint32_t size_in_bytes);
    tresult (*setBinary)(void* self, const char* id, const void* data, uint32_t size);
    tresult (*getBinary)(void* self, const char* id, const void** data, uint32_t* size);
};

struct IPlugFrameVtbl {
    VST3_FUNKNOWN_SLOTS;
    tresult (*resizeView)(void* self, void* view, ViewRect* new_size);
};

struct IRunLoopVtbl {
    VST3_FUNKNOWN_SLOTS;
    // fd is a file descriptor that the host watches; when it becomes ready, the host calls the
    // handler's onFDIsSet with the same fd.
    tresult (*registerEventHandler)(void* self, void* handler, int fd);
    tresult (*unregisterEventHandler)(void* self, void* handler);
    // The host calls onTimer on the handler about every given number of milliseconds until
    // unregisterTimer.
    tresult (*registerTimer)(void* self, void* handler, uint64_t milliseconds);
    tresult (*unregisterTimer)(void* self, void* handler);
};

struct IEventHandlerVtbl {
    VST3_FUNKNOWN_SLOTS;
    void (*onFDIsSet)(void* self, int fd);
};

struct ITimerHandlerVtbl {
    VST3_FUNKNOWN_SLOTS;
    void (*onTimer)(void* self);
};

#undef VST3_FUNKNOWN_SLOTS

// The table of an interface pointer: its first member points to it.
template <typename Vtbl>
inline const Vtbl* vtbl(void* iface) {
    // An interface pointer is the address of a pointer to the table, so one dereference reaches
    // the table. The same pointer is then passed back as self; for example,
    // vtbl<IBStreamVtbl>(s)->read(s, buf, n, &got). iface must not be null.
    return *static_cast<const Vtbl* const*>(iface);
}

// Slot positions that the tests check against the published order.
static_assert(offsetof(IPluginFactory3Vtbl, createInstance) == 6 * sizeof(void*));
// Slots count up from the three FUnknown entries; for example, setHostContext is 3 + 3 + 1 + 2 =
// 9: three Factory methods before createInstance, createInstance itself, then the two Factory2
// methods.
static_assert(offsetof(IPluginFactory3Vtbl, setHostContext) == 9 * sizeof(void*));
static_assert(offsetof(IComponentVtbl, getState) == 13 * sizeof(void*));
static_assert(offsetof(IAudioProcessorVtbl, getTailSamples) == 10 * sizeof(void*));
static_assert(offsetof(IEditControllerVtbl, createView) == 17 * sizeof(void*));
static_assert(offsetof(IBStreamVtbl, tell) == 6 * sizeof(void*));
static_assert(offsetof(IParamValueQueueVtbl, addPoint) == 6 * sizeof(void*));
static_assert(offsetof(IComponentHandlerVtbl, restartComponent) == 6 * sizeof(void*));
static_assert(offsetof(IPlugViewVtbl, onSize) == 10 * sizeof(void*));
static_assert(offsetof(IPlugViewVtbl, checkSizeConstraint) == 14 * sizeof(void*));
static_assert(offsetof(IPlugViewContentScaleSupportVtbl, setContentScaleFactor) == 3 * sizeof(void*));
static_assert(offsetof(IHostApplicationVtbl, createInstance) == 4 * sizeof(void*));
static_assert(offsetof(IPlugFrameVtbl, resizeView) == 3 * sizeof(void*));
static_assert(offsetof(IRunLoopVtbl, unregisterTimer) == 6 * sizeof(void*));
static_assert(offsetof(IEventHandlerVtbl, onFDIsSet) == 3 * sizeof(void*));
static_assert(offsetof(ITimerHandlerVtbl, onTimer) == 3 * sizeof(void*));
static_assert(offsetof(IMessageVtbl, getAttributes) == 5 * sizeof(void*));
// getFloat is 3 + 3, after setInt, getInt and setFloat, and getBinary is the last of eight
// methods, at 3 + 7 = 10.
static_assert(offsetof(IAttributeListVtbl, getFloat) == 6 * sizeof(void*));
static_assert(offsetof(IAttributeListVtbl, getBinary) == 10 * sizeof(void*));

// Compares 16 bytes one at a time against an IID already in this platform's byte order. a must
// point at 16 readable bytes, such as the iid argument of queryInterface or createInstance.
inline bool same_uid(const void* a, const Uid& b) {
    const uint8_t* p = static_cast<const uint8_t*>(a);
    for (size_t i = 0; i < 16; ++i)
        if (p[i] != b[i]) return false;
    return true;
}

}  // namespace vst3
