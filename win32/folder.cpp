/*
 * Implements the folder decisions declared in win32/folder.h as string work on caller buffers,
 * without window calls. folder_from_args rebuilds the command-line folder with the bounded append
 * and then cleans it with folder_unquote; folder_relaunch_params builds the quoted form that
 * reverses that split.
 */
#include "win32/folder.h"

#include <cwchar>

namespace {

bool is_blank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// Appends n characters of text at out[*used]; false if they and the
// terminator do not fit in size.
bool append(wchar_t* out, std::size_t size, std::size_t* used, const wchar_t* text, std::size_t n)
{
    // The room left must hold n characters plus the terminator: with size 260 and used 255, n of 4
    // fits, ending at out[259], and n of 5 is refused.
    if (n >= size - *used)
        return false;
    std::wmemcpy(out + *used, text, n);
    *used += n;
    out[*used] = L'\0';
    return true;
}

}  // namespace

void folder_unquote(wchar_t* folder)
{
    wchar_t* to = folder;
    for (const wchar_t* from = folder; *from; ++from) {
        if (*from != L'"')
            *to++ = *from;
    }
    while (to > folder && is_blank(to[-1]))
        --to;
    *to = L'\0';
    const wchar_t* start = folder;
    while (is_blank(*start))
        ++start;
    // The count includes the terminator, so "  C:\x " ends as "C:\x" with its terminator moved
    // along.
    std::wmemmove(folder, start, static_cast<std::size_t>(to - start) + 1);
}

folder_arg_result folder_from_args(int argc, const wchar_t* const* argv, wchar_t* out)
{
    out[0] = L'\0';
    if (argc < 2)
        return folder_arg_none;
    std::size_t used = 0;
    for (int i = 1; i < argc; ++i) {
        std::size_t n = std::wcslen(argv[i]);
        // `"C:\"` arrives as `C:"`: n drops from 3 to 2, and the appended backslash gives back
        // `C:\`.
        const bool quote_for_backslash = n > 0 && argv[i][n - 1] == L'"';
        if (quote_for_backslash)
            --n;
        const bool fits = (i == 1 || append(out, folder_chars, &used, L" ", 1)) &&
                          append(out, folder_chars, &used, argv[i], n) &&
                          (!quote_for_backslash || append(out, folder_chars, &used, L"\\", 1));
        if (!fits) {
            // Clearing out means a partial join never stands in for a different, shorter folder.
            out[0] = L'\0';
            return folder_arg_too_long;
        }
    }
    folder_unquote(out);
    return folder_arg_given;
}

bool folder_ask_elevation(std::uint32_t create_error, bool elevated)
{
    return create_error == folder_access_denied && !elevated;
}

int folder_relaunch_params(const wchar_t* folder, wchar_t* out, std::size_t out_chars)
{
    // A quote inside the folder has no encoding that CommandLineToArgvW would give back intact.
    if (out_chars == 0 || std::wcschr(folder, L'"'))
        return -1;
    const std::size_t n = std::wcslen(folder);
    std::size_t trailing = 0;  // backslashes at the end, which the closing quote would escape
    while (trailing < n && folder[n - 1 - trailing] == L'\\')
        ++trailing;
    std::size_t used = 0;
    out[0] = L'\0';
    bool fits = append(out, out_chars, &used, L"\"", 1) && append(out, out_chars, &used, folder, n);
    // Doubling the trailing run turns `C:\` into `"C:\\"`, which splits back to `C:\`.
    for (std::size_t i = 0; fits && i < trailing; ++i)
        fits = append(out, out_chars, &used, L"\\", 1);
    if (!fits || !append(out, out_chars, &used, L"\"", 1)) {
        out[0] = L'\0';
        return -1;
    }
    return 0;
}
