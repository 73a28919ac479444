// Bridge mode of the stand-in runtime: when the environment variable
// VEXO_STANDIN_BRIDGE holds a TCP port, the runtime relays the page's side
// to a browser program listening on 127.0.0.1 at that port (see
// tests/page/bridge.mjs) instead of leaving it to the test's control calls.
// One line per message, texts and URIs as JSON strings.
#pragma once

#include <functional>
#include <string>

// [editor thread] Called by the runtime: the editor host navigated, posted a
// string to the page, or closed its controller.
void bridge_navigate(const wchar_t* uri);
void bridge_post(const wchar_t* text);
void bridge_close();

// Provided by the runtime for the bridge: a page message, a navigation or a
// window.open raised on the editor thread as the page's own would be;
// `outcome` gets the handler's cancel (navigation) or handled flag.
int standin_bridge_page_message(const std::wstring& text, bool is_string);
int standin_bridge_page_uri(const std::wstring& uri, bool navigation, std::function<void(bool flag)> outcome);
