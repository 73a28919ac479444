// Our own declarations of the WebView2 COM interfaces the editor uses, written
// from the published slot tables (no Microsoft header exists for mingw-w64).
// Windows only.
//
// Each interface is a C-style record whose first member points to its table
// of functions, so that every slot offset can be checked at compile time:
// a missing or misplaced slot compiles but fails silently at run time, so the
// checks below are the only thing that catches it. Slots the editor never
// calls are kept as opaque pointers, named after their methods.
//
// Derived interfaces embed the table of their base as the member `base`, so
// an object that implements ICoreWebView2Settings6 also serves every older
// settings interface with the same table pointer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The GNU `##__VA_ARGS__` form drops the trailing comma when a method takes nothing beyond `self`,
// as Close does. That lets one macro declare every typed slot as a stdcall function pointer whose
// first parameter is the interface record itself.
#define WV2_METHOD(name, Self, ...) HRESULT(STDMETHODCALLTYPE* name)(Self * self, ##__VA_ARGS__)

// These forward declarations let each table name the interface types of the others before those
// types are defined. The five handler records among them are completed by WV2_HANDLER further
// down.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Controller4;
struct ICoreWebView2Environment;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2Settings;
struct ICoreWebView2Settings3;
struct ICoreWebView2Settings4;
struct ICoreWebView2Settings5;
struct ICoreWebView2Settings6;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;

// Registration token of the add_* calls: one 64-bit value.
struct Wv2EventToken {
    // The runtime fills this through the pointer passed to an add_* call, and the size check at
    // the end pins it to eight bytes.
    int64_t value;
};

// The fixed int32_t underlying type keeps the value four bytes wide when MoveFocus receives it by
// value, the width a C enum argument has.
enum Wv2MoveFocusReason : int32_t {
    WV2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
    WV2_MOVE_FOCUS_REASON_NEXT = 1,
    WV2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};
// COREWEBVIEW2_BOUNDS_MODE: how put_Bounds is read (Controller3).
enum Wv2BoundsMode : int32_t {
    WV2_BOUNDS_MODE_USE_RAW_PIXELS = 0,
    WV2_BOUNDS_MODE_USE_RASTERIZATION_SCALE = 1,
};

// The three IUnknown slots that open every table.
#define WV2_IUNKNOWN_SLOTS(Self)                                                         \
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self * self, const GUID* iid, void** out); \
    ULONG(STDMETHODCALLTYPE* AddRef)(Self * self);                                       \
    ULONG(STDMETHODCALLTYPE* Release)(Self * self)

// Any COM object, seen only through IUnknown.
struct Wv2Unknown;
// This is the smallest table: the IUnknown trio and nothing else. Wv2RuntimeEntryFn takes its
// options through it, because it assumes nothing of that object beyond IUnknown.
struct Wv2UnknownVtbl {
    WV2_IUNKNOWN_SLOTS(Wv2Unknown);
};
// Every interface record in this header has this shape: one pointer to a constant table. A pointer
// to a derived record can therefore be reinterpreted as its base record, because the derived table
// starts with the base table.
struct Wv2Unknown {
    const Wv2UnknownVtbl* lpVtbl;
};

// ---------------------------------------------------------------------------
// Environment and its options

