// The installer's front end: one modeless dialog, the message loop, and the
// patch thread that runs the patch and writes its log into the dialog.
//
// The folder field, the folder browser, the change of directory and the
// messages that name a folder use the wide-character calls, so that a folder
// of any name can be patched; the log and the patch run keep their single-byte
// texts. What is decided about the folder lives in win32/folder.cpp.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <direct.h>

#include <cstdint>
#include <cwchar>
#include <iterator>

#include "patch/folder.h"
#include "patch/patch.h"
#include "win32/editcon.h"
#include "win32/folder.h"
#include "win32/resource.h"

namespace {

// Shared by the dialog thread and the patch thread, without a lock: the patch
// thread only reads log and dialog, which are set before any run starts; only
// the dialog thread writes thread and exit_code.
struct patch_state {
    vfile* log;          // the log console; null if it could not be created
    HWND dialog;
    HANDLE thread;       // the patch thread; null when no run is known to be going
    DWORD exit_code;     // STILL_ACTIVE during a run, then the run's result
};

inline constexpr UINT_PTR watch_timer = 1;     // polls for the end of a run
inline constexpr UINT watch_period_ms = 1000;
inline constexpr int path_chars = folder_chars;  // folder field and browser buffers
inline constexpr UINT browse_flags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
inline constexpr UINT simple_beep = 0xFFFFFFFF;  // MessageBeep's plain beep
constexpr char oh_no[] = "Oh no!";
constexpr char separator[] = "--------\n";
constexpr wchar_t browse_prompt[] = L"Select the game folder (the one that holds zq10.exe):";

patch_state* s = nullptr;  // set at WM_INITDIALOG

void show_error(HWND owner, const char* text)
{
    MessageBoxA(owner, text, oh_no, MB_OK | MB_ICONERROR);
}

// An error about a folder, named in the text through format's one %ls.
void show_folder_error(HWND owner, const wchar_t* format, const wchar_t* folder)
{
    wchar_t text[path_chars + 256];
    std::swprintf(text, std::size(text), format, folder);
    MessageBoxW(owner, text, L"Oh no!", MB_OK | MB_ICONERROR);
}

// A DLL planted beside a downloaded installer must never be loaded by COM or
// the shell: search the system directory only. The call is looked up because
// systems without the loader update lack it.
void restrict_dll_search()
{
    using set_default_dirs = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto set_dirs = kernel ? reinterpret_cast<set_default_dirs>(reinterpret_cast<void (*)()>(
                                       GetProcAddress(kernel, "SetDefaultDllDirectories")))
                                 : nullptr;
    if (!set_dirs || !set_dirs(LOAD_LIBRARY_SEARCH_SYSTEM32))
        SetDllDirectoryW(L"");  // at least take the current directory out of the search
}

// "&Patch", the folder field and "&Browse...". "&Close" and the log stay
// usable, so the focus moves to "&Close" while a run lasts (a disabled control
// loses it, and Escape would then reach no one) and back to the field after.
void enable_inputs(HWND dialog, bool enable)
{
    const HWND close = GetDlgItem(dialog, IDCANCEL);
    const bool focus_on_close = GetFocus() == close;
    for (const int id : {IDOK, IDC_FOLDER, IDC_BROWSE})
        EnableWindow(GetDlgItem(dialog, id), enable);
    HWND move_to = nullptr;
    if (enable && focus_on_close)
        move_to = GetDlgItem(dialog, IDC_FOLDER);
    else if (!enable && GetFocus() == nullptr && GetActiveWindow() == dialog)
        move_to = close;
    if (move_to)
        SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(move_to), TRUE);
}

DWORD WINAPI PatchMain(LPVOID param)
{
    const auto* state = static_cast<const patch_state*>(param);
    // The folder is held for the patch and the fonts: a second installer or
    // the command line in the same folder would replace our files under us.
    patch_lock lock;
    if (const std::int32_t refused = patch_lock_open(&lock); refused != 0) {
        fvprintf(state->log, "%s\n", refused == PATCH_LOCK_BUSY ? patch_lock_busy_text : patch_lock_error_text);
        MessageBeep(MB_ICONHAND);
        FlashWindow(state->dialog, TRUE);
        return 1;
    }
    std::int32_t result = patch_main(state->log, errform);
    MessageBeep(result != 0 ? MB_ICONHAND : simple_beep);
    FlashWindow(state->dialog, TRUE);
    vputs(separator, state->log);
    if (extract_fonts(state->log) != 0)
        result = 1;
    patch_lock_close(&lock);
    return static_cast<DWORD>(result);
}

