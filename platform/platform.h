// The three services the launcher takes from the operating system: storing a
// URL into a file, hashing a stored file, and handing a line to the command
// interpreter. platform-win32.cpp calls the real Windows services;
// platform-posix.cpp stands in for them on other systems with the same
// results, so both builds behave alike.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The Windows types of the URL-download call, with the same widths.
using LPCSTR = const char*;
using HRESULT = std::int32_t;

// Fetches url into the file at path and returns when the transfer has ended:
// 0 once the resource is stored there (replacing any earlier file), a
// nonzero HRESULT otherwise.
HRESULT download_url_to_file(LPCSTR url, LPCSTR path);

using sha256_digest = std::array<unsigned char, 32>;

// The SHA-256 digest of the file at path; nothing when it cannot be read.
std::optional<sha256_digest> sha256_of_file(LPCSTR path);

// Runs one command line through the command interpreter and returns when the
// interpreter does. Standard output is flushed first: the interpreter writes
// to the same console, after what the launcher printed. A line "start PROGRAM ARGS" starts PROGRAM apart from
// this console and returns at once; "pause" waits for a key. The result is
// not reported.
void run_command_line(const std::string& line);

}  // namespace platform
