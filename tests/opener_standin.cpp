// Stands in for the system's rundll32.exe in the editor tests. Windows starts
// a program named on a command line from the folder of the running program
// first, so this one, built beside the test program, receives the editor's
// "open this link outside" requests. It appends its command line (UTF-8) and
// a newline to the file that VEXO_TEST_OPENER_LOG names, and ends.
#include <windows.h>

int main() {
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"VEXO_TEST_OPENER_LOG", path, MAX_PATH)) return 1;
    const wchar_t* command = GetCommandLineW();
    char utf8[8192];
    int n = WideCharToMultiByte(CP_UTF8, 0, command, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
    if (n <= 0) return 1;
    utf8[n - 1] = '\n';
    HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(f, utf8, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(f);
    return 0;
}
