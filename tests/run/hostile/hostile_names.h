// A payload whose names are written to break a code generator that turns
// names into code: the identifiers and tables of the generated modules,
// quotes, backslashes, line breaks, comment markers, trigraphs, control bytes,
// a blank and the empty name. make_hostile_payload writes it as a folder, the
// build compiles it, and hostile_run runs it on a game built from the same list.
#pragma once
#include <string>
#include <vector>

namespace hostile {

inline std::vector<std::string> ext_names()
{
    return {"patch_ext", "fonts", "size", "patch_ext_0"};
}

inline std::vector<std::string> dat_names()
{
    return {"size",
            "patch_dat",
            "patch_dat_size",
            "patch_dat_0",
            "patch_dat_crc",
            "patch_ext",
            "fonts",
            "fonts_size",
            "info",
            "banner",
            "font_0",
            "0",
            "quote\" back\\ line\n */ /* ?\?= #define size 0 //",
            "\\",
            std::string("\x01\x7F\xFF", 3),
            " ",
            ""};
}

inline const char* const font_name = "patch_dat_crc */ \"";
inline const char* const font_filename = "font_0";
inline const char* const banner = "Banner \"*/\n#error banner\n?\?=\\\n";

// The bytes a name's file has in the game, and after the patch.
inline std::string source_of(const std::string& name) { return "old bytes of [" + name + "], some more of them"; }
inline std::string target_of(const std::string& name) { return "new bytes of [" + name + "] after the patch"; }
inline std::string font_bytes() { return std::string(3000, 'F') + "font"; }

}  // namespace hostile
