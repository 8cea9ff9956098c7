// Resource and control identifiers, shared by installer.rc and win32_main.cpp.
#pragma once

#define IDI_APP 1         // the application icon (and its icon group)
#define IDD_INSTALLER 200 // the dialog
#define IDC_FOLDER 1001   // edit: the game folder
#define IDC_LOG 1002      // edit: the read-only log
#define IDC_BROWSE 1101   // push button "&Browse..."
// IDOK (1) is "&Patch" and IDCANCEL (2) is "&Close", so that Enter and Escape
// work as those buttons.
