// The Windows services behind platform.h: urlmon for the download, the CNG
// (BCrypt) SHA-256 provider for the digest, the Win32 file calls, and the C
// runtime's _wsystem() for the command interpreter.
#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>
#include <urlmon.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace platform {

HRESULT download_url_to_file(LPCSTR url, LPCSTR path) {
    // No status callback: the download keeps urlmon's default certificate
    // checks, which a callback could otherwise relax.
    return URLDownloadToFileA(nullptr, url, path, 0, nullptr);
}

namespace {

// Closes the provider and the hash object on every way out of the digest.
struct bcrypt_handles {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;

    bcrypt_handles() = default;
    bcrypt_handles(const bcrypt_handles&) = delete;
    bcrypt_handles& operator=(const bcrypt_handles&) = delete;
    ~bcrypt_handles() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

std::optional<sha256_digest> sha256_of_file(LPCSTR path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) return std::nullopt;

    bcrypt_handles handles;
    if (!succeeded(BCryptOpenAlgorithmProvider(&handles.algorithm, BCRYPT_SHA256_ALGORITHM,
                                               nullptr, 0)))
        return std::nullopt;
    // A null object buffer lets CNG hold the hash state itself.
    if (!succeeded(BCryptCreateHash(handles.algorithm, &handles.hash, nullptr, 0, nullptr, 0, 0)))
        return std::nullopt;

    // Server jars run to tens of megabytes: stream them through one buffer.
    std::vector<char> buffer(64 * 1024);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = file.gcount();
        if (got > 0 &&
            !succeeded(BCryptHashData(handles.hash, reinterpret_cast<PUCHAR>(buffer.data()),
                                      static_cast<ULONG>(got), 0)))
            return std::nullopt;
    }
    // The loop ends at end of file (eof and fail set) or on a read error
    // (bad set); only the first is a whole file.
    if (file.bad()) return std::nullopt;

    sha256_digest digest{};
    if (!succeeded(BCryptFinishHash(handles.hash, digest.data(),
                                    static_cast<ULONG>(digest.size()), 0)))
        return std::nullopt;
    return digest;
}

namespace {

// The system's text for an error code, without its closing full stop and
// line end, so that it reads inside a sentence of ours.
std::string reason_of(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string reason = length > 0 ? std::string(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!reason.empty() && (reason.back() == '.' || std::isspace(static_cast<unsigned char>(reason.back()))))
        reason.pop_back();
    if (reason.empty()) reason = "error " + std::to_string(error);
    return reason;
}

bool not_there(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

bool path_exists(LPCSTR path) {
    // Anything the system cannot say is not there counts as there.
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES || !not_there(GetLastError());
}

failure check_readable_file(LPCSTR path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return reason_of(GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::string("it is a folder");
    // The sharing of the C runtime's own open: it fails where this does.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return reason_of(GetLastError());
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    if (type != FILE_TYPE_DISK) return std::string("it is not a regular file");
    return std::nullopt;
}

failure replace_file(LPCSTR from, LPCSTR to) {
    if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return reason_of(GetLastError());
    return std::nullopt;
}

failure remove_file(LPCSTR path) {
    if (DeleteFileA(path)) return std::nullopt;
    const DWORD error = GetLastError();
    if (not_there(error)) return std::nullopt;
    return reason_of(error);
}

namespace {

// The line in UTF-16; nothing when it is no well-formed UTF-8.
std::optional<std::wstring> utf16_of(const std::string& text) {
    if (text.empty()) return std::wstring();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int size = static_cast<int>(text.size());
    const int wide_size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (wide_size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                            wide_size) != wide_size)
        return std::nullopt;
    return wide;
}

}  // namespace

void run_command_line(const std::string& line) {
    // The interpreter writes to the same console or pipe: everything printed
    // so far must be out before it starts.
    std::cout.flush();
    std::fflush(stdout);
    // The settings are UTF-8, and so is every line built from them, while
    // system() would read the line in the ANSI code page: a program would get
    // other characters than those in settings.json. Hand it over in UTF-16.
    if (const std::optional<std::wstring> wide = utf16_of(line)) {
        static_cast<void>(_wsystem(wide->c_str()));
    } else {
        static_cast<void>(std::system(line.c_str()));
    }
}

void keep_running_if_output_closes() {
    // Nothing to do: a write to a closed pipe fails here, it ends nothing.
}

}  // namespace platform