struct ICoreWebView2EnvironmentVtbl {
    // This is the only environment method the editor calls. Its result does not come back in the
    // return value; it arrives later through the Invoke of the handler passed here.
    WV2_IUNKNOWN_SLOTS(ICoreWebView2Environment);
    WV2_METHOD(CreateCoreWebView2Controller, ICoreWebView2Environment, HWND parent_window,
               ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
    // These four opaque slots exist so that the table comes to the eight slots asserted below.
    void* CreateWebResourceResponse;
    void* get_BrowserVersionString;
    void* add_NewBrowserVersionAvailable;
    void* remove_NewBrowserVersionAvailable;
};
struct ICoreWebView2Environment {
    const ICoreWebView2EnvironmentVtbl* lpVtbl;
};

// The editor implements this table itself, in webview2_glue.cpp, rather than receiving it from the
// runtime. Every slot is therefore typed, since the runtime may call any of them. Getters hand out
// copies that the caller frees with CoTaskMemFree.
struct ICoreWebView2EnvironmentOptionsVtbl {
    WV2_IUNKNOWN_SLOTS(ICoreWebView2EnvironmentOptions);
    WV2_METHOD(get_AdditionalBrowserArguments, ICoreWebView2EnvironmentOptions, LPWSTR* value);
    WV2_METHOD(put_AdditionalBrowserArguments, ICoreWebView2EnvironmentOptions, LPCWSTR value);
    WV2_METHOD(get_Language, ICoreWebView2EnvironmentOptions, LPWSTR* value);
    WV2_METHOD(put_Language, ICoreWebView2EnvironmentOptions, LPCWSTR value);
    WV2_METHOD(get_TargetCompatibleBrowserVersion, ICoreWebView2EnvironmentOptions, LPWSTR* value);
    WV2_METHOD(put_TargetCompatibleBrowserVersion, ICoreWebView2EnvironmentOptions, LPCWSTR value);
    WV2_METHOD(get_AllowSingleSignOnUsingOSPrimaryAccount, ICoreWebView2EnvironmentOptions, BOOL* allow);
    WV2_METHOD(put_AllowSingleSignOnUsingOSPrimaryAccount, ICoreWebView2EnvironmentOptions, BOOL allow);
};
struct ICoreWebView2EnvironmentOptions {
    const ICoreWebView2EnvironmentOptionsVtbl* lpVtbl;
};

// ---------------------------------------------------------------------------
// Controller (and Controller2 to 4, which only add slots)

struct ICoreWebView2ControllerVtbl {
    // Between the IUnknown trio and Close, the opaque slots only keep the typed ones at the
    // offsets checked below, for example put_Bounds at 6 and MoveFocus at 12.
    WV2_IUNKNOWN_SLOTS(ICoreWebView2Controller);
    void* get_IsVisible;
    WV2_METHOD(put_IsVisible, ICoreWebView2Controller, BOOL visible);
    void* get_Bounds;
    // The RECT is passed by value as 16 bytes, a width the checks at the end assert. The glue
    // passes the editor window's client rectangle here.
    WV2_METHOD(put_Bounds, ICoreWebView2Controller, RECT bounds);
    void* get_ZoomFactor;
    void* put_ZoomFactor;
    void* add_ZoomFactorChanged;
    void* remove_ZoomFactorChanged;
    void* SetBoundsAndZoomFactor;
    WV2_METHOD(MoveFocus, ICoreWebView2Controller, Wv2MoveFocusReason reason);
    void* add_MoveFocusRequested;
    void* remove_MoveFocusRequested;
    void* add_GotFocus;
    void* remove_GotFocus;
    void* add_LostFocus;
    void* remove_LostFocus;
    void* add_AcceleratorKeyPressed;
    void* remove_AcceleratorKeyPressed;
    void* get_ParentWindow;
    void* put_ParentWindow;
    void* NotifyParentWindowPositionChanged;
    WV2_METHOD(Close, ICoreWebView2Controller);
    // The callers in the glue release the returned web view once they are done with it; it is
    // never kept.
    WV2_METHOD(get_CoreWebView2, ICoreWebView2Controller, ICoreWebView2** web_view);
};
struct ICoreWebView2Controller {
    const ICoreWebView2ControllerVtbl* lpVtbl;
};

// Controller2 and Controller3 have no record of their own. webview_apply_scale asks for
// Controller3 but calls it through this record, which is sound only for slots up to 35, the last
// Controller3 slot. put_AllowExternalDrop at 37 must only be called on a pointer obtained for
// Controller4.
struct ICoreWebView2Controller4Vtbl {
    // Embedding the whole base table keeps slots 0 to 25 at their offsets, so `base.Release`
    // reaches the IUnknown slot of a Controller4 pointer.
    ICoreWebView2ControllerVtbl base;
    void* get_DefaultBackgroundColor;  // Controller2
    void* put_DefaultBackgroundColor;
    void* get_RasterizationScale;  // Controller3
    // The scale is a plain double passed by value. The editor sets it only together with raw-pixel
    // bounds mode, in webview_apply_scale.
    WV2_METHOD(put_RasterizationScale, ICoreWebView2Controller4, double scale);
    void* get_ShouldDetectMonitorScaleChanges;
    WV2_METHOD(put_ShouldDetectMonitorScaleChanges, ICoreWebView2Controller4, BOOL value);
    void* add_RasterizationScaleChanged;
    void* remove_RasterizationScaleChanged;
    void* get_BoundsMode;
    WV2_METHOD(put_BoundsMode, ICoreWebView2Controller4, Wv2BoundsMode mode);
    void* get_AllowExternalDrop;  // Controller4
    WV2_METHOD(put_AllowExternalDrop, ICoreWebView2Controller4, BOOL allow);
};
struct ICoreWebView2Controller4 {
    const ICoreWebView2Controller4Vtbl* lpVtbl;
};

// ---------------------------------------------------------------------------
// The web view

struct ICoreWebView2Vtbl {
    // Only the typed members are called. The opaque ones fill the gaps between them, so get_Source
    // at slot 4 is what puts Navigate at 5 and NavigateToString at 6 is what puts
    // add_NavigationStarting at 7.
    WV2_IUNKNOWN_SLOTS(ICoreWebView2);
    WV2_METHOD(get_Settings, ICoreWebView2, ICoreWebView2Settings** settings);
    void* get_Source;
    WV2_METHOD(Navigate, ICoreWebView2, LPCWSTR uri);
    void* NavigateToString;
    // The runtime fills in the token that a remove_NavigationStarting call would take. The editor
    // makes no such call.
    WV2_METHOD(add_NavigationStarting, ICoreWebView2, ICoreWebView2NavigationStartingEventHandler* handler,
               Wv2EventToken* token);
    void* remove_NavigationStarting;
    void* add_ContentLoading;
    void* remove_ContentLoading;
    void* add_SourceChanged;
    void* remove_SourceChanged;
    void* add_HistoryChanged;
    void* remove_HistoryChanged;
    void* add_NavigationCompleted;
    void* remove_NavigationCompleted;
    void* add_FrameNavigationStarting;  // same handler type as add_NavigationStarting: never confuse them
    void* remove_FrameNavigationStarting;
    void* add_FrameNavigationCompleted;
    void* remove_FrameNavigationCompleted;
    void* add_ScriptDialogOpening;
    void* remove_ScriptDialogOpening;
    void* add_PermissionRequested;
    void* remove_PermissionRequested;
    void* add_ProcessFailed;
    void* remove_ProcessFailed;
    void* AddScriptToExecuteOnDocumentCreated;
    void* RemoveScriptToExecuteOnDocumentCreated;
    void* ExecuteScript;
    void* CapturePreview;
    void* Reload;
    void* PostWebMessageAsJson;
    // The message is a NUL-terminated UTF-16 string. The glue sends both value messages and "m "
    // text messages through this one slot.
    WV2_METHOD(PostWebMessageAsString, ICoreWebView2, LPCWSTR message);
    WV2_METHOD(add_WebMessageReceived, ICoreWebView2, ICoreWebView2WebMessageReceivedEventHandler* handler,
               Wv2EventToken* token);
    void* remove_WebMessageReceived;
    void* CallDevToolsProtocolMethod;
    void* get_BrowserProcessId;
    void* get_CanGoBack;
    void* get_CanGoForward;
    void* GoBack;
    void* GoForward;
    void* GetDevToolsProtocolEventReceiver;
    void* Stop;
    WV2_METHOD(add_NewWindowRequested, ICoreWebView2, ICoreWebView2NewWindowRequestedEventHandler* handler,
               Wv2EventToken* token);
    void* remove_NewWindowRequested;
    void* add_DocumentTitleChanged;
    void* remove_DocumentTitleChanged;
    void* get_DocumentTitle;
    void* AddHostObjectToScript;
    void* RemoveHostObjectFromScript;
    void* OpenDevToolsWindow;
    void* add_ContainsFullScreenElementChanged;
    void* remove_ContainsFullScreenElementChanged;
    void* get_ContainsFullScreenElement;
    void* add_WebResourceRequested;
    void* remove_WebResourceRequested;
    void* AddWebResourceRequestedFilter;
    void* RemoveWebResourceRequestedFilter;
    void* add_WindowCloseRequested;
    // This is the last slot, number 60, hence the count of 61 in the size check.
    void* remove_WindowCloseRequested;
};
struct ICoreWebView2 {
    const ICoreWebView2Vtbl* lpVtbl;
};

// ---------------------------------------------------------------------------
// Settings. Settings2 adds only the user agent (slots 21, 22); skipping it
// would shift every later slot by two.

struct ICoreWebView2SettingsVtbl {
    // The base table runs through put_IsBuiltInErrorPageEnabled at slot 20, so it is 21 slots long
    // and Settings2's pair starts at 21.
    WV2_IUNKNOWN_SLOTS(ICoreWebView2Settings);
    void* get_IsScriptEnabled;
    WV2_METHOD(put_IsScriptEnabled, ICoreWebView2Settings, BOOL enabled);
    void* get_IsWebMessageEnabled;
    void* put_IsWebMessageEnabled;
    void* get_AreDefaultScriptDialogsEnabled;
    WV2_METHOD(put_AreDefaultScriptDialogsEnabled, ICoreWebView2Settings, BOOL enabled);
    void* get_IsStatusBarEnabled;
    WV2_METHOD(put_IsStatusBarEnabled, ICoreWebView2Settings, BOOL enabled);
    void* get_AreDevToolsEnabled;
    WV2_METHOD(put_AreDevToolsEnabled, ICoreWebView2Settings, BOOL enabled);
    void* get_AreDefaultContextMenusEnabled;
    WV2_METHOD(put_AreDefaultContextMenusEnabled, ICoreWebView2Settings, BOOL enabled);
    void* get_AreHostObjectsAllowed;
    WV2_METHOD(put_AreHostObjectsAllowed, ICoreWebView2Settings, BOOL allowed);
    void* get_IsZoomControlEnabled;
    WV2_METHOD(put_IsZoomControlEnabled, ICoreWebView2Settings, BOOL enabled);
    void* get_IsBuiltInErrorPageEnabled;
    void* put_IsBuiltInErrorPageEnabled;
};
struct ICoreWebView2Settings {
    const ICoreWebView2SettingsVtbl* lpVtbl;
};

struct ICoreWebView2Settings3Vtbl {
    // Each SettingsN table embeds the one before it whole. A Settings6 pointer therefore reaches
    // Release through four nested `base` members, as controller_completed does.
    ICoreWebView2SettingsVtbl base;
    void* get_UserAgent;  // Settings2
    void* put_UserAgent;
    void* get_AreBrowserAcceleratorKeysEnabled;
    WV2_METHOD(put_AreBrowserAcceleratorKeysEnabled, ICoreWebView2Settings3, BOOL enabled);
};
struct ICoreWebView2Settings3 {
    const ICoreWebView2Settings3Vtbl* lpVtbl;
};

struct ICoreWebView2Settings4Vtbl {
    // Settings4 adds slots 25 to 28, after Settings3's pair at 23 and 24.
    ICoreWebView2Settings3Vtbl base;
    void* get_IsPasswordAutosaveEnabled;
    WV2_METHOD(put_IsPasswordAutosaveEnabled, ICoreWebView2Settings4, BOOL enabled);
    void* get_IsGeneralAutofillEnabled;
    WV2_METHOD(put_IsGeneralAutofillEnabled, ICoreWebView2Settings4, BOOL enabled);
};
struct ICoreWebView2Settings4 {
    const ICoreWebView2Settings4Vtbl* lpVtbl;
};

struct ICoreWebView2Settings5Vtbl {
    // Settings5 adds slots 29 and 30.
    ICoreWebView2Settings4Vtbl base;
    void* get_IsPinchZoomEnabled;
    WV2_METHOD(put_IsPinchZoomEnabled, ICoreWebView2Settings5, BOOL enabled);
};
struct ICoreWebView2Settings5 {
    const ICoreWebView2Settings5Vtbl* lpVtbl;
};

struct ICoreWebView2Settings6Vtbl {
    // Settings6 adds slots 31 and 32.
    ICoreWebView2Settings5Vtbl base;
    void* get_IsSwipeNavigationEnabled;
    WV2_METHOD(put_IsSwipeNavigationEnabled, ICoreWebView2Settings6, BOOL enabled);
};
struct ICoreWebView2Settings6 {
    const ICoreWebView2Settings6Vtbl* lpVtbl;
};

// ---------------------------------------------------------------------------
// Event arguments

struct ICoreWebView2WebMessageReceivedEventArgsVtbl {
    WV2_IUNKNOWN_SLOTS(ICoreWebView2WebMessageReceivedEventArgs);
    // Only TryGetWebMessageAsString, at slot 5, is called. When it fails, web_message_received
    // drops the message.
    void* get_Source;
    void* get_WebMessageAsJson;
    WV2_METHOD(TryGetWebMessageAsString, ICoreWebView2WebMessageReceivedEventArgs, LPWSTR* message);
};
struct ICoreWebView2WebMessageReceivedEventArgs {
    const ICoreWebView2WebMessageReceivedEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2NavigationStartingEventArgsVtbl {
    WV2_IUNKNOWN_SLOTS(ICoreWebView2NavigationStartingEventArgs);
    // get_Uri sits at slot 3 here and in the new-window arguments, and both have the same
    // signature. That is what lets keep_local serve both events with one template.
    WV2_METHOD(get_Uri, ICoreWebView2NavigationStartingEventArgs, LPWSTR* uri);
    void* get_IsUserInitiated;
    void* get_IsRedirected;
    void* get_RequestHeaders;
    void* get_Cancel;
    WV2_METHOD(put_Cancel, ICoreWebView2NavigationStartingEventArgs, BOOL cancel);
    void* get_NavigationId;
};
struct ICoreWebView2NavigationStartingEventArgs {
    const ICoreWebView2NavigationStartingEventArgsVtbl* lpVtbl;
};

// The setter comes before the getter here, unlike almost everywhere else.
struct ICoreWebView2NewWindowRequestedEventArgsVtbl {
    WV2_IUNKNOWN_SLOTS(ICoreWebView2NewWindowRequestedEventArgs);
    // put_Handled is slot 6, after the NewWindow pair, as the check below asserts.
    WV2_METHOD(get_Uri, ICoreWebView2NewWindowRequestedEventArgs, LPWSTR* uri);
    void* put_NewWindow;
    void* get_NewWindow;
    WV2_METHOD(put_Handled, ICoreWebView2NewWindowRequestedEventArgs, BOOL handled);
    void* get_Handled;
    void* get_IsUserInitiated;
    void* GetDeferral;
    void* get_WindowFeatures;
};
struct ICoreWebView2NewWindowRequestedEventArgs {
    const ICoreWebView2NewWindowRequestedEventArgsVtbl* lpVtbl;
};

// ---------------------------------------------------------------------------
// Handlers (implemented by the editor): IUnknown plus one Invoke.

#define WV2_HANDLER(Name, ...)                                          \
    struct Name##Vtbl {                                                 \
        WV2_IUNKNOWN_SLOTS(Name);                                       \
        HRESULT(STDMETHODCALLTYPE* Invoke)(Name * self, __VA_ARGS__);   \
    };                                                                  \
    struct Name {                                                       \
        const Name##Vtbl* lpVtbl;                                       \
    }

// Every handler table has four slots: the IUnknown trio, then Invoke at slot 3. The two completion
// handlers get the error code first and a result pointer that the glue checks for null.
WV2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT error,
            ICoreWebView2Environment* environment);