// Stopping a run ends the process: the patch has no way to be cancelled.
void PromptForKill(HWND window)
{
    const int answer = MessageBoxA(window, "Are you sure you want to stop the patching process?", "Close",
                                   MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    if (answer == IDYES)
        TerminateProcess(GetCurrentProcess(), 1);
}

// Notices the end of a run at whatever message comes first after it.
void poll_thread()
{
    if (!s || !s->thread)
        return;
    if (GetExitCodeThread(s->thread, &s->exit_code) && s->exit_code != STILL_ACTIVE) {
        CloseHandle(s->thread);
        s->thread = nullptr;
    }
}

// The folder in the field, with the quotes of a pasted path removed; the field
// then shows it so.
void read_folder(HWND dialog, wchar_t* folder)
{
    GetDlgItemTextW(dialog, IDC_FOLDER, folder, path_chars);
    const std::size_t typed = std::wcslen(folder);
    folder_unquote(folder);
    if (std::wcslen(folder) != typed)
        SetDlgItemTextW(dialog, IDC_FOLDER, folder);
}

// Whether folder names an existing folder, and its full path then.
bool existing_folder(const wchar_t* folder, wchar_t* full)
{
    const DWORD attributes = GetFileAttributesW(folder);
    if (!folder[0] || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const DWORD n = GetFullPathNameW(folder, path_chars, full, nullptr);
    return n > 0 && n < static_cast<DWORD>(path_chars);
}

// The browser opens at the folder its data names (the field's, when it is one).
int CALLBACK browse_callback(HWND browser, UINT message, LPARAM, LPARAM data)
{
    if (message == BFFM_INITIALIZED && data)
        SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

void browse_for_folder(HWND dialog)
{
    wchar_t display_name[path_chars] = {};
    wchar_t path[path_chars] = {};
    wchar_t field[path_chars];
    wchar_t start[path_chars];
    read_folder(dialog, field);
    const bool open_at_field = existing_folder(field, start);
    BROWSEINFOW info{};
    info.hwndOwner = dialog;
    info.pidlRoot = nullptr;  // the desktop
    info.pszDisplayName = display_name;
    info.lpszTitle = browse_prompt;
    info.ulFlags = browse_flags;
    info.lpfn = browse_callback;
    info.lParam = open_at_field ? reinterpret_cast<LPARAM>(start) : 0;
    // A choice without a file-system path (a printer, a library) opens the
    // browser again.
    for (;;) {
        PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
        if (!item)
            return;
        const bool has_path = SHGetPathFromIDListW(item, path);
        CoTaskMemFree(item);
        if (has_path) {
            SetDlgItemTextW(dialog, IDC_FOLDER, path);
            return;
        }
    }
}

// The refusal of a folder without the game, naming the folder as given. The
// format is ASCII with one %s.
void show_no_game(HWND dialog, const wchar_t* folder)
{
    wchar_t text[path_chars + 256];
    const int room = static_cast<int>(sizeof text / sizeof text[0]) - 1;
    int n = 0;
    for (const char* p = patch_no_game_format; *p && n < room; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            for (const wchar_t* f = folder; *f && n < room; ++f)
                text[n++] = *f;
            ++p;
        } else {
            text[n++] = static_cast<wchar_t>(static_cast<unsigned char>(*p));
        }
    }
    text[n] = L'\0';
    MessageBoxW(dialog, text, L"Oh no!", MB_OK | MB_ICONERROR);
}

// Whether this process runs with an administrator's full rights. Without an
// answer (systems before Vista) it counts as not elevated.
bool process_elevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return known && elevation.TokenIsElevated != 0;
}

// Starts this program again with an administrator's rights (Windows asks the
// user first) and the folder as its argument.
bool start_elevated(HWND dialog, const wchar_t* folder)
{
    wchar_t program[1024];
    wchar_t params[2 * path_chars + 3];
    const DWORD n = GetModuleFileNameW(nullptr, program, std::size(program));
    if (n == 0 || n >= std::size(program) || folder_relaunch_params(folder, params, std::size(params)) != 0)
        return false;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;  // our own box reports a failure
    info.hwnd = dialog;
    info.lpVerb = L"runas";
    info.lpFile = program;
    info.lpParameters = params;
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
}

// Before anything else is written in the current directory: where this
// instance may not create a file (tried as the run makes its temporary
// outputs), offer to start again as administrator. No (the default) lets the
// run go ahead. True when this instance ends instead: exit code 0 once the
// other one has started, 1 when it could not be started.
bool offer_elevation(HWND dialog)
{
    wchar_t folder[path_chars];
    if (!folder_ask_elevation(folder_create_error(), process_elevated()) || !_wgetcwd(folder, path_chars))
        return false;
    wchar_t text[path_chars + 256];
    std::swprintf(text, std::size(text),
                  L"The game folder\n\n%ls\n\ncan only be changed with administrator rights. "
                  L"Start the installer again as administrator?\n\n"
                  L"(No: patch anyway; what cannot be written is shown in the log.)",
                  folder);
    if (MessageBoxW(dialog, text, L"Administrator rights", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
        return false;
    const bool started = start_elevated(dialog, folder);
    if (!started)
        show_error(dialog, "Error starting the installer as administrator.");
    s->exit_code = started ? 0 : 1;
    DestroyWindow(dialog);
    return true;
}

void start_run(HWND dialog)
{
    if (!s->thread) {
        wchar_t folder[path_chars];
        read_folder(dialog, folder);
        wchar_t previous[path_chars];
        const bool had_previous = _wgetcwd(previous, path_chars) != nullptr;
        if (_wchdir(folder) != 0) {
            show_folder_error(dialog, L"Error opening folder \"%ls\".", folder);
        } else if (!patch_game_present()) {
            // Not the game's folder: no run, nothing written there.
            if (had_previous)
                _wchdir(previous);
            show_no_game(dialog, folder);
        } else if (offer_elevation(dialog)) {
            return;
        } else {
            s->thread = CreateThread(nullptr, 0, PatchMain, s, 0, nullptr);
            if (!s->thread)
                show_error(dialog, "Error creating patch thread.");
        }
    }
    if (s->thread) {
        enable_inputs(dialog, false);
        SetTimer(dialog, watch_timer, watch_period_ms, nullptr);
    }
}

// "&Close" and the caption's close box.
void request_close(HWND dialog)
{
    if (s->thread)
        PromptForKill(dialog);
    else
        DestroyWindow(dialog);
}

// The caption and the taskbar show the program's icon; a dialog has none of
// its own. Shared icons need no clean-up.
void set_icons(HWND dialog)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const struct {
        WPARAM which;
        int width, height;
    } sizes[] = {
        {ICON_BIG, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)},
        {ICON_SMALL, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)},
    };
    for (const auto& size : sizes) {
        const HANDLE icon =
            LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, size.width, size.height, LR_SHARED);
        if (icon)
            SendMessageW(dialog, WM_SETICON, size.which, reinterpret_cast<LPARAM>(icon));
    }
}

