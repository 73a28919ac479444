// Bridge mode of the stand-in runtime (see standin_bridge.h). The socket is
// written by the editor thread and read by a thread of the bridge's own,
// which hands what the page does to the editor thread as queued tasks, the
// way the real runtime delivers its events.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "tests/webview2_standin/standin_bridge.h"

namespace {

// The connected socket, or INVALID_SOCKET while none is open; it is read and replaced only under
// g_send_lock, so send_line never writes to a socket that bridge_close is in the middle of
// closing.
SOCKET g_socket = INVALID_SOCKET;
// Reader thread of the current socket; bridge_close waits for it and closes its handle before a
// new connection starts another one.
HANDLE g_reader = nullptr;
std::mutex g_send_lock;

// Reads the port from VEXO_STANDIN_BRIDGE; the result is 0 when the variable is unset, empty or
// not a number, or when it is 16 characters or longer, because GetEnvironmentVariableA then
// returns the needed size. So "12345" gives 12345, and 0 turns bridge mode off.
int bridge_port() {
    char value[16];
    const DWORD n = GetEnvironmentVariableA("VEXO_STANDIN_BRIDGE", value, sizeof value);
    return n > 0 && n < sizeof value ? atoi(value) : 0;
}

// The first call measures the UTF-8 size and the second fills the string; if the measure fails,
// the result is an empty string rather than a negative size.
std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The reverse of utf8, with the same two passes; used on the part of each received line after the
// command word.
std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// A JSON string of UTF-16 text; every unit outside printable ASCII escaped,
// so unpaired surrogates travel unchanged.
std::string json(const std::wstring& text) {
    std::string out = "\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
            out += esc;
        }
    }
    return out + "\"";
}

// The JSON string at the start of `s` (UTF-16), decoded; false when malformed.
bool unjson(const std::wstring& s, std::wstring* out) {
    // Only the leading string is parsed: text after its closing quote is ignored, and input with
    // no closing quote gives false.
    if (s.empty() || s[0] != L'"') return false;
    out->clear();
    for (size_t i = 1; i < s.size(); ++i) {
        wchar_t c = s[i];
        if (c == L'"') return true;
        if (c != L'\\') {
            *out += c;
            continue;
        }
        if (++i >= s.size()) return false;
        switch (s[i]) {
            case L'n': *out += L'\n'; break;
            case L'r': *out += L'\r'; break;
            case L't': *out += L'\t'; break;
            case L'b': *out += L'\b'; break;
            case L'f': *out += L'\f'; break;
            case L'u':
                if (i + 4 >= s.size()) return false;
                *out += static_cast<wchar_t>(wcstoul(s.substr(i + 1, 4).c_str(), nullptr, 16));
                i += 4;
                break;
            // Any other escaped character, such as a quote, backslash or slash, stands for itself.
            default: *out += s[i];
        }
    }
    return false;
}

void send_line(const std::string& line) {
    // The lock keeps lines from different threads from interleaving and keeps the socket from
    // being closed during a send.
    std::lock_guard<std::mutex> lock(g_send_lock);
    if (g_socket == INVALID_SOCKET) return;
    const std::string framed = line + "\n";
    send(g_socket, framed.data(), static_cast<int>(framed.size()), 0);
}

// One line from the browser program.
void on_line(const std::string& line) {
    // A line is "<kind> <rest>"; with no space the whole line is the kind and rest stays empty.
    const size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    const std::wstring rest = space == std::string::npos ? std::wstring() : wide(line.substr(space + 1));
    std::wstring text;
    // A message whose JSON string is malformed is dropped without a reply.
    if (kind == "message" && unjson(rest, &text)) {
        standin_bridge_page_message(text, true);
    } else if (kind == "nonstring") {
        standin_bridge_page_message(L"{}", false);
    } else if (kind == "navigating" || kind == "newwindow") {
        const size_t gap = rest.find(L' ');
        if (gap == std::wstring::npos || !unjson(rest.substr(gap + 1), &text)) return;
        const std::string id = utf8(rest.substr(0, gap));
        const bool navigation = kind == "navigating";
        // The lambda holds its own copies of id and navigation, so it stays usable after on_line
        // returns and the outcome arrives later.
        standin_bridge_page_uri(text, navigation, [id, navigation](bool flag) {
            send_line("decision " + id + " " + (navigation ? (flag ? "cancel" : "proceed") : (flag ? "handled" : "open")));
        });
    }
}

// Ends when recv returns 0 or an error, which also happens once bridge_close shuts the socket
// down; that is what lets bridge_close wait for this thread.
DWORD WINAPI reader_main(void* param) {
    const SOCKET s = reinterpret_cast<SOCKET>(param);
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const int n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;  // closed by either side
        // TCP can split or merge lines, so bytes are buffered and only complete lines are handled;
        // a partial tail waits for the next recv.
        buffer.append(chunk, static_cast<size_t>(n));
        for (size_t at = buffer.find('\n'); at != std::string::npos; at = buffer.find('\n')) {
            std::string line = buffer.substr(0, at);
            buffer.erase(0, at + 1);
            // CRLF endings are accepted as well as LF.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            on_line(line);
        }
    }
}

bool connect_bridge(int port) {
    // Winsock is started once per process and never cleaned up, so later connections skip
    // WSAStartup.
    static bool started = false;
    if (!started) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
        started = true;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return false;
    }
    const BOOL no_delay = TRUE;
    // Turns off Nagle batching so that each short line is sent at once.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
    {
        // The socket is stored under the lock before the reader starts and before the first send.
        std::lock_guard<std::mutex> lock(g_send_lock);
        g_socket = s;
    }
    g_reader = CreateThread(nullptr, 0, reader_main, reinterpret_cast<void*>(s), 0, nullptr);
    send_line("hello runtime");
    return true;
}

}  // namespace

void bridge_navigate(const wchar_t* uri) {
    const int port = bridge_port();
    if (!port || !uri) return;
    // Any earlier connection is closed first, so each navigation gets a fresh connection and
    // reader thread; nothing happens when the port is 0 or uri is null.
    bridge_close();
    if (connect_bridge(port)) send_line("navigate " + json(uri));
}

void bridge_post(const wchar_t* text) {
    if (text) send_line("post " + json(text));
}

void bridge_close() {
    SOCKET s;
    {
        std::lock_guard<std::mutex> lock(g_send_lock);
        s = g_socket;
        // The close line is sent under the lock, so it cannot land in the middle of another
        // thread's line.
        if (s != INVALID_SOCKET) send(s, "close\n", 6, 0);
        g_socket = INVALID_SOCKET;
    }
    if (s == INVALID_SOCKET) return;
    // Shutting down both directions makes the reader's blocked recv return; the wait below is
    // capped at 5 seconds in any case.
    shutdown(s, SD_BOTH);
    closesocket(s);
    if (g_reader) {
        WaitForSingleObject(g_reader, 5000);
        CloseHandle(g_reader);
        g_reader = nullptr;
    }
}
