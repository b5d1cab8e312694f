#include "launcher.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "build_constants.h"

namespace {

struct server_build {
    const char* version;
    LPCSTR url;
    int paper_build;
    const char* sha256_hex;
};

// The Paper builds that the server menu offers, in the order it compares them.
const server_build server_version_table[] = {
    {"1.21.1", LAUNCHER_MIRROR_URL "/download/Paper/1.21.1/build74", 74,
     build_constants::paper_sha256_1_21_1},
    {"1.20.6", LAUNCHER_MIRROR_URL "/download/Paper/1.20.6/build149", 149,
     build_constants::paper_sha256_1_20_6},
    {"1.19.4", LAUNCHER_MIRROR_URL "/download/Paper/1.19.4/build550", 550,
     build_constants::paper_sha256_1_19_4},
    {"1.18.2", LAUNCHER_MIRROR_URL "/download/Paper/1.18.2/build388", 388,
     build_constants::paper_sha256_1_18_2},
    {"1.16.5", LAUNCHER_MIRROR_URL "/download/Paper/1.16.5/build794", 794,
     build_constants::paper_sha256_1_16_5},
    {"1.14.4", LAUNCHER_MIRROR_URL "/download/Paper/1.14.4/build245", 245,
     build_constants::paper_sha256_1_14_4},
    {"1.12.2", LAUNCHER_MIRROR_URL "/download/Paper/1.12.2/build1620", 1620,
     build_constants::paper_sha256_1_12_2},
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every download is stored under this one name in its target's folder until
// it may replace the target. A run that is killed on the way leaves it there,
// never at a path that is started, and the next run's help refresh, which
// every run makes, reuses the name and clears it.
constexpr char temporary_name[] = "launcher-download.tmp";

std::string folder_of(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string temporary_beside(const std::string& path) {
    return path.find('/') == std::string::npos ? std::string(temporary_name)
                                                : folder_of(path) + "/" + temporary_name;
}

// What one download must pass before it takes its path's place.
struct download_rules {
    bool checked;                          // only a file of the pinned digest is stored
    std::optional<sha256_digest> pinned;
    bool executable;                       // a program that is started by its name
    bool replaces;                         // a file already at path gives way
};

// Discards a download that must not take path's place, and says why and what
// is left: the earlier file at path is never touched.
void refuse(platform::temporary_download& file, const char* tag, LPCSTR path,
            const std::string& temporary, const std::string& why) {
    const bool earlier = platform::path_exists(path);
    const platform::failure left = file.discard();
    std::cout << tag << path << ' ' << why << "; ";
    if (left) {
        std::cout << "the download could not be removed from " << temporary << " (" << *left
                  << ")";
    } else {
        std::cout << "the download was discarded";
    }
    if (earlier) std::cout << ", and the earlier file was left as it was";
    std::cout << ".\n";
}

void download(LPCSTR url, LPCSTR path, const download_rules& rules) {
    // The tag of its console lines.
    const char* tag = rules.checked ? "[Integrity]" : "[Download]";
    const std::string temporary = temporary_beside(path);
    // Every step is on the console before the transfer blocks the run.
    std::cout.flush();
    // The temporary name is the folder's, not this run's: another launcher in
    // the same folder must not touch it between a transfer and its replace.
    const platform::download_lock lock(folder_of(path).c_str());
    if (lock.result() != 0) {
        std::cout << "[URLDownloadToFile]" << lock.result() << std::endl;
        std::cout << tag << path << " was not downloaded: "
                  << (lock.held_elsewhere()
                          ? std::string("another launcher is downloading into this folder")
                          : "the folder could not be locked (" + lock.why().value_or("") + ")")
                  << ".\n";
        return;
    }
    platform::temporary_download file(temporary.c_str(), rules.executable);
    const HRESULT down = file.fetch(url);
    std::cout << "[URLDownloadToFile]" << down << std::endl;
    if (down != 0) {
        // The code says why the transfer failed: a line only for what
        // stopped it before it began, or for what it leaves behind.
        if (const platform::failure& standing = file.clear_failure()) {
            std::cout << tag << path << " was not downloaded: " << temporary
                      << " could not be cleared (" << *standing << ").\n";
        } else if (const platform::failure left = file.discard()) {
            std::cout << tag << path << " was not stored, and " << temporary
                      << " could not be removed (" << *left << ").\n";
        }
        return;
    }
    if (rules.checked) {
        const char* fault = nullptr;
        if (!rules.pinned) {
            fault = "has no SHA-256 digest pinned in this build";
        } else if (const std::optional<sha256_digest> stored = file.sha256()) {
            if (*stored != *rules.pinned) fault = "failed its integrity check (SHA-256 mismatch)";
        } else {
            fault = "could not be read for its integrity check";
        }
        if (fault != nullptr) {
            refuse(file, tag, path, temporary, fault);
            return;
        }
    }
    if (const platform::failure why = file.store(path, rules.replaces)) {
        refuse(file, tag, path, temporary, "could not be stored (" + *why + ")");
    }
}

}  // namespace

std::optional<sha256_digest> pinned_digest(const char* hex) {
    sha256_digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        int high = hex_value(hex[2 * i]);
        if (high < 0) return std::nullopt;
        int low = hex_value(hex[2 * i + 1]);
        if (low < 0) return std::nullopt;
        digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    if (hex[2 * digest.size()] != '\0') return std::nullopt;
    return digest;
}

void download_to_file(LPCSTR url, LPCSTR path) {
    download(url, path, {false, std::nullopt, false, true});
}

void download_to_file(LPCSTR url, LPCSTR path, const std::optional<sha256_digest>& pinned,
                      stored_file kind) {
    download(url, path,
             {true, pinned, kind == stored_file::program,
              kind != stored_file::default_settings});
}

void report_settings_error(const std::string& message) {
    // Everything printed so far comes before the error, also into a pipe.
    std::cout.flush();
    std::cerr << message << std::endl;
}

void run_command(const std::string& command) {
    platform::run_command_line(command);
}

bool ask_yes_no(const char* prompt, std::string& y_or_n) {
    // std::cin is tied to std::cout: every read flushes the prompt first.
    std::cout << prompt;
    // A read that finds no word is no answer, whatever y_or_n still holds
    // from an earlier question.
    if (!(std::cin >> y_or_n)) return false;
    return y_or_n == "y" || y_or_n == "Y";
}

void java_download() {
    struct java_package {
        int number;
        const char* message;
        const char* command;
    };
    static const java_package java_packages[] = {
        {8, "Downloading JRE 8...\n", "winget install Oracle.JavaRuntimeEnvironment"},
        {17, "Downloading JDK 17...\n", "winget install Oracle.JDK.17"},
        {21, "Downloading JDK 21...\n", "winget install Oracle.JDK.21"},
    };
    std::cout << "Java download(WinGet)\n";
    std::cout << "Download version[8/17/21]:";
    int version = 0;
    if (std::cin >> version) {
        for (const java_package& package : java_packages) {
            if (version == package.number) {
                std::cout << package.message;
                run_command(package.command);
                std::cout << "Done.\n";
                return;
            }
        }
    }
    std::cout << "Error version.\nDownload java failed.\n";
}

void server_download() {
    std::string version;
    LPCSTR urlfile = "./server.jar";
    std::cout << "Server download\n";
    std::cout << "Download version:\n1.12.2\n1.14.4\n1.16.5\n1.18.2\n1.19.4\n1.20.6\n1.21.1\n"
                 "Version >";
    std::cin >> version;
    for (const server_build& row : server_version_table) {
        if (version == row.version) {
            LPCSTR url = row.url;
            std::cout << "Downloading Server...\n";
            download_to_file(url, urlfile, pinned_digest(row.sha256_hex), stored_file::server_jar);
            std::cout << "Done.\n";
            return;
        }
    }
    std::cout << "Error version.\nDownload server failed.\n";
}

void write_eula(std::fstream& eula) {
    std::cout << "Writing eula.txt ...\n";
    // Written through a link, the licence would land in another file, maybe
    // outside the server folder, and a pipe would hold the run: the name
    // goes, and a file of its own takes its place.
    if (const platform::failure why = platform::make_way_for_file("eula.txt")) {
        std::cout << "eula.txt could not be written: " << *why << "\n";
        return;
    }
    // Binary, with the CR LF written out: the file holds the same bytes on
    // every platform, whatever its runtime does to line feeds.
    errno = 0;
    eula.open("eula.txt", std::ios_base::out | std::ios_base::binary);
    int error = eula ? 0 : errno;
    eula << "#By changing the setting below to TRUE you are indicating your agreement to our EULA "
            "(https://aka.ms/MinecraftEULA).\r"
         << std::endl;
    eula << "eula=true";
    if (error == 0 && !eula) error = errno;
    eula.close();
    if (error == 0 && !eula) error = errno;
    if (eula) {
        std::cout << "Writed.\n";
    } else {
        // The server would refuse to start without the licence accepted: say so.
        std::cout << "eula.txt could not be written: "
                  << (error != 0 ? std::strerror(error) : "unknown error") << "\n";
    }
}

std::string tunnel_command(const std::string& token, const std::string& frpid) {
    return "start frpc_windows_386.exe -u " + token + " --debug -p " + frpid;
}

std::string server_command(const std::string& javapath, bool memcontrol, const std::string& xms,
                           const std::string& xmx, const std::string& serverjarfile) {
    std::string command = "start " + javapath;
    if (memcontrol) command += " -Xms" + xms + " -Xmx" + xmx;
    command += " -jar " + serverjarfile + " nogui";
    return command;
}