// The folder the installer was started with (a folder dropped on its icon, a
// shortcut's argument), else the current directory. One too long for the
// field leaves it empty, rather than naming a shorter, other folder.
void initial_folder(wchar_t* folder)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const folder_arg_result given = argv ? folder_from_args(argc, argv, folder) : folder_arg_none;
    LocalFree(argv);
    if (given == folder_arg_none && !_wgetcwd(folder, path_chars))
        folder[0] = L'\0';
}

INT_PTR on_init(HWND dialog, LPARAM param)
{
    s = reinterpret_cast<patch_state*>(param);
    s->log = editcon_open(GetDlgItem(dialog, IDC_LOG));
    s->dialog = dialog;
    s->thread = nullptr;
    s->exit_code = 0;
    set_icons(dialog);
    if (s->log)  // WinMain reports a missing console and ends
        patch_info(s->log);
    wchar_t folder[path_chars];
    initial_folder(folder);
    SetDlgItemTextW(dialog, IDC_FOLDER, folder);
    return TRUE;  // the dialog manager focuses the folder field
}

INT_PTR on_command(HWND dialog, WPARAM param)
{
    if (HIWORD(param) != 0)
        return TRUE;
    switch (LOWORD(param)) {
    case IDOK:
        start_run(dialog);
        break;
    case IDCANCEL:
        request_close(dialog);
        break;
    case IDC_BROWSE:
        if (!s->thread)
            browse_for_folder(dialog);
        break;
    default:
        break;
    }
    return TRUE;
}

INT_PTR on_timer(HWND dialog)
{
    if (!s->thread) {
        enable_inputs(dialog, true);
        KillTimer(dialog, watch_timer);
    }
    return TRUE;
}

INT_PTR on_destroy(HWND dialog)
{
    if (s->log)
        vclose(s->log);
    s->log = nullptr;
    KillTimer(dialog, watch_timer);
    PostQuitMessage(static_cast<int>(s->exit_code));
    return TRUE;
}

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    poll_thread();
    switch (message) {
    case WM_INITDIALOG:
        return on_init(window, lparam);
    case WM_COMMAND:
        return on_command(window, wparam);
    case WM_TIMER:
        return on_timer(window);
    case WM_CLOSE:
        request_close(window);
        return TRUE;
    case WM_DESTROY:
        return on_destroy(window);
    default:
        return FALSE;
    }
}

}  // namespace

// The two window calls behind the log console: show the whole text, and only
// if that worked scroll to its end.
void editcon_update(editcon* console)
{
    console->text[console->length] = '\0';
    const auto edit = static_cast<HWND>(console->window);
    if (SetWindowTextA(edit, console->text))
        SendMessageA(edit, WM_VSCROLL, SB_BOTTOM, 0);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    restrict_dll_search();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        show_error(nullptr, "Error initializing COM.");
        return 1;
    }
    // The state outlives the message loop; the dialog receives it at creation.
    patch_state state{};
    // A Unicode dialog, so that the folder field can hold any folder name.
    const HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_INSTALLER), nullptr, DialogProc,
                                           reinterpret_cast<LPARAM>(&state));
    if (!dialog) {
        show_error(nullptr, "Error creating dialog box.");
        CoUninitialize();
        return 1;
    }
    // Without its console the dialog could show no log: refuse to run at all.
    if (!state.log) {
        show_error(dialog, "Error creating log console.");
        DestroyWindow(dialog);
        CoUninitialize();
        return 1;
    }
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            CoUninitialize();
            return static_cast<int>(msg.wParam);
        }
        if (got == -1)
            return -1;
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}
