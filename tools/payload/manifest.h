// The payload folder's manifest, payload.txt: one entry a line, fields
// separated by blanks; blank lines and lines whose first field begins with '#'
// are ignored.
//   banner FILE                        the banner text, byte for byte
//   ext NAME PATCHFILE                 an external file's patch, in file order
//   dat NAME PATCHFILE                 an archive member's patch (sorted by name)
//   font NAME FILENAME FONTFILE        a font, in file order
// A field is plain (bytes up to the next blank, taken as they are) or quoted:
// "..." with \" for a quote, \\ for a backslash and \xHH for any other byte,
// so that a field can hold blanks and any byte but NUL. Paths are relative to
// the folder. Pure text processing, so it can be fuzzed.
#pragma once
#include <string>
#include <vector>

namespace payload {

struct patch_line {
    std::string name;
    std::string path;
    int line = 0;
};

struct font_line {
    std::string name;
    std::string filename;
    std::string path;
    int line = 0;
};

struct manifest {
    std::string banner_path;
    int banner_line = 0;  // 0: no banner line
    std::vector<patch_line> ext;
    std::vector<patch_line> dat;  // in strcmp order of name
    std::vector<font_line> fonts;
};

struct parse_error {
    int line = 0;  // 1-based; 0 for the manifest as a whole
    std::string message;
};

// Parses the manifest text. False with *err filled on the first error: an
// unknown keyword, a wrong number of fields, a broken quoted field, a NUL byte,
// a duplicate name, a second banner or no banner at all, an empty path or font
// name; or a file the run would write that is not a plain file name of the game
// folder or that would replace a file the run reads or writes (see
// check_run_names).
bool parse_manifest(const std::string& text, manifest& out, parse_error* err);

// The manifest as text that parse_manifest reads back to the same entries;
// fields are quoted only where they must be.
std::string format_manifest(const manifest& m);
// One field as format_manifest writes it.
std::string quote_field(const std::string& field);

// Whether name can only ever mean one file directly inside the game folder,
// here and on Windows: not empty, no path separator, drive or stream colon,
// "..", control byte or character Windows reserves, no trailing dot or space
// (Windows drops them), not a device name (CON, NUL.txt, COM1, ...). False with
// the reason in *why.
bool plain_file_name(const std::string& name, std::string* why);

// The names of the files a run opens must keep every write inside the game
// folder and off the game's files: every ext NAME and font FILENAME is a plain
// file name; no file the run writes (an ext entry's output name, zq10e.dat, a
// font) is one it reads (custom.exe, zq10.exe, zq10.dat, any ext NAME) or
// another one it writes; custom_e.exe and zq10e.exe are written only for
// custom.exe and zq10.exe. Names are compared ignoring ASCII case, as Windows
// does. False with the line at fault in *err. parse_manifest runs it.
bool check_run_names(const manifest& m, parse_error* err);

}  // namespace payload