WV2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT error,
            ICoreWebView2Controller* controller);
WV2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2* sender,
            ICoreWebView2WebMessageReceivedEventArgs* args);
WV2_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2* sender,
            ICoreWebView2NavigationStartingEventArgs* args);
WV2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2* sender,
            ICoreWebView2NewWindowRequestedEventArgs* args);

#undef WV2_HANDLER

// ---------------------------------------------------------------------------
// Entry points

// Exported by the loader library WebView2Loader.dll.
using Wv2CreateEnvironmentWithOptionsFn = HRESULT(STDMETHODCALLTYPE*)(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using Wv2GetBrowserVersionFn = HRESULT(STDMETHODCALLTYPE*)(LPCWSTR browser_folder, LPWSTR* version);

// Exported by the runtime's client library EmbeddedBrowserWebView.dll and
// called by the loader. `check_running_instance` travels as one byte.
using Wv2RuntimeEntryFn = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_type, LPCWSTR user_data_folder, Wv2Unknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// ---------------------------------------------------------------------------
// Interface IDs (GUID layout: Data1, Data2, Data3, then the eight Data4 bytes)

namespace wv2_iid {
// The trailing underscore keeps this constant apart from the Windows IUnknown type name.
constexpr GUID IUnknown_ = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID Environment = {0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
constexpr GUID EnvironmentOptions = {0x2FDE08A8, 0x1E9A, 0x4766, {0x8C, 0x05, 0x95, 0xA9, 0xCE, 0xB9, 0xD1, 0xC5}};
constexpr GUID Controller = {0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
constexpr GUID Controller2 = {0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
constexpr GUID Controller3 = {0xF9614724, 0x5D2B, 0x41DC, {0xAE, 0xF7, 0x73, 0xD6, 0x2B, 0x51, 0x54, 0x3B}};
constexpr GUID Controller4 = {0x97D418D5, 0xA426, 0x4E49, {0xA1, 0x51, 0xE1, 0xA1, 0x0F, 0x32, 0x7D, 0x9E}};
constexpr GUID WebView = {0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
constexpr GUID Settings = {0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
constexpr GUID Settings2 = {0xEE9A0F68, 0xF46C, 0x4E32, {0xAC, 0x23, 0xEF, 0x8C, 0xAC, 0x22, 0x4D, 0x2A}};
constexpr GUID Settings3 = {0xFDB5AB74, 0xAF33, 0x4854, {0x84, 0xF0, 0x0A, 0x63, 0x1D, 0xEB, 0x5E, 0xBA}};
constexpr GUID Settings4 = {0xCB56846C, 0x4168, 0x4D53, {0xB0, 0x4F, 0x03, 0xB6, 0xD6, 0x79, 0x6F, 0xF2}};
constexpr GUID Settings5 = {0x183E7052, 0x1D03, 0x43A0, {0xAB, 0x99, 0x98, 0xE0, 0x43, 0xB6, 0x6B, 0x39}};
constexpr GUID Settings6 = {0x11CB3ACD, 0x9BC8, 0x43B8, {0x83, 0xBF, 0xF4, 0x07, 0x53, 0x71, 0x4F, 0x87}};
constexpr GUID EnvironmentCompletedHandler = {0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
constexpr GUID ControllerCompletedHandler = {0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
constexpr GUID WebMessageReceivedEventHandler = {0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
constexpr GUID NavigationStartingEventHandler = {0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
constexpr GUID NewWindowRequestedEventHandler = {0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
constexpr GUID WebMessageReceivedEventArgs = {0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
constexpr GUID NavigationStartingEventArgs = {0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
constexpr GUID NewWindowRequestedEventArgs = {0x34ACB11C, 0xFC37, 0x4418, {0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9}};
}  // namespace wv2_iid

// A null `a` never matches, so a QueryInterface that receives a null IID ends in E_NOINTERFACE.
// Otherwise all 16 bytes are compared.
inline bool wv2_same_iid(const GUID* a, const GUID& b) { return a && memcmp(a, &b, sizeof(GUID)) == 0; }

// Result codes the editor and the stand-in runtime use.
constexpr HRESULT WV2_S_OK = 0;
// The codes are written as unsigned literals and cast, because values with the top bit set lie
// outside LONG's positive range.
constexpr HRESULT WV2_E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT WV2_E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT WV2_E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT WV2_E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT WV2_E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT WV2_E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT WV2_E_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002u);

// ---------------------------------------------------------------------------
// Slot checks: byte offset = 8 x slot; table size = 8 x slot count.

#define WV2_SLOT(Vtbl, member, slot) static_assert(offsetof(Vtbl, member) == 8 * (slot), #Vtbl "::" #member)
// Both checks assume eight-byte function pointers, so a build with four-byte pointers fails every
// one of them.
#define WV2_SLOTS(Vtbl, count) static_assert(sizeof(Vtbl) == 8 * (count), #Vtbl " size")

// The IUnknown trio is checked in full only here. The other tables declare it with the same
// WV2_IUNKNOWN_SLOTS macro.
WV2_SLOT(ICoreWebView2EnvironmentVtbl, QueryInterface, 0);
WV2_SLOT(ICoreWebView2EnvironmentVtbl, AddRef, 1);
WV2_SLOT(ICoreWebView2EnvironmentVtbl, Release, 2);
WV2_SLOT(ICoreWebView2EnvironmentVtbl, CreateCoreWebView2Controller, 3);
// Three IUnknown slots plus five environment slots make eight.
WV2_SLOTS(ICoreWebView2EnvironmentVtbl, 8);

WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, get_AdditionalBrowserArguments, 3);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, put_AdditionalBrowserArguments, 4);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, get_Language, 5);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, put_Language, 6);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, get_TargetCompatibleBrowserVersion, 7);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, put_TargetCompatibleBrowserVersion, 8);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, get_AllowSingleSignOnUsingOSPrimaryAccount, 9);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, put_AllowSingleSignOnUsingOSPrimaryAccount, 10);
// Three IUnknown slots plus four getter and setter pairs make eleven.
WV2_SLOTS(ICoreWebView2EnvironmentOptionsVtbl, 11);

WV2_SLOT(ICoreWebView2ControllerVtbl, put_IsVisible, 4);
WV2_SLOT(ICoreWebView2ControllerVtbl, put_Bounds, 6);
WV2_SLOT(ICoreWebView2ControllerVtbl, MoveFocus, 12);
WV2_SLOT(ICoreWebView2ControllerVtbl, Close, 24);
WV2_SLOT(ICoreWebView2ControllerVtbl, get_CoreWebView2, 25);
// The base table ends at slot 25. If it gained or lost a slot, this check fails, and so do the
// Controller4 checks that follow, since they sit on top of it.
WV2_SLOTS(ICoreWebView2ControllerVtbl, 26);
WV2_SLOT(ICoreWebView2Controller4Vtbl, get_DefaultBackgroundColor, 26);
WV2_SLOT(ICoreWebView2Controller4Vtbl, get_RasterizationScale, 28);
WV2_SLOT(ICoreWebView2Controller4Vtbl, put_RasterizationScale, 29);
WV2_SLOT(ICoreWebView2Controller4Vtbl, put_ShouldDetectMonitorScaleChanges, 31);
WV2_SLOT(ICoreWebView2Controller4Vtbl, put_BoundsMode, 35);
WV2_SLOT(ICoreWebView2Controller4Vtbl, put_AllowExternalDrop, 37);
WV2_SLOTS(ICoreWebView2Controller4Vtbl, 38);

WV2_SLOT(ICoreWebView2Vtbl, get_Settings, 3);
WV2_SLOT(ICoreWebView2Vtbl, Navigate, 5);
WV2_SLOT(ICoreWebView2Vtbl, add_NavigationStarting, 7);
// Checking this opaque slot pins the NavigationStarting handler to slot 7. It is the only guard
// against registering it at 17, which has the same handler type.
WV2_SLOT(ICoreWebView2Vtbl, add_FrameNavigationStarting, 17);
WV2_SLOT(ICoreWebView2Vtbl, PostWebMessageAsString, 33);
WV2_SLOT(ICoreWebView2Vtbl, add_WebMessageReceived, 34);
WV2_SLOT(ICoreWebView2Vtbl, add_NewWindowRequested, 44);
WV2_SLOTS(ICoreWebView2Vtbl, 61);

WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsScriptEnabled, 4);
WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreDefaultScriptDialogsEnabled, 8);
WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsStatusBarEnabled, 10);
WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreDevToolsEnabled, 12);
WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreDefaultContextMenusEnabled, 14);
WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreHostObjectsAllowed, 16);
WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsZoomControlEnabled, 18);
// This count also places Settings2's pair at 21 and 22, which the Settings3 checks depend on.
WV2_SLOTS(ICoreWebView2SettingsVtbl, 21);
WV2_SLOT(ICoreWebView2Settings3Vtbl, put_AreBrowserAcceleratorKeysEnabled, 24);
WV2_SLOTS(ICoreWebView2Settings3Vtbl, 25);
WV2_SLOT(ICoreWebView2Settings4Vtbl, put_IsPasswordAutosaveEnabled, 26);
WV2_SLOT(ICoreWebView2Settings4Vtbl, put_IsGeneralAutofillEnabled, 28);
WV2_SLOTS(ICoreWebView2Settings4Vtbl, 29);
WV2_SLOT(ICoreWebView2Settings5Vtbl, put_IsPinchZoomEnabled, 30);
WV2_SLOTS(ICoreWebView2Settings5Vtbl, 31);
WV2_SLOT(ICoreWebView2Settings6Vtbl, put_IsSwipeNavigationEnabled, 32);
WV2_SLOTS(ICoreWebView2Settings6Vtbl, 33);

