// The game folder's system calls: POSIX, or Win32 for the installer. Nothing
// else in the core calls the system.
#include "patch/folder.h"

#include <atomic>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// Names already taken (a leftover, another process's output) are skipped;
// beyond this many in a row something else is wrong.
inline constexpr int temp_attempts = 100;
// Runs that replace the lock file under us, before we give up.
inline constexpr int lock_attempts = 8;

std::atomic<std::uint32_t> temp_counter{0};

// A different start for every process, so that unlocked users of one folder
// (tests, tools) rarely meet on a name; the exclusive create settles the rest.
std::uint32_t process_seed()
{
#ifdef _WIN32
    std::uint32_t id = GetCurrentProcessId();
#else
    auto id = static_cast<std::uint32_t>(getpid());
#endif
    return id * 2654435761u;  // Knuth's multiplicative hash spreads small ids
}

#ifdef _WIN32
// The C library's narrow names are in the ANSI code page: so are these.
bool widen(const char* name, wchar_t* out, int size)
{
    return MultiByteToWideChar(CP_ACP, 0, name, -1, out, size) != 0;
}
#endif

}  // namespace

void folder_temp_name(std::uint32_t unique, char* out)
{
    static constexpr char hex[] = "0123456789abcdef";
    char* p = out;
    std::memcpy(p, folder_temp_prefix, sizeof folder_temp_prefix - 1);
    p += sizeof folder_temp_prefix - 1;
    for (std::uint32_t i = 0; i < folder_temp_digits; ++i)
        *p++ = hex[(unique >> (4 * (folder_temp_digits - 1 - i))) & 0xF];
    std::memcpy(p, folder_temp_suffix, sizeof folder_temp_suffix);
}

