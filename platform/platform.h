// The services the launcher takes from the operating system: storing a URL
// into a file, hashing a stored file, the files of the server folder, handing
// a line to the command interpreter, and the console. platform-win32.cpp
// calls the real Windows services; platform-posix.cpp stands in for them on
// other systems with the same results, so both builds behave alike.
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
// 0 once the resource is stored there (in place of any earlier file), a
// nonzero HRESULT otherwise. What a failed transfer leaves at path is the
// platform's affair: the caller clears it.
HRESULT download_url_to_file(LPCSTR url, LPCSTR path);

using sha256_digest = std::array<unsigned char, 32>;

// The SHA-256 digest of the file at path; nothing when it cannot be read.
std::optional<sha256_digest> sha256_of_file(LPCSTR path);

// How a file operation went: nothing when it succeeded, else the system's
// reason in words.
using failure = std::optional<std::string>;

// Whether anything at all (a file, a folder, a link, a pipe) stands at path.
bool path_exists(LPCSTR path);

// Whether path is a regular file that can be opened for reading without
// blocking; else why not: a folder, a pipe or device, no permission, a file
// held open by another program.
failure check_readable_file(LPCSTR path);

// Moves the file at from over to in one step, replacing a file there but
// never a folder. On POSIX the moved file takes the mode of the one it
// replaces, as it would keep its attributes' meaning on Windows.
failure replace_file(LPCSTR from, LPCSTR to);

// Removes the file at path; succeeds when there is none. Never a folder.
failure remove_file(LPCSTR path);

// Runs one command line through the command interpreter and returns when the
// interpreter does. Standard output is flushed first: the interpreter writes
// to the same console, after what the launcher printed. A line "start
// PROGRAM ARGS" starts PROGRAM apart from this console and returns at once;
// "pause" waits for a key. The result is not reported.
void run_command_line(const std::string& line);

// Makes a write to a standard output that has been closed (a pipe whose
// reader went away) fail quietly instead of ending the run, as on Windows.
void keep_running_if_output_closes();

}  // namespace platform
