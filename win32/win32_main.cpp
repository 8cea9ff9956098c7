// The installer's front end: one modeless dialog, the message loop, and the
// patch thread that runs the patch and writes its log into the dialog.
//
// The folder field, the folder browser and the change of directory use the
// wide-character calls, so that a folder of any name can be patched; the log,
// the message boxes and the patch run keep their single-byte texts.
#include <windows.h>
#include <shlobj.h>

#include <direct.h>

#include <cstdint>

#include "patch/patch.h"
#include "win32/editcon.h"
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
inline constexpr int path_chars = MAX_PATH;    // folder field and browser buffers
inline constexpr UINT browse_flags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
inline constexpr UINT simple_beep = 0xFFFFFFFF;  // MessageBeep's plain beep
constexpr char oh_no[] = "Oh no!";
constexpr char separator[] = "--------\n";

patch_state* s = nullptr;  // set at WM_INITDIALOG

void show_error(HWND owner, const char* text)
{
    MessageBoxA(owner, text, oh_no, MB_OK | MB_ICONERROR);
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

void browse_for_folder(HWND dialog)
{
    wchar_t display_name[path_chars] = {};
    wchar_t path[path_chars] = {};
    BROWSEINFOW info{};
    info.hwndOwner = dialog;
    info.pidlRoot = nullptr;  // the desktop
    info.pszDisplayName = display_name;
    info.lpszTitle = L"Select destination folder:";
    info.ulFlags = browse_flags;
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

void start_run(HWND dialog)
{
    if (!s->thread) {
        wchar_t folder[path_chars];
        GetDlgItemTextW(dialog, IDC_FOLDER, folder, path_chars);
        wchar_t previous[path_chars];
        const bool had_previous = _wgetcwd(previous, path_chars) != nullptr;
        if (_wchdir(folder) != 0) {
            show_error(dialog, "Error opening folder.");
        } else if (!patch_game_present()) {
            // Not the game's folder: no run, nothing written there.
            if (had_previous)
                _wchdir(previous);
            show_no_game(dialog, folder);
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
    wchar_t cwd[path_chars];
    SetDlgItemTextW(dialog, IDC_FOLDER, _wgetcwd(cwd, path_chars) ? cwd : L"");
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
