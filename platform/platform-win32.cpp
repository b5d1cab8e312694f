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

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

// A SHA-256 digest through CNG, fed piece by piece; the provider and the hash
// object are closed on every way out.
class sha256_hash {
public:
    sha256_hash() {
        // A null object buffer lets CNG hold the hash state itself.
        ok_ = succeeded(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              succeeded(BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0));
    }
    ~sha256_hash() {
        if (hash_ != nullptr) BCryptDestroyHash(hash_);
        if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    sha256_hash(const sha256_hash&) = delete;
    sha256_hash& operator=(const sha256_hash&) = delete;

    void add(const void* data, std::size_t size) {
        ok_ = ok_ && size <= ULONG_MAX &&
              succeeded(BCryptHashData(hash_, static_cast<PUCHAR>(const_cast<void*>(data)),
                                       static_cast<ULONG>(size), 0));
    }
    std::optional<sha256_digest> finish() {
        sha256_digest digest{};
        if (!ok_ || !succeeded(BCryptFinishHash(hash_, digest.data(),
                                                static_cast<ULONG>(digest.size()), 0)))
            return std::nullopt;
        return digest;
    }

private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    bool ok_ = false;
};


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

failure make_way_for_file(LPCSTR path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!link) {
        const HANDLE file =
            CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        link = GetFileInformationByHandle(file, &info) && info.nNumberOfLinks > 1;
        CloseHandle(file);
    }
    if (link && !DeleteFileA(path) && !not_there(GetLastError())) return reason_of(GetLastError());
    return std::nullopt;
}

namespace {

constexpr HRESULT E_SHARING_VIOLATION_CODE = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);

HRESULT code_of(DWORD error) { return static_cast<HRESULT>(HRESULT_FROM_WIN32(error)); }

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t value_of(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
const std::intptr_t no_handle = value_of(INVALID_HANDLE_VALUE);

// The SHA-256 digest of what the file holds, read from its start; nothing
// when it cannot be read.
std::optional<sha256_digest> sha256_of(HANDLE file) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return std::nullopt;
    sha256_hash hash;
    // Server jars run to tens of megabytes: stream them through one buffer.
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return std::nullopt;
        if (got == 0) break;
        hash.add(buffer.data(), got);
    }
    return hash.finish();
}

// The name of the folder's lock: one per folder, however the folder is
// reached (a drive letter, a share, a mounted folder), as it is made from the
// folder's own identity: its volume's serial number and its file index.
std::optional<std::wstring> lock_name(LPCSTR folder) {
    const HANDLE directory =
        CreateFileA(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(directory, &info);
    const DWORD error = GetLastError();
    CloseHandle(directory);
    if (!known) {
        SetLastError(error);
        return std::nullopt;
    }
    wchar_t name[64];
    swprintf(name, sizeof name / sizeof name[0], L"Local\\kelvory-launcher-download-%08lx-%08lx%08lx",
             static_cast<unsigned long>(info.dwVolumeSerialNumber),
             static_cast<unsigned long>(info.nFileIndexHigh),
             static_cast<unsigned long>(info.nFileIndexLow));
    return std::wstring(name);
}

}  // namespace

download_lock::download_lock(LPCSTR folder) : handle_(0) {
    const std::optional<std::wstring> name = lock_name(folder);
    const HANDLE mutex = name ? CreateMutexW(nullptr, FALSE, name->c_str()) : nullptr;
    if (mutex == nullptr) {
        // Never 0: a download runs only under the lock.
        const DWORD error = GetLastError() != 0 ? GetLastError() : ERROR_GEN_FAILURE;
        result_ = code_of(error);
        why_ = reason_of(error);
        return;
    }
    // A mutex left by a run that was killed is abandoned: it is free.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        handle_ = value_of(mutex);
        return;
    }
    const DWORD error = GetLastError();
    CloseHandle(mutex);
    held_elsewhere_ = waited == WAIT_TIMEOUT;
    result_ = held_elsewhere_ ? E_SHARING_VIOLATION_CODE : code_of(error);
    if (!held_elsewhere_) why_ = reason_of(error);
}

download_lock::~download_lock() {
    if (handle_ == 0) return;
    ReleaseMutex(handle_of(handle_));
    CloseHandle(handle_of(handle_));
}

temporary_download::temporary_download(LPCSTR path, bool executable)
    : path_(path), executable_(executable), handle_(no_handle) {}

temporary_download::~temporary_download() {
    static_cast<void>(discard());
}

HRESULT temporary_download::fetch(LPCSTR url) {
    // urlmon writes through whatever stands at the path: a file or a link
    // there goes first, and urlmon makes the file anew.
    const DWORD attributes = GetFileAttributesA(path_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            clear_failure_ = std::string("it is a folder");
            return code_of(ERROR_ACCESS_DENIED);
        }
        if (!DeleteFileA(path_.c_str()) && !not_there(GetLastError())) {
            const DWORD error = GetLastError();
            clear_failure_ = reason_of(error);
            return code_of(error);
        }
    }
    // No status callback: the download keeps urlmon's default certificate
    // checks, which a callback could otherwise relax.
    const HRESULT down = URLDownloadToFileA(nullptr, url, path_.c_str(), 0, nullptr);
    // Held from here on, shared with readers only: nothing can write to it,
    // rename it or delete it until it is stored or discarded. A failed
    // transfer's leftovers are held too, to be discarded.
    const HANDLE file = CreateFileA(path_.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                    nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        handle_ = value_of(file);
    } else {
        // Something the run cannot hold stands there: it is never stored,
        // and discard() tries to remove it by its name.
        unheld_ = path_exists(path_.c_str());
    }
    return down;
}

std::optional<sha256_digest> temporary_download::sha256() {
    if (handle_ == no_handle) return std::nullopt;
    return sha256_of(handle_of(handle_));
}

namespace {

// Whether the held file is a plain file of one name, as urlmon made it.
bool own_file(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           info.nNumberOfLinks == 1;
}

}  // namespace

failure temporary_download::store(LPCSTR target, bool replace) {
    if (handle_ == no_handle) return std::string("the download could not be held open");
    const HANDLE file = handle_of(handle_);
    if (!own_file(file)) return std::string("the download is no longer the file at " + path_);
    // The held file itself is renamed. A bare name renames it within its folder.
    std::string name(target);
    const std::string::size_type slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const std::optional<std::wstring> wide_name = utf16_of(name);
    if (!wide_name || wide_name->empty()) return std::string("the target has no file name");
    const std::size_t name_bytes = wide_name->size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(wide_name->begin(), wide_name->end(), rename->FileName);
    if (!SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
        return reason_of(GetLastError());
    CloseHandle(file);
    handle_ = no_handle;
    return std::nullopt;
}

failure temporary_download::discard() {
    if (handle_ == no_handle) {
        if (!unheld_) return std::nullopt;
        unheld_ = false;
        if (!DeleteFileA(path_.c_str()) && !not_there(GetLastError()))
            return reason_of(GetLastError());
        return std::nullopt;
    }
    const HANDLE file = handle_of(handle_);
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    failure left;
    if (!SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition))
        left = reason_of(GetLastError());
    CloseHandle(file);
    handle_ = no_handle;
    return left;
}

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
