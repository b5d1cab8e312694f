// The launcher's steps: the run in main() calls them in a fixed order.
#pragma once

#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform.h"

using json = nlohmann::json;
using platform::HRESULT;
using platform::LPCSTR;
using platform::sha256_digest;

// The pinned digest written as 64 hex digits; nothing for an empty text.
std::optional<sha256_digest> pinned_digest(const char* hex);

// Every download is fetched into a temporary file beside path, prints the
// result line, and replaces path in one step only once it may: nothing else
// ever stands at path, and what was there stays when the download does not
// replace it. One download at a time runs in a folder: a download that finds
// another launcher's under way touches nothing and fails. A line says why
// when a download that arrived, or could not start, is not stored.

// The help text: stored when the transfer succeeded.
void download_to_file(LPCSTR url, LPCSTR path);

// The files whose content decides what runs.
enum class stored_file {
    program,           // started by its name: executable on POSIX
    server_jar,        // run by the Java command
    default_settings,  // fetched only where none was: never replaces a file
};

// A file that decides what runs: stored only when its SHA-256 digest equals
// the pinned one. Without a pinned digest it is never stored.
void download_to_file(LPCSTR url, LPCSTR path, const std::optional<sha256_digest>& pinned,
                      stored_file kind);

// Ends the console's part of a settings error: what was printed, then the
// message on standard error.
void report_settings_error(const std::string& message);

// Hands one command line, unchanged, to the command interpreter and waits
// for it; its result is ignored.
void run_command(const std::string& command);

// Prints the prompt and reads the next word into y_or_n: yes exactly for
// "y" or "Y". A read that finds no word answers no.
bool ask_yes_no(const char* prompt, std::string& y_or_n);

// The two menus of the optional downloads.
void java_download();
void server_download();

// Writes eula.txt with the licence accepted, through the unopened eula, and
// says whether it was written.
void write_eula(std::fstream& eula);

// The command lines that start the tunnel client and the game server.
std::string tunnel_command(const std::string& token, const std::string& frpid);
std::string server_command(const std::string& javapath, bool memcontrol, const std::string& xms,
                           const std::string& xmx, const std::string& serverjarfile);
