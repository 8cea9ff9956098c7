// The log console: a write-only vfile that shows the log in the dialog's
// read-only edit control. It keeps the newest editcon_capacity characters,
// stores line feeds as CR LF (the edit control needs both), drops whole oldest
// lines for room, and displays once per write.
//
// Everything here is plain text logic; the two window calls live in
// editcon_update, which the front end defines (and the native tests replace).
#pragma once
#include <cstdint>

#include "vfile/vfile.h"

inline constexpr std::uint32_t editcon_capacity = 4096;  // characters kept for display

struct editcon {
    void* window;            // the edit control (HWND); not owned
    std::uint32_t length;    // characters in text, without the terminator
    std::uint32_t capacity;  // most characters text holds; length never exceeds it
    char* text;              // capacity + 1 bytes, so the terminator always fits
};

// read, seek and tell are empty: the console is write-only.
extern const vfile_funcs editcon_vfile_funcs;

// A console over the edit control window. Displays the (empty) text once.
// Null if an allocation fails; nothing leaks then.
vfile* editcon_open(void* window);

// Terminates the text and shows it in the window, scrolled to the end.
// Defined by the front end; results of the window calls are not reported.
void editcon_update(editcon* console);
