// The game folder as the run's outputs and its lock need it: the one place of
// the core that calls the system (POSIX or Win32) rather than the C library.
// Every name is relative to the current directory, the game folder.
#pragma once
#include <cstdint>
#include <cstdio>

// Temporary outputs are named ".oskavel-" + 8 lower-case hex digits + ".tmp",
// so that a later run can tell a leftover of a killed run from anything else.
inline constexpr char folder_temp_prefix[] = ".oskavel-";
inline constexpr char folder_temp_suffix[] = ".tmp";
inline constexpr std::uint32_t folder_temp_digits = 8;
// Room for a temporary name, terminator included.
inline constexpr std::uint32_t folder_temp_name_size =
    sizeof folder_temp_prefix - 1 + folder_temp_digits + sizeof folder_temp_suffix;
// The lock file; it does not match the temporary pattern.
inline constexpr char folder_lock_name[] = ".oskavel-lock";

// The temporary name for unique into out (folder_temp_name_size bytes).
void folder_temp_name(std::uint32_t unique, char* out);
// Whether name has exactly the temporary pattern.
bool folder_is_temp_name(const char* name);

// Creates a new temporary file, exclusively (an existing name, a link
// included, is never opened), open for reading and writing; its name goes to
// name (folder_temp_name_size bytes). Null on failure, with nothing created.
std::FILE* folder_create_temp(char* name);
// Whether a new file can be made in the folder, as the run's first output
// will be: a temporary file is created exclusively and removed at once (on
// Windows the system removes it should the process end in between; a file
// left by a power cut has the temporary pattern and the next run removes it).
// 0 when it could be made, else the system's error (GetLastError, errno).
std::uint32_t folder_create_error();
// Writes out stdio's buffer and has the system put the file's bytes on the
// disk (fsync, FlushFileBuffers). 0 on success.
std::int32_t folder_sync(std::FILE* stream);
// Renames from over to, replacing whatever entry to names (a link is
// replaced, not followed). 0 on success.
std::int32_t folder_replace(const char* from, const char* to);
// Removes the entry name (a link itself, never its target). 0 on success.
std::int32_t folder_remove(const char* name);
// Whether name is a folder (a link is not looked through).
bool folder_is_dir(const char* name);
// Whether name leads to something that exists.
bool folder_has(const char* name);

// Takes the folder's lock for this process: 0 when held (*handle then says
// what to release), 1 when another process holds it, -1 when it cannot be
// taken. A folder that takes no new file at all (read-only) gives 0 with
// nothing held: no run can write there, so none needs keeping out.
std::int32_t folder_lock(std::intptr_t* handle);
// Releases what folder_lock took; -1 holds nothing.
void folder_unlock(std::intptr_t handle);
// Removes every regular file or link whose name has the temporary pattern.
// Only called while the lock is held.
void folder_remove_temps();
