// The demo game: a synthetic game folder for the demo payload, the tests and the
// benchmarks, the same bytes for the same options on every machine.
//
// The game folder gets custom.exe, zq10.exe (executable-like, with embedded
// text) and zq10.dat (a ZQA1 archive of scripts, images, sounds, tables and
// empty members). The translated folder, when asked for, gets the translated
// custom.exe and zq10.exe and dat/NAME for every translated member.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace demogame {

struct options {
    std::uint64_t seed = 1;
    // Unpatched members added to the archive, about this many MiB in all.
    std::uint32_t extra_mib = 0;
    // A game of a few KB with a handful of members, for unit tests.
    bool small = false;
    // The archive's header-constant set (an index of zqa1_header_key_sets).
    std::int32_t header_keys = 0;
};

struct summary {
    std::uint32_t members = 0;
    std::uint32_t translated_members = 0;
    std::uint64_t archive_bytes = 0;
};

// Writes the game into game_dir and, unless translated_dir is empty, the
// translated files into translated_dir (both created if needed). False with a
// message naming the file at fault in *err.
bool write_game(const std::string& game_dir, const std::string& translated_dir, const options& o,
                std::string* err, summary* s = nullptr);

}  // namespace demogame
