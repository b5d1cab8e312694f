// The services the launcher takes from the operating system: downloading a
// URL into a file that is hashed before it takes its place, one download at a
// time per folder, the files of the server folder, handing a line to the
// command interpreter, and the console. platform-win32.cpp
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

using sha256_digest = std::array<unsigned char, 32>;

// How a file operation went: nothing when it succeeded, else the system's
// reason in words.
using failure = std::optional<std::string>;

// One download at a time in a server folder, across launcher processes. The
// lock is taken at once or not at all, never waited for; it is held while
// this object lives and is released when the process ends in any way, killed
// included.
class download_lock {
public:
    explicit download_lock(LPCSTR folder);
    ~download_lock();
    download_lock(const download_lock&) = delete;
    download_lock& operator=(const download_lock&) = delete;

    // 0 while this run holds the lock; else why not, as an HRESULT: the
    // sharing violation (0x80070020) when another process holds it.
    HRESULT result() const { return result_; }
    bool held_elsewhere() const { return held_elsewhere_; }
    // Why the lock could not be taken, when not because another process holds it.
    const failure& why() const { return why_; }

private:
    std::intptr_t handle_;
    HRESULT result_ = 0;
    bool held_elsewhere_ = false;
    failure why_;
};

// One download into a file that this run makes anew at a temporary path, and
// holds open from the transfer until it is stored or discarded: the bytes that
// are checked are the bytes that are stored, and nothing is written through a
// name that was already there. Discarded when this object goes, unless stored.
class temporary_download {
public:
    // executable: a program that is started by its name, so on POSIX a file
    // stored where none was gets the execute bits that the umask allows.
    temporary_download(LPCSTR path, bool executable);
    ~temporary_download();
    temporary_download(const temporary_download&) = delete;
    temporary_download& operator=(const temporary_download&) = delete;

    // Clears the temporary path first: a file or a link there is removed (the
    // name itself, never what a link points to), and a folder there stops the
    // download. Then fetches url into a new file there and returns when the
    // transfer has ended: 0 once the whole resource is in it, else a nonzero
    // HRESULT.
    HRESULT fetch(LPCSTR url);
    // Why the temporary path could not be cleared, when that stopped fetch.
    const failure& clear_failure() const { return clear_failure_; }

    // The SHA-256 digest of what was fetched, read from the held file;
    // nothing when it cannot be read.
    std::optional<sha256_digest> sha256();

    // Moves the held file to target, a path in the same folder, in one step.
    // replace: whether a file at target gives way (never a folder); else a
    // file that appeared there meanwhile stays. On POSIX the stored file
    // takes the permissions of the one it replaces, as it keeps its
    // attributes' meaning on Windows, but never its set-user or set-group
    // bits; and an executable one can be started.
    failure store(LPCSTR target, bool replace);

    // Removes the held file, and only it: a name that no longer leads to it
    // is left alone.
    failure discard();

private:
    std::string path_;
    bool executable_;
    std::intptr_t handle_;
    failure clear_failure_;
    bool unheld_ = false;  // Windows: a file at path that could not be held open
};

// Whether anything at all (a file, a folder, a link, a pipe) stands at path.
bool path_exists(LPCSTR path);

// Whether path is a regular file that can be opened for reading without
// blocking; else why not: a folder, a pipe or device, no permission, a file
// held open by another program.
failure check_readable_file(LPCSTR path);

// Makes sure that writing to path writes a plain file of the folder's own:
// when path is a link (a symbolic link, or a file that has other names too),
// a pipe or a device, removes that name, never what it leads to. A plain
// file or a folder at path stays.
failure make_way_for_file(LPCSTR path);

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
