/*
 * Carries out the platform layer on Linux and other non-Windows systems with POSIX calls, glibc
 * and OpenSSL. Programs start with posix_spawn from an argument vector built in caller-owned
 * storage, and children are reaped on detached threads. URLs and folders go to xdg-open, found on
 * PATH. Per-user protection seals bytes with AES-256-GCM under a 32-byte key kept in a file. That
 * key is read on every call, or created on a first protect, but never created by an unprotect. The
 * other functions are thin wrappers that turn system failures into empty, zero or error-text
 * results.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <spawn.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <system_error>
#include <thread>

#include "base/text.hpp"
#include "platform/durable_file.hpp"
#include "platform/platform.hpp"

// The current environment, handed unchanged to every program spawned here.
extern char** environ;

namespace wombly::platform {

namespace {

// ---------------------------------------------------------------- processes

bool is_executable_file(const std::filesystem::path& p) {
    // Both tests must pass: access alone accepts a searchable folder, and a regular file without
    // execute permission cannot be run. A failed type check counts as not regular.
    std::error_code ec;
    return ::access(p.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(p, ec);
}

// Tries each PATH entry in order and returns the first that holds an executable regular file named
// `program`; absent when PATH is unset or no entry has one. Empty entries, which a shell would
// read as the current folder, are skipped. For PATH "/usr/local/bin::/usr/bin" the candidates are
// /usr/local/bin/xdg-open, then /usr/bin/xdg-open.
std::optional<std::filesystem::path> find_in_path(std::string_view program) {
    const auto path = env_var("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        const size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / std::string(program);
            if (is_executable_file(candidate)) return candidate;
        }
        // The last entry has no colon after it, so npos ends the walk only after that entry has
        // been tried.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Never joined: the child (a browser, the new version of this program) may
// well outlive us, and waitpid cannot be broken off. The thread holds
// nothing, and the process's end does not wait for it.
void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            // EINTR only means a signal cut the wait short, so it waits again; any other failure
            // ends the thread.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a reaper the child stays a zombie until we exit.
    }
}

// The program and its arguments as an exec argument vector ending in null;
// its pointers point into `storage`, which must outlive it.
std::vector<char*> exec_argv(const std::filesystem::path& program, const std::vector<std::string>& args,
                             std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(program.string());
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

// Starts a program with an argument vector (no shell), its output discarded,
// and reaps it on a detached thread so no zombie is left behind.
bool spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    std::vector<char*> argv = exec_argv(program, args, storage);

    posix_spawn_file_actions_t actions;
    // The child's three standard streams are reopened on /dev/null, so an opener or player writes
    // nothing into this program's terminal. The actions are destroyed whatever the spawn's
    // outcome.
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The path is used as given and never searched for, so callers pass what find_in_path
    // returned.
    const int rc = posix_spawn(&pid, storage[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    reap_in_background(pid);
    return true;
}

bool launch_opener(const std::vector<std::string>& args) {
    // With no xdg-open on PATH nothing can open the target, and false is returned.
    const auto opener = find_in_path("xdg-open");
    if (!opener) return false;
    return spawn_detached(*opener, args);
}

// ---------------------------------------------------------------- protection

constexpr std::string_view PROTECT_MAGIC = "WJP1";
// The protected layout is magic, then nonce, then ciphertext as long as the plain text, then tag:
// 10 plain bytes give 4 + 12 + 10 + 16 = 42 bytes.
constexpr size_t KEY_BYTES = 32;
constexpr size_t NONCE_BYTES = 12;
constexpr size_t TAG_BYTES = 16;
using Key = std::array<uint8_t, KEY_BYTES>;

std::variant<Key, std::string> read_key_file(const std::filesystem::path& file) {
    // O_NOFOLLOW refuses a symbolic link in the key's place. Only ENOENT gives "no user key";
    // user_key compares that exact text to decide whether to create a key, so the two must change
    // together.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::string(errno == ENOENT ? "no user key" : "cannot read user key");
    Key key{};
    size_t got = 0;
    // Short reads go on until 32 bytes are in or the file ends; EINTR retries.
    while (got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    uint8_t extra = 0;
    // One further read must report the end of the file, so a file shorter or longer than one key
    // is called damaged rather than used in part.
    const ssize_t more = ::read(fd, &extra, 1);
    ::close(fd);
    if (got != key.size() || more != 0) return std::string("user key is damaged");
    return key;
}

// The key goes in place whole and synced, and never over another: of two
// processes starting at once, the second finds and uses the first's key.
std::variant<Key, std::string> create_key_file(const std::filesystem::path& file) {
    std::error_code ec;
    const auto dir = file.parent_path();
    // Errors in making the folder or restricting it to its owner are not checked; a folder that
    // could not be made makes the write below fail.
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);

    Key key{};
    // RAND_bytes returns 1 only when all 32 bytes were filled.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::string("no random bytes");

    const std::error_code error = write_file_durably(
        file, key, {.if_exists = IfExists::Keep, .mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write});
    // file_exists means another process stored its key first. The fresh key is then dropped and
    // that one read back, so both processes use the same key.
    if (error == std::errc::file_exists) return read_key_file(file);
    if (error) return std::string("cannot store user key");
    return key;
}

// Frees the OpenSSL context on every return path; `cipher` is null when allocation failed, which
// start_cipher checks.
struct CipherCtx {
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(cipher); }
};

// The user's key; `create` makes one when there is none yet.
std::variant<Key, std::string> user_key(bool create) {
    const auto file = user_key_file();
    // An empty path means neither XDG_DATA_HOME nor HOME gave a folder.
    if (file.empty()) return std::string("no home folder for the user key");
    auto key = read_key_file(file);
    // Only a missing key is replaced. A damaged or unreadable one comes back as an error, so data
    // sealed under it is never left to a new key it cannot be opened with.
    if (auto* err = std::get_if<std::string>(&key); create && err && *err == "no user key") key = create_key_file(file);
    return key;
}

// AES-256-GCM with `key` and `nonce`, one way or the other; the magic goes in
// as authenticated data, so the tag covers the header too.
bool start_cipher(CipherCtx& c, int encrypt, const Key& key, const uint8_t* nonce) {
    int len = 0;
    // The cipher is chosen first, then the nonce length is set to 12, and only then are key and
    // nonce given, since the length must be known before the nonce is taken. The magic passes
    // through with a null output, which makes it authenticated data only.
    return c.cipher && EVP_CipherInit_ex(c.cipher, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
           EVP_CIPHER_CTX_ctrl(c.cipher, EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
           EVP_CipherInit_ex(c.cipher, nullptr, nullptr, key.data(), nonce, encrypt) == 1 &&
           EVP_CipherUpdate(c.cipher, nullptr, &len, reinterpret_cast<const uint8_t*>(PROTECT_MAGIC.data()),
                            static_cast<int>(PROTECT_MAGIC.size())) == 1;
}

}  // namespace

// ---------------------------------------------------------------- environment

void return_free_memory() { malloc_trim(0); }

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::filesystem::path executable_path() {
    std::error_code ec;
    // The kernel's link to the running binary; an empty path when it cannot be read.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p;
}

std::optional<std::string> start_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    // Unlike spawn_detached, no file actions are given, so the child keeps this process's standard
    // streams, and the program path is not looked up on PATH.
    std::vector<char*> argv = exec_argv(program, args, storage);
    pid_t pid = 0;
    // glibc reports a failed exec (missing file, no permission, not a
    // program) as the result, so a zero here means the program is running.
    const int rc = posix_spawn(&pid, storage[0].c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return std::error_code(rc, std::generic_category()).message();
    // The child is reaped on a detached thread, whether or not it outlives this process.
    reap_in_background(pid);
    return std::nullopt;
}

uint64_t current_process_id() { return static_cast<uint64_t>(::getpid()); }

bool process_running(uint64_t id) {
    // 0 and negative numbers would name process groups.
    if (id == 0 || id > static_cast<uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    // Signal 0 sends nothing; it only checks that the process exists and may be signalled.
    if (::kill(static_cast<pid_t>(id), 0) == 0) return true;
    return errno != ESRCH;  // EPERM: another user's, and running
}

int32_t local_utc_offset_seconds(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    // localtime_r fills tm_gmtoff with the offset in force at `t`, summer time included; 0 when
    // the conversion fails.
    if (!::localtime_r(&t, &local)) return 0;
    return static_cast<int32_t>(local.tm_gmtoff);
}

std::string thread_name_for_system(std::string_view name) {
    constexpr size_t LIMIT = 15;
    if (name.size() <= LIMIT) return std::string(name);
    // Example: 14 ASCII letters, then "é" (two bytes, at 14 and 15), then more text. name[15] is a
    // continuation byte, so cut moves to 14 and the name keeps the 14 letters.
    size_t cut = LIMIT;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && is_utf8_continuation_byte(name[cut])) --cut;
    return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
    const std::string cut = thread_name_for_system(name);
    (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

int64_t current_thread_cpu_ns() {
    timespec ts{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    // Seconds scaled to nanoseconds plus the nanosecond part: 2 s and 5 ns give 2000000005.
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::optional<Bytes> random_bytes(std::size_t count) {
    Bytes out(count);
    size_t got = 0;
    // getrandom is called until every byte is filled, as it may return fewer than asked; a count
    // of 0 returns the empty vector at once. EINTR retries, and any other failure gives nothing
    // rather than a part.
    while (got < count) {
        const ssize_t n = ::getrandom(out.data() + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<size_t>(n);
    }
    return out;
}

// ---------------------------------------------------------------- files

std::variant<std::string, FileReadError> read_file(const std::filesystem::path& file, std::chrono::milliseconds) {
    // ENOENT and ENOTDIR become Missing; every other errno is CannotRead with the system's text.
    auto failure = [](int error) {
        // A missing folder on the way means a missing file too.
        const bool missing = error == ENOENT || error == ENOTDIR;
        return FileReadError{missing ? FileReadError::Kind::Missing : FileReadError::Kind::CannotRead,
                             std::generic_category().message(error)};
    };
    // Not blocking: a pipe in the file's place must not hold up the start.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return failure(errno);
    // Closes the descriptor on each return below, the error returns included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return failure(errno);
    // A folder, pipe or device is refused before any read.
    if (!S_ISREG(info.st_mode)) return FileReadError::not_a_regular_file(S_ISDIR(info.st_mode));
    std::string bytes;
    char buffer[64 * 1024];
    // Reads 64 KiB at a time until read returns 0. EINTR retries; any other error drops the bytes
    // read so far and reports the failure.
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(errno);
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// ---------------------------------------------------------------- opening

bool open_url(std::string_view url) {
    if (!url_may_be_opened(url)) return false;
    // The checked URL is xdg-open's only argument.
    return launch_opener({std::string(url)});
}

bool open_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return false;
    // An absolute path can never be taken for an option of the opener.
    const auto absolute = std::filesystem::absolute(folder, ec);
    if (ec) return false;
    return launch_opener({absolute.string()});
}

void play_notification_sound() {
    // canberra-gtk-play plays the theme's message sound by event id. Without it, paplay plays the
    // freedesktop sound file when that file exists, and otherwise nothing happens; whether a spawn
    // succeeded is not reported.
    if (const auto player = find_in_path("canberra-gtk-play")) {
        spawn_detached(*player, {"--id=message-new-instant"});
        return;
    }
    const std::filesystem::path sound = "/usr/share/sounds/freedesktop/stereo/message-new-instant.oga";
    std::error_code ec;
    if (!std::filesystem::exists(sound, ec)) return;
    if (const auto player = find_in_path("paplay")) spawn_detached(*player, {sound.string()});
}

// ---------------------------------------------------------------- protection

std::filesystem::path user_key_file() {
    // XDG_DATA_HOME counts only when it is an absolute path; an empty or relative one falls back
    // to HOME.
    if (auto data = env_var("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/') {
        return std::filesystem::path(*data) / "WomblyJabberloom" / "user.key";
    }
    if (auto home = env_var("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".local" / "share" / "WomblyJabberloom" / "user.key";
    }
    // With neither variable usable the path is empty, which user_key turns into an error.
    return {};
}

std::variant<Bytes, std::string> protect_for_user(const Bytes& plain) {
    auto key = user_key(true);
    if (auto* err = std::get_if<std::string>(&key)) return *err;
    const Key& k = std::get<Key>(key);

    // One buffer holds the whole result, and nonce, body and tag point into it, so encryption
    // writes straight into place.
    Bytes out(PROTECT_MAGIC.size() + NONCE_BYTES + plain.size() + TAG_BYTES);
    std::memcpy(out.data(), PROTECT_MAGIC.data(), PROTECT_MAGIC.size());
    uint8_t* nonce = out.data() + PROTECT_MAGIC.size();
    uint8_t* body = nonce + NONCE_BYTES;
    uint8_t* tag = body + plain.size();
    // A fresh nonce on each call: protecting the same bytes twice gives different output.
    if (RAND_bytes(nonce, NONCE_BYTES) != 1) return std::string("no random bytes");

    CipherCtx c;
    int len = 0;
    // Empty plain text skips the update but still runs the final step and takes the tag, so zero
    // bytes come out as a 32-byte sealed record.
    if (!start_cipher(c, 1, k, nonce) ||
        (!plain.empty() &&
         EVP_EncryptUpdate(c.cipher, body, &len, plain.data(), static_cast<int>(plain.size())) != 1) ||
        EVP_EncryptFinal_ex(c.cipher, body + plain.size(), &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.cipher, EVP_CTRL_GCM_GET_TAG, TAG_BYTES, tag) != 1) {
        return std::string("encryption failed");
    }
    return out;
}

std::variant<Bytes, std::string> unprotect_for_user(const Bytes& protected_bytes) {
    const size_t overhead = PROTECT_MAGIC.size() + NONCE_BYTES + TAG_BYTES;
    // Size and magic are checked before the key is read, so data that was never protected gets its
    // own error without touching the key file. The key is read with create false, so unprotecting
    // never creates one.
    if (protected_bytes.size() < overhead ||
        std::memcmp(protected_bytes.data(), PROTECT_MAGIC.data(), PROTECT_MAGIC.size()) != 0) {
        return std::string("not protected data");
    }
    auto key = user_key(false);
    if (auto* err = std::get_if<std::string>(&key)) return *err;
    const Key& k = std::get<Key>(key);

    const uint8_t* nonce = protected_bytes.data() + PROTECT_MAGIC.size();
    const uint8_t* body = nonce + NONCE_BYTES;
    const size_t body_size = protected_bytes.size() - overhead;
    const uint8_t* tag = body + body_size;

    Bytes plain(body_size);
    CipherCtx c;
    int len = 0;
    // The expected tag must be set before DecryptFinal_ex, which compares it.
    if (!start_cipher(c, 0, k, nonce) ||
        (body_size > 0 && EVP_DecryptUpdate(c.cipher, plain.data(), &len, body, static_cast<int>(body_size)) != 1) ||
        EVP_CIPHER_CTX_ctrl(c.cipher, EVP_CTRL_GCM_SET_TAG, TAG_BYTES, const_cast<uint8_t*>(tag)) != 1) {
        return std::string("decryption failed");
    }
    // The tag check happens here: altered bytes or another user's key fail.
    uint8_t final_block[16];
    // On failure `plain` is dropped, so no byte decrypted from altered data is returned.
    if (EVP_DecryptFinal_ex(c.cipher, final_block, &len) != 1)
        return std::string("protected data was altered or belongs to another user");
    return plain;
}

}  // namespace wombly::platform

#endif  // !_WIN32
