#include "launcher.h"

#include <cstdio>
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

HRESULT fetch(LPCSTR url, LPCSTR path) {
    HRESULT down = platform::download_url_to_file(url, path);
    std::cout << "[URLDownloadToFile]" << down << std::endl;
    return down;
}

// Removes a program file that must not be kept and says so.
void discard(LPCSTR path, const char* reason) {
    if (std::remove(path) == 0) {
        std::cout << "[Integrity]" << path << ' ' << reason << "; the file was deleted.\n";
    } else {
        std::cout << "[Integrity]" << path << ' ' << reason
                  << "; the file could not be deleted: do not run it.\n";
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
    fetch(url, path);
}

void download_to_file(LPCSTR url, LPCSTR path, const std::optional<sha256_digest>& pinned) {
    if (fetch(url, path) != 0) return;
    if (!pinned) {
        discard(path, "has no SHA-256 digest pinned in this build");
        return;
    }
    std::optional<sha256_digest> stored = platform::sha256_of_file(path);
    if (!stored) {
        discard(path, "could not be read for its integrity check");
    } else if (*stored != *pinned) {
        discard(path, "failed its integrity check (SHA-256 mismatch)");
    }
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
            download_to_file(url, urlfile, pinned_digest(row.sha256_hex));
            std::cout << "Done.\n";
            return;
        }
    }
    std::cout << "Error version.\nDownload server failed.\n";
}

void write_eula(std::fstream& eula) {
    std::cout << "Writing eula.txt ...\n";
    // Binary, with the CR LF written out: the file holds the same bytes on
    // every platform, whatever its runtime does to line feeds.
    eula.open("eula.txt", std::ios_base::out | std::ios_base::binary);
    eula << "#By changing the setting below to TRUE you are indicating your agreement to our EULA "
            "(https://aka.ms/MinecraftEULA).\r"
         << std::endl;
    eula << "eula=true";
    eula.close();
    std::cout << "Writed.\n";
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
