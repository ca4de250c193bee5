// The POSIX calls the tests and their peers use, under their Windows names.
// Only the Windows test build includes this, ahead of every test source.
#pragma once
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <direct.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // Windows raises no signal for a closed peer
#endif
#ifndef SOCK_CLOEXEC
#define SOCK_CLOEXEC 0  // Windows handles are not inherited unless asked
#endif
#ifndef SHUT_RDWR
#define SHUT_RDWR SD_BOTH
#endif
#ifndef SIGPIPE
#define SIGPIPE 13  // no such signal: signal() refuses it and nothing changes
#endif

namespace wombly::test::windows_detail {
// Winsock needs starting once per process before the first socket.
inline const bool sockets_started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
}  // namespace wombly::test::windows_detail

// Winsock takes option values as char pointers.
inline int setsockopt(SOCKET s, int level, int name, const void* value, int length) {
    return ::setsockopt(s, level, name, static_cast<const char*>(value), length);
}
inline int poll(pollfd* fds, unsigned long count, int timeout_ms) { return WSAPoll(fds, count, timeout_ms); }

// The environment of the process, which GetEnvironmentVariableW reads too;
// unlike _putenv, an empty value stays set.
inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name) != nullptr) return 0;
    _putenv_s(name, value);
    return SetEnvironmentVariableA(name, value) ? 0 : -1;
}
// Paths are wide on Windows; the environment takes them as they are.
inline int setenv(const char* name, const wchar_t* value, int overwrite) {
    const std::wstring wide_name(name, name + std::strlen(name));
    if (!overwrite && _wgetenv(wide_name.c_str()) != nullptr) return 0;
    _wputenv_s(wide_name.c_str(), value);
    return SetEnvironmentVariableW(wide_name.c_str(), value) ? 0 : -1;
}
inline int unsetenv(const char* name) {
    _putenv_s(name, "");
    return SetEnvironmentVariableA(name, nullptr) || GetLastError() == ERROR_ENVVAR_NOT_FOUND ? 0 : -1;
}

#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
// Access and modification times of a file or folder (the folder argument is
// always AT_FDCWD in the tests; Windows paths are wide).
inline int utimensat(int, const wchar_t* path, const timespec times[2], int) {
    const HANDLE h = CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    auto to_file_time = [](const timespec& t) {
        // 100 ns ticks since 1601-01-01.
        const unsigned long long ticks = static_cast<unsigned long long>(t.tv_sec) * 10000000ull +
                                         static_cast<unsigned long long>(t.tv_nsec) / 100 + 116444736000000000ull;
        FILETIME ft;
        ft.dwLowDateTime = static_cast<DWORD>(ticks);
        ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        return ft;
    };
    const FILETIME accessed = to_file_time(times[0]);
    const FILETIME modified = to_file_time(times[1]);
    const BOOL ok = SetFileTime(h, nullptr, &accessed, &modified);
    CloseHandle(h);
    return ok ? 0 : -1;
}

// Fills the trailing XXXXXX with a fresh name and makes that folder.
inline char* mkdtemp(char* pattern) {
    const size_t n = std::strlen(pattern);
    if (n < 6 || std::strcmp(pattern + n - 6, "XXXXXX") != 0) return nullptr;
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned v = GetCurrentProcessId() * 7919u + GetTickCount() + ++counter * 104729u;
        for (size_t i = n - 6; i < n; ++i) {
            pattern[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[v % 36];
            v /= 36;
        }
        if (_mkdir(pattern) == 0) return pattern;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

#endif  // _WIN32
