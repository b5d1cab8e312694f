// POSIX stand-in for the Windows services: libcurl for the URL download,
// OpenSSL for SHA-256, the C library's file calls, /bin/sh for the command
// interpreter.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "build_constants.h"

namespace platform {
namespace {

// The codes that the Windows URL-download call gives for the same outcomes,
// so that both builds print the same numbers.
constexpr HRESULT S_OK = 0;
constexpr HRESULT code(std::uint32_t value) { return static_cast<HRESULT>(value); }
constexpr HRESULT INET_E_CANNOT_CONNECT = code(0x800C0004);
constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = code(0x800C0005);
constexpr HRESULT INET_E_OBJECT_NOT_FOUND = code(0x800C0006);
constexpr HRESULT INET_E_DOWNLOAD_FAILURE = code(0x800C0008);
constexpr HRESULT INET_E_CONNECTION_TIMEOUT = code(0x800C000B);
constexpr HRESULT INET_E_SECURITY_PROBLEM = code(0x800C000E);
constexpr HRESULT INET_E_REDIRECT_FAILED = code(0x800C0014);
constexpr HRESULT INET_E_INVALID_CERTIFICATE = code(0x800C0019);
constexpr HRESULT E_PATH_NOT_FOUND = code(0x80070003);
constexpr HRESULT E_ACCESS_DENIED = code(0x80070005);
constexpr HRESULT E_SHARING_VIOLATION = code(0x80070020);
constexpr HRESULT E_DISK_FULL = code(0x80070070);

// The Windows error, wrapped as an HRESULT, for a local file that cannot be
// created or written.
HRESULT file_error(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return E_DISK_FULL;
    case ENOENT:
    case ENOTDIR:
        return E_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return E_ACCESS_DENIED;
    default:
        return INET_E_DOWNLOAD_FAILURE;
    }
}

HRESULT transfer_error(CURLcode result, long http_status) {
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return INET_E_RESOURCE_NOT_FOUND;
    case CURLE_COULDNT_CONNECT:
        return INET_E_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return INET_E_CONNECTION_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
        return INET_E_SECURITY_PROBLEM;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return INET_E_INVALID_CERTIFICATE;
    case CURLE_UNSUPPORTED_PROTOCOL:  // only a redirect can name another scheme
    case CURLE_TOO_MANY_REDIRECTS:
        return INET_E_REDIRECT_FAILED;
    case CURLE_HTTP_RETURNED_ERROR:
        return http_status == 404 ? INET_E_OBJECT_NOT_FOUND : INET_E_DOWNLOAD_FAILURE;
    default:
        return INET_E_DOWNLOAD_FAILURE;
    }
}

struct download_target {
    int fd;
    int write_errno;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* target = static_cast<download_target*>(user);
    std::size_t length = size * count;
    std::size_t written = 0;
    while (written < length) {
        ssize_t n = ::write(target->fd, data + written, length - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            target->write_errno = errno;
            return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
        }
        written += static_cast<std::size_t>(n);
    }
    return length;
}

bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// The first word of a command line, with "./" put before it when it names a
// file in the working folder: the Windows interpreter looks there first.
std::string with_local_program(const std::string& line) {
    std::string::size_type end = line.find(' ');
    std::string first = line.substr(0, end);
    struct stat info {};
    if (!first.empty() && first.find('/') == std::string::npos &&
        ::stat(first.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return "./" + line;
    }
    return line;
}

// Runs line through /bin/sh apart from this console and returns at once,
// like the Windows "start". The started program keeps this run's output.
void start_detached(const std::string& line) {
    pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        // A second fork leaves the program to init, so it never waits as a
        // zombie of this run.
        if (::fork() != 0) ::_exit(0);
        ::setsid();
        int null_input = ::open("/dev/null", O_RDONLY);
        if (null_input >= 0) {
            ::dup2(null_input, STDIN_FILENO);
            if (null_input != STDIN_FILENO) ::close(null_input);
        }
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// The interpreter's "pause": a prompt, then one key.
void pause_for_key() {
    std::fputs("Press any key to continue . . . ", stdout);
    std::fflush(stdout);
    char key = 0;
    termios saved {};
    bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

}  // namespace

download_lock::download_lock(LPCSTR folder)
    : handle_(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // flock() on the folder itself: the kernel drops the lock with the
    // descriptor, also when the process is killed.
    if (handle_ >= 0 && ::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) return;
    const int error = errno;
    held_elsewhere_ = handle_ >= 0 && error == EWOULDBLOCK;
    result_ = held_elsewhere_ ? E_SHARING_VIOLATION : file_error(error);
    if (!held_elsewhere_) why_ = std::string(std::strerror(error));
}

download_lock::~download_lock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

namespace {

// Whether path still names the file held open as fd; with only_name, also
// whether that is its one name.
bool names_held_file(int fd, const std::string& path, bool only_name) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           S_ISREG(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
           (!only_name || named.st_nlink == 1);
}

mode_t process_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

temporary_download::temporary_download(LPCSTR path, bool executable)
    : path_(path), executable_(executable), handle_(-1) {}

temporary_download::~temporary_download() {
    static_cast<void>(discard());
}

HRESULT temporary_download::fetch(LPCSTR url) {
    if (!curl_ready()) return INET_E_DOWNLOAD_FAILURE;

    // Never written through a link or a second name of another file: the
    // name goes, and the file is made anew.
    struct stat standing {};
    if (::lstat(path_.c_str(), &standing) == 0 && S_ISDIR(standing.st_mode)) {
        clear_failure_ = std::string("it is a folder");
        return E_ACCESS_DENIED;
    }
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        clear_failure_ = std::string(std::strerror(errno));
        return file_error(errno);
    }
    // Private until stored: no one else may open it for writing and change
    // it after its check.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return file_error(errno);
    handle_ = fd;

    download_target target{fd, 0};
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        static_cast<void>(discard());
        return INET_E_DOWNLOAD_FAILURE;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (build_constants::ca_bundle[0] != '\0') {
        curl_easy_setopt(curl, CURLOPT_CAINFO, build_constants::ca_bundle);
        curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled transfer ends; a slow but moving one may take as long as it needs.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);

    CURLcode result = curl_easy_perform(curl);
    long http_status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http_status);
    curl_easy_cleanup(curl);

    HRESULT down = S_OK;
    if (result == CURLE_WRITE_ERROR && target.write_errno != 0) {
        down = file_error(target.write_errno);
    } else if (result != CURLE_OK) {
        down = transfer_error(result, http_status);
    }
    // Some write errors show only when the file is closed (a network file
    // system, a quota): closing a duplicate reports them, and the file stays
    // held.
    if (down == S_OK) {
        const int copy = ::dup(fd);
        if (copy < 0 || ::close(copy) != 0) down = file_error(errno);
    }
    return down;
}

std::optional<sha256_digest> temporary_download::sha256() {
    if (handle_ < 0) return std::nullopt;
    const int fd = static_cast<int>(handle_);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    static unsigned char buffer[1 << 16];
    off_t offset = 0;
    while (ok) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(n)) == 1;
        offset += n;
    }
    sha256_digest digest{};
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest.data(), &length) == 1 && length == digest.size();
    EVP_MD_CTX_free(context);
    if (!ok) return std::nullopt;
    return digest;
}