bool folder_is_temp_name(const char* name)
{
    constexpr std::size_t prefix = sizeof folder_temp_prefix - 1;
    if (std::strlen(name) != folder_temp_name_size - 1 || std::memcmp(name, folder_temp_prefix, prefix) != 0)
        return false;
    for (std::uint32_t i = 0; i < folder_temp_digits; ++i) {
        char c = name[prefix + i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return std::strcmp(name + prefix + folder_temp_digits, folder_temp_suffix) == 0;
}

#ifdef _WIN32

namespace {

// A new file under a fresh temporary name (into name), created with these
// access rights and flags; CREATE_NEW fails on any existing entry, a link
// included. INVALID_HANDLE_VALUE on failure, with the system's error in *error.
HANDLE create_temp_handle(char* name, DWORD access, DWORD flags, DWORD* error)
{
    const std::uint32_t seed = process_seed();
    *error = ERROR_FILE_EXISTS;  // should every name be taken
    for (int attempt = 0; attempt < temp_attempts; ++attempt) {
        folder_temp_name(seed + temp_counter.fetch_add(1), name);
        HANDLE h = CreateFileA(name, access, 0, nullptr, CREATE_NEW, flags, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        *error = GetLastError();
        if (*error != ERROR_FILE_EXISTS && *error != ERROR_ALREADY_EXISTS)
            break;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

std::FILE* folder_create_temp(char* name)
{
    DWORD error = 0;
    HANDLE h = create_temp_handle(name, GENERIC_READ | GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, &error);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileA(name);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "w+b");
    if (!f) {
        _close(fd);
        DeleteFileA(name);
    }
    return f;
}

std::uint32_t folder_create_error()
{
    char name[folder_temp_name_size];
    DWORD error = 0;
    // Deleted when its handle closes, however the process ends.
    HANDLE h = create_temp_handle(name, GENERIC_WRITE, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, &error);
    if (h == INVALID_HANDLE_VALUE)
        return error;
    CloseHandle(h);
    return 0;
}

std::int32_t folder_sync(std::FILE* stream)
{
    if (std::fflush(stream) != 0)
        return -1;
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) ? 0 : -1;
}

std::int32_t folder_replace(const char* from, const char* to)
{
    wchar_t wfrom[MAX_PATH];
    wchar_t wto[MAX_PATH];
    if (!widen(from, wfrom, MAX_PATH) || !widen(to, wto, MAX_PATH))
        return -1;
    return MoveFileExW(wfrom, wto, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

std::int32_t folder_remove(const char* name) { return DeleteFileA(name) ? 0 : -1; }

bool folder_is_dir(const char* name)
{
    DWORD a = GetFileAttributesA(name);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool folder_has(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

// A file nobody else may open (share mode 0) that the system deletes when the
// handle closes, however the process ends.
std::int32_t folder_lock(std::intptr_t* handle)
{
    *handle = -1;
    HANDLE h = CreateFileA(folder_lock_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        *handle = reinterpret_cast<std::intptr_t>(h);
        return 0;
    }
    switch (GetLastError()) {
    case ERROR_SHARING_VIOLATION:
        return 1;
    case ERROR_ACCESS_DENIED:
        // Either the lock file of a run that is just ending (delete pending),
        // or a folder where no file can be made.
        return folder_has(folder_lock_name) ? 1 : 0;
    case ERROR_WRITE_PROTECT:
        return 0;
    default:
        return -1;
    }
}

void folder_unlock(std::intptr_t handle)
{
    if (handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}

void folder_remove_temps()
{
    WIN32_FIND_DATAA found;
    // The wildcard also matches short names: the exact pattern is checked again.
    HANDLE search = FindFirstFileA(".oskavel-*.tmp", &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        // DeleteFileA removes a link itself; folders (and links to them) stay.
        if (folder_is_temp_name(found.cFileName) && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            DeleteFileA(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

#else

namespace {

// A new file under a fresh temporary name (into name); O_EXCL fails on any
// existing entry, a link included. -1 on failure, with errno in *error.
int create_temp_fd(char* name, int* error)
{
    const std::uint32_t seed = process_seed();
    *error = EEXIST;  // should every name be taken
    for (int attempt = 0; attempt < temp_attempts; ++attempt) {
        folder_temp_name(seed + temp_counter.fetch_add(1), name);
        int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        *error = errno;
        if (*error != EEXIST)
            break;
    }
    return -1;
}

}  // namespace

std::FILE* folder_create_temp(char* name)
{
    int error = 0;
    int fd = create_temp_fd(name, &error);
    if (fd < 0)
        return nullptr;
    std::FILE* f = fdopen(fd, "w+b");
    if (!f) {
        close(fd);
        unlink(name);
    }
    return f;
}

std::uint32_t folder_create_error()
{
    char name[folder_temp_name_size];
    int error = 0;
    int fd = create_temp_fd(name, &error);
    if (fd < 0)
        return static_cast<std::uint32_t>(error);
    close(fd);
    unlink(name);
    return 0;
}

std::int32_t folder_sync(std::FILE* stream)
{
    return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0 ? 0 : -1;
}

std::int32_t folder_replace(const char* from, const char* to) { return rename(from, to) == 0 ? 0 : -1; }

std::int32_t folder_remove(const char* name) { return unlink(name) == 0 ? 0 : -1; }

bool folder_is_dir(const char* name)
{
    struct stat st;
    return lstat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool folder_has(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0;
}

// flock on a lock file. The holder removes the file before it lets go, so a
// run that opened the file meanwhile may lock a removed file: it then checks
// that the name still leads to what it locked, and starts over if not.
std::int32_t folder_lock(std::intptr_t* handle)
{
    *handle = -1;
    for (int attempt = 0; attempt < lock_attempts; ++attempt) {
        // Read-only is enough for flock; O_NONBLOCK keeps a planted FIFO from
        // stopping the open.
        int fd = open(folder_lock_name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0)
            return errno == EROFS || errno == EACCES || errno == EPERM ? 0 : -1;
        struct stat held;
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            close(fd);
            return -1;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            close(fd);
            return e == EWOULDBLOCK ? 1 : -1;
        }
        struct stat named;
        if (lstat(folder_lock_name, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            *handle = fd;
            return 0;
        }
        close(fd);
    }
    return -1;
}

void folder_unlock(std::intptr_t handle)
{
    if (handle == -1)
        return;
    // Removed while still held: nobody can lock the old file and think it current.
    unlink(folder_lock_name);
    close(static_cast<int>(handle));
}

void folder_remove_temps()
{
    DIR* dir = opendir(".");
    if (!dir)
        return;
    while (const dirent* e = readdir(dir)) {
        if (!folder_is_temp_name(e->d_name))
            continue;
        struct stat st;
        // unlink removes a link itself; folders and anything else stay.
        if (lstat(e->d_name, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            unlink(e->d_name);
    }
    closedir(dir);
}

#endif
