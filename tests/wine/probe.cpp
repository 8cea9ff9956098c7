// wine_probe: finds a window of the installer by its caption and reads or
// presses its controls, for the Wine tests. One command per run; waits are
// bounded by a timeout in milliseconds. Exit code 0 on success, 1 when the
// window or control is missing or a wait runs out, 2 for a bad command line.
//
//   wine_probe wait CAPTION TIMEOUT          a visible window with this caption
//   wait-gone CAPTION TIMEOUT                no window with this caption
//   text CAPTION ID                          print a control's text (UTF-8)
//   wait-text CAPTION ID NEEDLE TIMEOUT      until the text contains NEEDLE
//   statics CAPTION                          print the texts of all static controls
//   enabled CAPTION ID                       print 1 or 0
//   wait-enabled CAPTION ID[,ID...] 0|1 TIMEOUT   until every control listed has the state
//   click CAPTION ID                         post a button click
//   set-text CAPTION ID TEXT
//   focus CAPTION ID                         bring the window forward, focus the control
//   rect CAPTION                             print left top width height
//   focused CAPTION                          print the focused control's id (0: none)
//   start COMMAND-LINE                       start a program with exactly this command line
//                                            (the first word names it); does not wait
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

inline constexpr int exit_ok = 0;
inline constexpr int exit_missing = 1;
inline constexpr int exit_usage = 2;
inline constexpr DWORD poll_ms = 50;

void print_utf8(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    out += '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

struct find_request {
    const wchar_t* caption;
    HWND found;
};

BOOL CALLBACK match_caption(HWND window, LPARAM param)
{
    auto* req = reinterpret_cast<find_request*>(param);
    wchar_t caption[512];
    if (!IsWindowVisible(window) || GetWindowTextW(window, caption, 512) == 0)
        return TRUE;
    if (std::wcscmp(caption, req->caption) != 0)
        return TRUE;
    req->found = window;
    return FALSE;
}

// The newest visible top-level window with this caption (a message box
// "Close" and a button "&Close" never collide: only top-level windows count).
HWND find_window(const wchar_t* caption)
{
    find_request req{caption, nullptr};
    EnumWindows(match_caption, reinterpret_cast<LPARAM>(&req));
    return req.found;
}

HWND wait_window(const wchar_t* caption, DWORD timeout)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND w = find_window(caption))
            return w;
        if (GetTickCount() - start >= timeout)
            return nullptr;
        Sleep(poll_ms);
    }
}

std::wstring text_of(HWND control)
{
    // WM_GETTEXT is marshalled across processes, unlike GetWindowText for a
    // control of another process.
    const LRESULT n = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const LRESULT got = SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got));
    return text;
}

BOOL CALLBACK collect_static(HWND child, LPARAM param)
{
    wchar_t cls[64];
    GetClassNameW(child, cls, 64);
    if (_wcsicmp(cls, L"Static") == 0) {
        const std::wstring t = text_of(child);
        if (!t.empty())
            *reinterpret_cast<std::wstring*>(param) += t + L"\n";
    }
    return TRUE;
}

int number(const wchar_t* s)
{
    return static_cast<int>(std::wcstol(s, nullptr, 0));
}

// Whether every control of a comma-separated list of identifiers is enabled
// (want true) or disabled (want false); a missing control never is.
bool all_enabled(HWND window, const wchar_t* ids, bool want)
{
    for (const wchar_t* p = ids;;) {
        wchar_t* end = nullptr;
        const HWND control = GetDlgItem(window, static_cast<int>(std::wcstol(p, &end, 0)));
        if (end == p || !control || (IsWindowEnabled(control) != FALSE) != want)
            return false;
        if (*end != L',')
            return *end == L'\0';
        p = end + 1;
    }
}

int run(int argc, wchar_t** argv)
{
    if (argc < 3)
        return exit_usage;
    const std::wstring cmd = argv[1];
    const wchar_t* caption = argv[2];

    if (cmd == L"start" && argc == 3) {
        // The command line as a shortcut or Explorer would hand it over,
        // without the quoting that wine's own start-up adds.
        std::wstring line = argv[2];
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return exit_missing;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return exit_ok;
    }
    if (cmd == L"wait" && argc == 4)
        return wait_window(caption, number(argv[3])) ? exit_ok : exit_missing;
    if (cmd == L"wait-gone" && argc == 4) {
        const DWORD start = GetTickCount();
        while (find_window(caption)) {
            if (GetTickCount() - start >= static_cast<DWORD>(number(argv[3])))
                return exit_missing;
            Sleep(poll_ms);
        }
        return exit_ok;
    }

    const HWND window = find_window(caption);
    if (!window) {
        std::fwprintf(stderr, L"wine_probe: no window \"%ls\"\n", caption);
        return exit_missing;
    }
    if (cmd == L"statics" && argc == 3) {
        std::wstring all;
        EnumChildWindows(window, collect_static, reinterpret_cast<LPARAM>(&all));
        print_utf8(all);
        return exit_ok;
    }
    if (cmd == L"focused" && argc == 3) {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        const DWORD thread = GetWindowThreadProcessId(window, nullptr);
        const HWND focus = GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
        print_utf8(std::to_wstring(focus && IsChild(window, focus) ? GetDlgCtrlID(focus) : 0));
        return exit_ok;
    }
    if (cmd == L"rect" && argc == 3) {
        RECT r;
        GetWindowRect(window, &r);
        print_utf8(std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " + std::to_wstring(r.right - r.left) +
                   L" " + std::to_wstring(r.bottom - r.top));
        return exit_ok;
    }
    if (argc < 4)
        return exit_usage;
    if (cmd == L"wait-enabled" && argc == 6) {
        // Several controls in one wait: a state that lasts only a second is
        // not missed between the starts of separate probes.
        const bool want = number(argv[4]) != 0;
        const DWORD start = GetTickCount();
        while (!all_enabled(window, argv[3], want)) {
            if (GetTickCount() - start >= static_cast<DWORD>(number(argv[5])))
                return exit_missing;
            Sleep(poll_ms);
        }
        return exit_ok;
    }
    const HWND control = GetDlgItem(window, number(argv[3]));
    if (!control) {
        std::fwprintf(stderr, L"wine_probe: no control %ls in \"%ls\"\n", argv[3], caption);
        return exit_missing;
    }
    if (cmd == L"text" && argc == 4) {
        print_utf8(text_of(control));
        return exit_ok;
    }
    if (cmd == L"wait-text" && argc == 6) {
        const DWORD start = GetTickCount();
        while (text_of(control).find(argv[4]) == std::wstring::npos) {
            if (GetTickCount() - start >= static_cast<DWORD>(number(argv[5])))
                return exit_missing;
            Sleep(poll_ms);
        }
        return exit_ok;
    }
    if (cmd == L"enabled" && argc == 4) {
        print_utf8(IsWindowEnabled(control) ? L"1" : L"0");
        return exit_ok;
    }
    if (cmd == L"click" && argc == 4) {
        // Posted, so that a message box the click opens does not block us.
        PostMessageW(control, BM_CLICK, 0, 0);
        return exit_ok;
    }
    if (cmd == L"set-text" && argc == 5) {
        SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
        return exit_ok;
    }
    if (cmd == L"focus" && argc == 4) {
        SetForegroundWindow(window);
        PostMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
        return exit_ok;
    }
    return exit_usage;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const int rc = run(argc, argv);
    if (rc == exit_usage)
        std::fwprintf(stderr, L"wine_probe: bad command line (see probe.cpp)\n");
    return rc;
}