// This pins the typed slot the glue calls, while the size check pins the table's length.
WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgsVtbl, TryGetWebMessageAsString, 5);
WV2_SLOTS(ICoreWebView2WebMessageReceivedEventArgsVtbl, 6);
WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, get_Uri, 3);
WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, put_Cancel, 8);
WV2_SLOTS(ICoreWebView2NavigationStartingEventArgsVtbl, 10);
WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, get_Uri, 3);
WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, put_Handled, 6);
WV2_SLOTS(ICoreWebView2NewWindowRequestedEventArgsVtbl, 11);

// Both completion handlers are implemented by the editor, so a wrong Invoke offset would send the
// runtime's callback to the wrong function.
WV2_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl, Invoke, 3);
WV2_SLOTS(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl, 4);
WV2_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl, Invoke, 3);
WV2_SLOTS(ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl, 4);
// These three tables have no separate Invoke check. A four-slot size with the IUnknown macro first
// still leaves Invoke at slot 3.
WV2_SLOTS(ICoreWebView2WebMessageReceivedEventHandlerVtbl, 4);
WV2_SLOTS(ICoreWebView2NavigationStartingEventHandlerVtbl, 4);
WV2_SLOTS(ICoreWebView2NewWindowRequestedEventHandlerVtbl, 4);
// These types are passed by value or filled through pointers, so their widths must match the ones
// the slot signatures assume.
static_assert(sizeof(RECT) == 16 && sizeof(BOOL) == 4 && sizeof(HRESULT) == 4 && sizeof(Wv2EventToken) == 8);
static_assert(sizeof(Wv2BoundsMode) == 4);

#undef WV2_SLOT
#undef WV2_SLOTS
