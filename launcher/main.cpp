// One run of the launcher: prepare the server folder, offer the optional
// downloads, start the tunnel client and the game server, wait for a key.
#include <fstream>
#include <iostream>
#include <string>

#include "build_constants.h"
#include "launcher.h"

int main(int /*argc*/, char** /*argv*/) {
    platform::keep_running_if_output_closes();
    std::cout << "Kelvory (KVRY - By Orrindale)(Beta.0060)\n";

    // Held open, unread, for the whole run. The default is fetched only when
    // there is no settings.json at all: one that cannot be read is the
    // owner's all the same, and is left to the load to report. It is not
    // opened then, as opening a pipe would block.
    const bool settings_present = platform::path_exists("settings.json");
    const platform::failure settings_unreadable =
        settings_present ? platform::check_readable_file("settings.json") : std::nullopt;
    std::ifstream fin;
    if (!settings_present) {
        LPCSTR jsonfileurl = LAUNCHER_FILESHARE_URL "/f/Dr2Fq/settings.json";
        LPCSTR jsonfile = "settings.json";
        // Its texts become command lines: it is checked like a program file.
        const std::optional<sha256_digest> jsonfilesha256 =
            pinned_digest(build_constants::settings_sha256);
        std::cout << "Downloading settings.json ...\n";
        download_to_file(jsonfileurl, jsonfile, jsonfilesha256, stored_file::default_settings);
        std::cout << "Downloaded.\n";
    } else if (!settings_unreadable) {
        fin.open("settings.json", std::ios_base::in);
    }

    std::fstream eula;
    write_eula(eula);

    std::cout << "Loading...\n";
    LPCSTR helpfileurl = LAUNCHER_FILESHARE_URL "/f/a3auv/launcher-help.txt";
    LPCSTR helpfile = "./launcher-help.txt";
    std::cout << "Updating launcher-help.txt ...\n";
    download_to_file(helpfileurl, helpfile);
    std::cout << "Updated.\n";

    std::string y_or_n;
    std::cout << "Loading settings.json ...\n";
    json settings;
    std::ifstream jfile;
    std::string frptoken, frpid, serverjarfile, javapath, xms, xmx;
    bool memcontrol = false, download_java = false, download_server = false,
         download_frpc = false, run_frpc = false;
    if (settings_unreadable) {
        report_settings_error("settings.json cannot be read: " + *settings_unreadable);
        return 1;
    }
    try {
        jfile.open("settings.json", std::ios_base::in);
        jfile >> settings;
        frptoken = settings.at("frptoken").get<std::string>();
        frpid = settings.at("frpid").get<std::string>();
        serverjarfile = settings.at("serverjarfile").get<std::string>();
        javapath = settings.at("javapath").get<std::string>();
        xms = settings.at("xms").get<std::string>();
        xmx = settings.at("xmx").get<std::string>();
        memcontrol = settings.at("memcontrol").get<bool>();
        download_java = settings.at("download-java").get<bool>();
        download_server = settings.at("download-server").get<bool>();
        download_frpc = settings.at("download-frpc").get<bool>();
        run_frpc = settings.at("run-frpc").get<bool>();
    } catch (const json::exception& error) {
        report_settings_error(error.what());
        return 1;
    } catch (const std::exception& error) {
        // A read that fails inside the stream (an I/O error) throws the
        // stream's own exception.
        report_settings_error(std::string("settings.json could not be read: ") + error.what());
        return 1;
    }
    std::cout << "Downloading files...\n";

    if (download_java && ask_yes_no("Download java?[y/N]", y_or_n)) {
        java_download();
    }
    if (download_server &&
        ask_yes_no("Download server.jar?(If you have server jarfile,don't download this.) [y/N]",
                   y_or_n)) {
        server_download();
    }
    if (download_frpc) {
        LPCSTR frpcfileurl = LAUNCHER_FILESHARE_URL "/f/E3gip/frpc_windows_386.exe";
        LPCSTR frpcfile = "./frpc_windows_386.exe";
        const std::optional<sha256_digest> frpcfilesha256 =
            pinned_digest(build_constants::frpc_sha256);
        std::cout << "Downloading frpc_windows_386.exe ...\n";
        download_to_file(frpcfileurl, frpcfile, frpcfilesha256, stored_file::program);
        std::cout << "Downloaded.\n";
    }
    if (run_frpc) {
        std::string frpcommand = tunnel_command(frptoken, frpid);
        std::cout << "Starting OpenFRP...\n";
        // The token is a secret: the echo shows a fixed mask in its place.
        std::cout << "[FRP]run-command=" << tunnel_command("********", frpid) << "\n";
        run_command(frpcommand);
        std::cout << "[1/2]Done.\n";
    }

    std::string servercommand =
        server_command(javapath, memcontrol, xms, xmx, serverjarfile);
    std::cout << "Starting Minecraft Server...\n";
    std::cout << "[Server]run-command=" << servercommand << "\n";
    run_command(servercommand);

    std::cout << (run_frpc ? "[2/2]Done.\n" : "Done.\n");
    run_command("pause");
    return 0;
}
