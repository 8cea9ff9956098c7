// The installer's decisions about the game folder, apart from the window
// calls so that they are tested natively: the folder handed over on the command
// line, quotes around a pasted folder, whether to offer a restart as
// administrator, and the command line of that restart.
//
// Texts are wide strings: UTF-16 on Windows, where they come from and go to
// the system; any folder name can pass through unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t folder_chars = 260;  // MAX_PATH: the folder buffers, terminator included
inline constexpr std::uint32_t folder_access_denied = 5;  // ERROR_ACCESS_DENIED

// Removes the double quotes anywhere in folder (a Windows name cannot hold
// one, so each came with a copy, as Explorer's "Copy as path" adds them) and
// the blanks (space, tab, CR, LF) around what is left, in place.
void folder_unquote(wchar_t* folder);

enum folder_arg_result {
    folder_arg_none,      // no argument: the caller starts with the current directory
    folder_arg_given,     // out holds the folder
    folder_arg_too_long,  // the folder does not fit in folder_chars; out is empty
};

// The folder the installer was started with, from the command line as
// CommandLineToArgvW splits it (argv[0] is the program). Quotes are removed;
// a quote that ended an argument stands for the backslash before it (the
// split reads `"C:\"` as `C:"`); several arguments are one unquoted folder
// name with blanks and are joined with single spaces. out has folder_chars.
folder_arg_result folder_from_args(int argc, const wchar_t* const* argv, wchar_t* out);

// Whether to offer to start the installer again as administrator, given the
// error of creating a file in the folder before a run (0: it could be
// created) and whether this instance is elevated: only for access denied, and
// never when elevated, where a restart could change nothing.
bool folder_ask_elevation(std::uint32_t create_error, bool elevated);

// The parameters of the restart: folder in quotes, so that CommandLineToArgvW
// gives it back whole (a run of backslashes before the closing quote doubled).
// 0, or -1 when folder holds a quote or the result does not fit in out_chars.
int folder_relaunch_params(const wchar_t* folder, wchar_t* out, std::size_t out_chars);
