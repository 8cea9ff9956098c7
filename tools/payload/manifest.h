// The payload folder's manifest, payload.txt: one entry a line, fields
// separated by blanks; blank lines and lines starting with '#' are ignored.
//   banner FILE                        the banner text, byte for byte
//   ext NAME PATCHFILE                 an external file's patch, in file order
//   dat NAME PATCHFILE                 an archive member's patch (sorted by name)
//   font NAME FILENAME FONTFILE        a font, in file order
// Paths are relative to the folder. Pure text processing, so it can be fuzzed.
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
// unknown keyword, a wrong number of fields, a NUL byte, a duplicate name, an
// external name beginning with '.', a second banner or no banner at all.
bool parse_manifest(const std::string& text, manifest& out, parse_error* err);

// The manifest as text that parse_manifest reads back to the same entries.
std::string format_manifest(const manifest& m);

}  // namespace payload
