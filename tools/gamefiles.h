// The game's files as the authoring tools see them: whole files read safely,
// the data archive member by member, and a translation team's folder (the
// translated executables and either a whole translated archive or the changed
// members as files). Shared by make-payload and payload check.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/zqa1.h"
#include "archive/zqa1_tool.h"
#include "archive/zqdat.h"
#include "vfile/vfile.h"

namespace gamefiles {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

inline const char* const game_exes[] = {"custom.exe", "zq10.exe"};  // in the run's order
inline const char* const archive_name = "zq10.dat";
inline const char* const archive_output = "zq10e.dat";
inline const char* const member_folder = "dat";
// Written by zqtool dat extract beside the members; not a member.
inline const char* const order_file = ".zqa1-order";
// A member is read whole and the format's sizes are signed 32-bit.
inline constexpr std::uint64_t largest_file = 0x7FFFFFFF;

// The whole of path, whatever kind of file it is (a pipe too), read in chunks:
// the one whole-file reader of the tools. False with the reason in *why.
bool read_whole(const fs::path& path, bytes* out, std::string* why);
// path's whole bytes. A directory, FIFO, device or a file over largest_file is
// refused from its type and size before anything is read, so nothing blocks
// or fills memory. False with "PATH: reason" in *err.
bool read_regular(const fs::path& path, bytes* out, std::string* err);
// The same with only the reason in *why.
bool read_regular_why(const fs::path& path, bytes* out, std::string* why);
// Whether path is there at all (a dangling link counts as there).
bool present(const fs::path& path);

struct file_closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// A ZQA1 archive open for reading, with its table and a name index.
struct archive {
    fs::path path;
    vfile_ptr file;
    dat_ptr d;
    std::unique_ptr<std::FILE, file_closer> raw;  // for stored bytes
    std::vector<zqa1_entry_info> entries;        // table order
    std::map<std::string, std::vector<std::size_t>> by_name;

    // Entry index of name, or -1 when the archive lacks it.
    std::int64_t find(const std::string& name) const;
    // Names held more than once, in byte order.
    std::vector<std::string> repeated() const;
};

bool open_archive(const fs::path& path, archive* a, std::string* err);
// The decoded bytes of entry i (by its name: names must be unique).
bool member_bytes(archive& a, std::size_t i, bytes* out, std::string* err);
// Whether entry i of a and entry j of b decode to the same bytes: equal stored
// bytes under one name are the same member, so most members are never decoded.
bool same_member(archive& a, std::size_t i, archive& b, std::size_t j, bool* same, std::string* err);

// A member name for messages, quoted and with bytes that would not print escaped.
std::string shown(const std::string& name);

// A folder removed with everything in it when the guard goes out of scope.
struct temp_folder {
    fs::path path;
    ~temp_folder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

// A translation team's folder. Each form is optional; both archive forms at
// once is an error.
struct translation {
    fs::path dir;
    bool exe[2] = {false, false};  // game_exes present
    bool has_archive = false;      // TRANSLATED/zq10.dat
    bool has_folder = false;       // TRANSLATED/dat/
    archive arc;
    std::vector<std::string> files;  // the folder's members, in byte order
};

// Looks at TRANSLATED: which executables, which archive form; opens the archive
// or lists the folder (regular files only; anything else is an error listed in
// *problems). False after a fatal error in *err.
bool open_translation(const fs::path& dir, translation* t, std::vector<std::string>* problems, std::string* err);
// The translated bytes of member name from t's folder.
bool folder_member(const translation& t, const std::string& name, bytes* out, std::string* err);

}  // namespace gamefiles