failure temporary_download::store(LPCSTR target, bool replace) {
    if (handle_ < 0) return std::string("nothing was downloaded");
    const int fd = static_cast<int>(handle_);
    if (!names_held_file(fd, path_, true)) return std::string("the download is no longer the file at " + path_);
    // The permissions of the file it replaces, but never its set-user or
    // set-group bits: the new file is this run's own. A program must start.
    struct stat earlier {};
    mode_t mode = (executable_ ? 0777 : 0666) & ~process_umask();
    if (::lstat(target, &earlier) == 0 && S_ISREG(earlier.st_mode)) {
        mode = earlier.st_mode & 0777;
        if (executable_) mode |= (mode & 0444) >> 2;
    }
    if (::fchmod(fd, mode) != 0) return std::string(std::strerror(errno));
    if (replace) {
        if (::rename(path_.c_str(), target) != 0) return std::string(std::strerror(errno));
    } else if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target, RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL) return std::string(std::strerror(errno));
        // A file system without that rename: a second name, then the first
        // one goes, as link() never replaces either.
        if (::link(path_.c_str(), target) != 0) return std::string(std::strerror(errno));
        static_cast<void>(::unlink(path_.c_str()));
    }
    ::close(fd);
    handle_ = -1;
    return std::nullopt;
}

failure temporary_download::discard() {
    if (handle_ < 0) return std::nullopt;
    const int fd = static_cast<int>(handle_);
    failure left;
    if (names_held_file(fd, path_, false) && ::unlink(path_.c_str()) != 0 && errno != ENOENT)
        left = std::string(std::strerror(errno));
    ::close(fd);
    handle_ = -1;
    return left;
}

bool path_exists(LPCSTR path) {
    struct stat info {};
    return ::lstat(path, &info) == 0;
}

failure check_readable_file(LPCSTR path) {
    struct stat info {};
    if (::stat(path, &info) != 0) return std::string(std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return std::string("it is a folder");
    if (!S_ISREG(info.st_mode)) return std::string("it is not a regular file");
    // Non-blocking, in case a pipe took the file's place since the look.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    return std::nullopt;
}

failure make_way_for_file(LPCSTR path) {
    struct stat named {};
    if (::lstat(path, &named) != 0 || S_ISDIR(named.st_mode)) return std::nullopt;
    if (!S_ISREG(named.st_mode) || named.st_nlink > 1) {
        if (::unlink(path) != 0 && errno != ENOENT) return std::string(std::strerror(errno));
    }
    return std::nullopt;
}

void run_command_line(const std::string& line) {
    std::cout.flush();
    std::fflush(stdout);
    if (line == "pause") {
        pause_for_key();
    } else if (line.compare(0, 6, "start ") == 0) {
        start_detached(with_local_program(line.substr(6)));
    } else {
        static_cast<void>(std::system(with_local_program(line).c_str()));
    }
}

void keep_running_if_output_closes() {
    // A handler rather than SIG_IGN: a caught signal is reset to its default
    // in the programs the run starts, an ignored one would stay ignored.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace platform
