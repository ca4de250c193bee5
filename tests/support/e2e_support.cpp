/*
 * Starts the built program, Xvfb and helper tools as child processes, drives and inspects their
 * windows through Xlib and XTest loaded at run time, and compares captured screen pixels. spawn
 * builds each child in its own process group with a fixed environment, and Child owns that process
 * and its output pipe until it is reaped or killed. Xvfb starts a private X server and learns its
 * display name, which every window, input and screen function then takes as its first argument. A
 * typical end-to-end test starts Xvfb, serves fake chat and web peers, starts the program with
 * program_env, waits on grab_screen or wait_for_screen, and ends with close_and_expect_clean_exit.
 */
#include "support/e2e_support.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <utility>

#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/ws_chat_server.hpp"
#include "support/images_fixtures.hpp"

// After our own headers: Xlib defines macros such as None.
#include <X11/Xlib.h>

namespace wombly::test {

using namespace std::chrono_literals;

// WOMBLY_BINARY_DIR is a compile-time definition; SetUp skips a test when the program is absent
// from that folder.
std::string program_path() { return std::string(WOMBLY_BINARY_DIR) + "/wombly-jabberloom"; }

// The checks here grab the screen or read whole files: a longer pause between them.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // Delegates to eventually with a 50 ms pause instead of its default of 10 ms.
    return eventually(done, limit, 50ms);
}

// Points all six web service variables at the same base URL, so a single local HTTP peer answers
// every service; the variables are appended after any already in `env`.
std::vector<std::string> with_web_services(std::vector<std::string> env, const std::string& base_url) {
    for (const char* name : {"WOMBLY_HELIX_URL", "WOMBLY_FFZ_URL", "WOMBLY_BTTV_URL", "WOMBLY_BTTV_CDN_URL",
                             "WOMBLY_7TV_URL", "WOMBLY_RECENT_MESSAGES_URL"})
        env.push_back(std::string(name) + "=" + base_url);
    return env;
}

void serve_square_images(HttpServer& server) {
    // A 28 by 28 opaque orange square, encoded as PNG once and then captured by the handler.
    const FixtureBytes square = encode_png(solid_image(28, 28, FixtureColor{255, 140, 0, 255}));
    // Installed as the server's fallback, so any image the program asks for comes back as that
    // square.
    server.fallback([png = as_text(square)](const RecordedRequest&) { return HttpReply::bytes(png, "image/png"); });
}

std::string numbered_line(const std::string& channel, int n) {
    return "@badges=;color=#1E90FF;display-name=Bob;emotes=;id=m" + std::to_string(n) +
           ";tmi-sent-ts=1700000001000;user-id=12 :bob!bob@bob.tmi.twitch.tv PRIVMSG #" + channel + " :line " +
           std::to_string(n) + "\r\n";
}

bool joined(const WsChatServer& chat, const std::string& channel) {
    // Only connection 0's received texts are scanned, and the first JOIN that names the channel is
    // enough.
    for (const std::string& t : chat.texts(0)) {
        if (t.rfind("JOIN ", 0) != 0) continue;
        std::string list = t.substr(5);
        while (!list.empty() && (list.back() == '\r' || list.back() == '\n')) list.pop_back();
        size_t start = 0;
        // Splits the list on commas. Using <= lets the last piece, or an empty list, be checked;
        // start then passes the size and the loop ends. For "JOIN #a,#b" the pieces are "#a" and
        // "#b", so channel "b" matches.
        while (start <= list.size()) {
            size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            if (list.substr(start, end - start) == "#" + channel) return true;
            start = end + 1;
        }
    }
    return false;
}

void ProgramTest::SetUp() {
    // A missing binary skips the test instead of failing it.
    if (!std::filesystem::exists(program_path())) GTEST_SKIP() << "program not built";
    std::filesystem::create_directories(settings_folder());
}

std::vector<std::string> ProgramTest::program_env(const std::string& display, std::vector<std::string> services,
                                                  const std::string& web_services) const {
    // These entries are appended after the given service variables. spawn passes only this list
    // plus the sanitizer settings, so nothing else from the test's environment reaches the
    // program. HOME is the test's own folder, the CA file lets TLS to the local peers verify, and
    // LIBGL_ALWAYS_SOFTWARE asks Mesa for software rendering.
    for (std::string entry : {"HOME=" + home.string(), "DISPLAY=" + display, std::string("PATH=/usr/bin:/bin"),
                              "SSL_CERT_FILE=" + test_certs().ca_file.string(), std::string("LIBGL_ALWAYS_SOFTWARE=1")})
        services.push_back(std::move(entry));
    return with_web_services(std::move(services), web_services);
}

WineSetup WineSetup::from_env() {
    // An unset variable yields an empty string rather than null, so every field of WineSetup is
    // always constructible.
    auto value = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    return WineSetup{value("WOMBLY_WINDOWS_EXE"), value("WOMBLY_WINE"), value("WINEPREFIX")};
}

std::filesystem::path WineSetup::roaming_folder() const {
    std::error_code ec;
    // With `ec`, a prefix that has no users folder ends the loop and yields an empty path instead
    // of throwing. Entries come in directory order, and the first non-Public user with a Roaming
    // folder wins.
    for (const auto& user : std::filesystem::directory_iterator(prefix / "drive_c" / "users", ec)) {
        if (user.path().filename() == "Public") continue;
        const std::filesystem::path roaming = user.path() / "AppData" / "Roaming";
        if (std::filesystem::is_directory(roaming, ec)) return roaming;
    }
    return {};
}

std::filesystem::path WineSetup::fresh_settings_folder() const {
    const std::filesystem::path roaming = roaming_folder();
    // An empty path means no Wine user was found; nothing is deleted in that case.
    if (roaming.empty()) return {};
    const std::filesystem::path folder = roaming / "WomblyJabberloom";
    // Deletes any settings left by an earlier run, so each run starts from an empty folder.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::vector<std::string> WineSetup::program_env(const std::string& display, std::vector<std::string> services) const {
    const char* home = std::getenv("HOME");
    // Unlike ProgramTest::program_env, this passes the test process's own HOME and adds no web
    // service URLs. WINEDEBUG=-all silences Wine's debug channels, and the override disables
    // mscoree and mshtml.
    for (std::string entry : {"HOME=" + std::string(home ? home : ""), std::string("PATH=/usr/bin:/bin"),
                              "WINEPREFIX=" + prefix.string(), std::string("WINEDEBUG=-all"),
                              std::string("WINEDLLOVERRIDES=mscoree,mshtml="), "DISPLAY=" + display,
                              "SSL_CERT_FILE=" + test_certs().ca_file.string(), std::string("LIBGL_ALWAYS_SOFTWARE=1")})
        services.push_back(std::move(entry));
    return services;
}

Child ProgramTest::start_logging_frames(const std::string& display, WsChatServer& chat, HttpServer& web,
                                        const std::filesystem::path& frame_log) const {
    // Every image the program fetches from the CDN or emoji URL is the fallback square.
    serve_square_images(web);
    std::vector<std::string> services{"WOMBLY_TWITCH_CHAT_URL=" + chat.url(), "WOMBLY_TWITCH_CDN_URL=" + web.base_url(),
                                      "WOMBLY_EMOJI_URL=" + web.base_url(), "WOMBLY_UPDATE_URL=" + web.url("/update.json"),
                                      "WOMBLY_FRAME_LOG=" + frame_log.string()};
    // The program writes frame records to `frame_log`, which logged_frames reads back.
    return spawn({program_path()}, program_env(display, std::move(services), web.base_url()));
}

void ProgramTest::close_and_expect_clean_exit(Child& program, const std::string& display) {
    // Retried until a window with this title exists and the delete event is sent. A window that
    // never appears fails after WAIT_DEADLINE.
    ASSERT_TRUE(wait_until([&] { return close_window(display, "Wombly Jabberloom"); }));
    // PROGRAM_DEADLINE bounds the wait for exit after the close; a nullopt means the process was
    // still running.
    const auto code = program.wait_exit(PROGRAM_DEADLINE);
    ASSERT_TRUE(code) << "the program did not end after its window was closed";
    // On a non-zero code, the captured output is printed with the failure.
    EXPECT_EQ(*code, 0) << program.output();
}

// The moved-from Child is left with -1 in both handles, so its destructor does nothing.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), out_fd_(std::exchange(o.out_fd_, -1)), pending_(std::move(o.pending_)) {}

Child& Child::operator=(Child&& o) noexcept {
    // Swapping hands this object's old process and pipe to `o`, whose destructor then ends and
    // closes them.
    std::swap(pid_, o.pid_);
    std::swap(out_fd_, o.out_fd_);
    std::swap(pending_, o.pending_);
    return *this;
}

Child::~Child() {
    if (pid_ > 0) {
        // The child leads its own process group, so whatever it started goes
        // with it. Asked to end first: an X server then removes its lock and socket.
        const pid_t group = pid_;
        // The negative pid addresses the whole process group.
        kill(-group, SIGTERM);
        // wait_exit resets pid_ when it reaps the child. Otherwise the group is killed and the
        // leader is reaped here so it leaves no zombie.
        if (!wait_exit(2s)) {
            kill(-group, SIGKILL);
            waitpid(group, nullptr, 0);
            pid_ = -1;
        }
        // Sent even after a clean exit, to kill any group members that outlived the leader.
        kill(-group, SIGKILL);
    }
    if (out_fd_ >= 0) close(out_fd_);
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        // WNOHANG makes this a non-blocking check every 20 ms. Once reaped, pid_ becomes -1, so
        // later calls and the destructor skip the process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A death by signal is reported as -1, so only a normal exit yields the program's own
            // code.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // The check comes after one waitpid, so a zero timeout still tests once.
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
    if (out_fd_ < 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Lines already buffered from an earlier read are returned before the pipe is read again.
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            // CRLF line ends are returned without the CR.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again; the time check above then ends the
        // call.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        // One read may bring several lines or part of one; the rest stays in pending_ for the next
        // call.
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;  // the process closed its output
        pending_.append(buf, size_t(n));
    }
}

std::string Child::output() {
    // Starts with what read_line buffered but did not return, and leaves the buffer empty.
    std::string out = std::exchange(pending_, {});
    if (out_fd_ < 0) return out;
    // Non-blocking, so the loop stops at whatever the pipe holds now (EAGAIN) or at end of file,
    // instead of waiting for the process to end.
    fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
    char buf[4096];
    ssize_t n;
    while ((n = read(out_fd_, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
}

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool keep_output,
            int pass_fd) {
    // Everything the new process needs is built before the fork: the test
    // runs threads, and the child may only exec.
    std::vector<std::string> full_env = env;
    // A sanitizer build's program runs with the test's sanitizer settings
    // (its suppressions among them) unless the test gives its own.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        // A test that sets one of these variables itself keeps its own value; otherwise the test's
        // value is copied in.
        const std::string prefix = std::string(name) + "=";
        const bool given =
            std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        if (const char* value = getenv(name); value && !given) full_env.push_back(prefix + value);
    }
    std::vector<char*> args, envp;
    // The pointers point into `argv` and `full_env`, which outlive the exec, so building them
    // before the fork is enough.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : full_env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int fds[2] = {-1, -1};
    // The pipe is close-on-exec, so only the ends duplicated onto stdout and stderr survive into
    // the program.
    if (keep_output && pipe2(fds, O_CLOEXEC) != 0) return {};
    // Never the test's own output: a helper that outlives a crashed test
    // would hold ctest's pipe open, and ctest would wait for it for ever.
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    // stdout and stderr both go to the pipe when output is kept, otherwise to /dev/null; stdin is
    // always /dev/null.
    const int out = keep_output ? fds[1] : null_fd;
    // Taken before the fork so the child can tell whether its parent has already gone.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Its own process group, so the Child can end it with everything it
        // started; and it ends when the test process dies without cleaning up.
        setpgid(0, 0);
        // If the test process dies, the kernel sends this child SIGKILL.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect would never trigger the signal, so the child
        // ends itself.
        if (getppid() != parent) _exit(127);
        dup2(null_fd, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Clearing close-on-exec lets exactly this descriptor survive execve; Xvfb uses it for
        // -displayfd.
        if (pass_fd >= 0) fcntl(pass_fd, F_SETFD, 0);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve fails; 127 is the usual exit code for a command that could not
        // be run.
        _exit(127);
    }
    // Also set here, so a kill of the group cannot come before the child set it.
    if (pid > 0) setpgid(pid, pid);
    // The parent keeps only the read end; closing its write end lets a read see end of file once
    // the child's copies close.
    if (keep_output) close(fds[1]);
    if (null_fd >= 0) close(null_fd);
    if (pid < 0) {
        if (keep_output) close(fds[0]);
        // A failed fork returns an empty Child.
        return {};
    }
    return Child(pid, keep_output ? fds[0] : -1);
}

Xvfb::Xvfb(const std::string& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The "0" screen gets the size given in `screen`, TCP listening is off, and the server writes
    // its chosen display number to fds[1].
    server_ = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"},
                    {"PATH=/usr/bin:/bin"}, false, fds[1]);
    // Only Xvfb's copy of the write end remains open, so its exit ends the reads below.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const int start_limit_ms = static_cast<int>(std::chrono::milliseconds(PROGRAM_DEADLINE).count());
    // Reads one character at a time until the newline, with PROGRAM_DEADLINE as the poll limit for
    // each character. For the output "12\n" the display becomes ":12".
    while (server_.pid() > 0 && poll(&p, 1, start_limit_ms) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    // If the server wrote nothing, display_ stays empty, which tests can check.
    if (!number.empty()) display_ = ":" + number;
}

namespace {

// Xlib, loaded at run time: only the tests that drive a window need it.
struct Xlib {
    void* lib = dlopen("libX11.so.6", RTLD_NOW);
    template <class F>
    F get(const char* name) const {
        // Every lookup returns null when the library failed to load, so callers need only check
        // the pointer.
        return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    }
    ~Xlib() {
        if (lib) dlclose(lib);
    }
};

}  // namespace

namespace {

// Wine makes and drops windows as its programs start and end, so a window
// listed a moment ago may be gone when its name is read. Xlib's own handler
// would end the whole test at that BadWindow; the lookup only skips it.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The Xlib calls the window helpers use, with the display open.
struct XWindows {
    Xlib x;
    // These initializers run after `x` is constructed, because members are set up in declaration
    // order.
    decltype(&XCloseDisplay) close_display = x.get<decltype(&XCloseDisplay)>("XCloseDisplay");
    decltype(&XSync) sync = x.get<decltype(&XSync)>("XSync");
    decltype(&XFree) free_ = x.get<decltype(&XFree)>("XFree");
    Display* display = nullptr;

    explicit XWindows(const std::string& name) {
        auto open_display = x.get<decltype(&XOpenDisplay)>("XOpenDisplay");
        auto set_error_handler = x.get<decltype(&XSetErrorHandler)>("XSetErrorHandler");
        // Set before the display opens, so errors during the window lookup are ignored too.
        if (set_error_handler) set_error_handler(ignore_x_error);
        // Without all four functions there is no display, and every helper then returns false or
        // nullopt.
        if (open_display && close_display && sync && free_) display = open_display(name.c_str());
    }
    ~XWindows() {
        if (display) {
            // Waits until the server has processed every request sent before the connection
            // closes.
            sync(display, False);
            close_display(display);
        }
    }
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    // The top-level window titled `title`, or 0.
    Window find(const std::string& title) const {
        auto query = x.get<decltype(&XQueryTree)>("XQueryTree");
        auto fetch = x.get<decltype(&XFetchName)>("XFetchName");
        auto default_root = x.get<Window (*)(Display*)>("XDefaultRootWindow");
        if (!display || !query || !fetch || !default_root) return 0;
        Window root = default_root(display), parent = 0, *children = nullptr, found = 0;
        unsigned int count = 0;
        // Only direct children of the root are searched, and the loop stops at the first child
        // whose name matches.
        if (query(display, root, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                char* name = nullptr;
                if (fetch(display, children[i], &name) && name) {
                    if (title == name) found = children[i];
                    free_(name);
                }
            }
            // Both the name and the child list are allocated by Xlib and freed through XFree.
            if (children) free_(children);
        }
        return found;
    }
};

}  // namespace

bool close_window(const std::string& display_name, const std::string& title) {
    XWindows xw(display_name);
    auto intern = xw.x.get<decltype(&XInternAtom)>("XInternAtom");
    auto send = xw.x.get<decltype(&XSendEvent)>("XSendEvent");
    const Window window = xw.find(title);
    if (!window || !intern || !send) return false;
    // A WM_DELETE_WINDOW client message, the same request a window manager sends when the user
    // closes a window.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = intern(xw.display, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(intern(xw.display, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // True once the event is sent; whether the program closes is seen only by its exit, as
    // close_and_expect_clean_exit waits for.
    return send(xw.display, window, False, NoEventMask, &ev) != 0;
}

bool resize_window(const std::string& display_name, const std::string& title, int width, int height) {
    XWindows xw(display_name);
    auto resize = xw.x.get<decltype(&XResizeWindow)>("XResizeWindow");
    const Window window = xw.find(title);
    if (!window || !resize) return false;
    // XSync then waits for the server to apply the resize before the call returns.
    resize(xw.display, window, unsigned(width), unsigned(height));
    return xw.sync(xw.display, False) != 0;
}

bool expose_window(const std::string& display_name, const std::string& title) {
    XWindows xw(display_name);
    auto clear_area = xw.x.get<decltype(&XClearArea)>("XClearArea");
    const Window window = xw.find(title);
    if (!window || !clear_area) return false;
    // With the window's background None nothing is painted: only the
    // exposure events are sent, for the whole window.
    clear_area(xw.display, window, 0, 0, 0, 0, True);
    return xw.sync(xw.display, False) != 0;
}

std::optional<ScreenPixels> grab_window(const std::string& display_name, const std::string& title) {
    XWindows xw(display_name);
    auto attributes = xw.x.get<decltype(&XGetWindowAttributes)>("XGetWindowAttributes");
    auto get_image = xw.x.get<decltype(&XGetImage)>("XGetImage");
    const Window window = xw.find(title);
    XWindowAttributes a{};
    // The attributes give the current size, so the grab always covers the whole window.
    if (!window || !attributes || !get_image || !attributes(xw.display, window, &a))
        return std::nullopt;
    // The all-ones plane mask keeps every bit of each pixel.
    XImage* image = get_image(xw.display, window, 0, 0, unsigned(a.width), unsigned(a.height), ~0UL, ZPixmap);
    if (!image) return std::nullopt;
    ScreenPixels out;
    out.width = a.width;
    out.height = a.height;
    out.rgb.reserve(size_t(a.width) * size_t(a.height) * 3);
    // A 24-bit TrueColor screen, as the private X server has.
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            // Assumes red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
            const unsigned long p = image->f.get_pixel(image, x, y);
            out.rgb.push_back(uint8_t((p >> 16) & 0xFF));
            out.rgb.push_back(uint8_t((p >> 8) & 0xFF));
            out.rgb.push_back(uint8_t(p & 0xFF));
        }
    }
    image->f.destroy_image(image);
    return out;
}

bool take_screenshot(const std::string& display, const std::string& path) {
    // ImageMagick's import writes the root window to `path`; the file extension picks the image
    // format.
    Child import = spawn({"/usr/bin/import", "-display", display, "-window", "root", path}, {"PATH=/usr/bin:/bin"},
                         false);
    if (import.pid() <= 0) return false;
    const std::optional<int> code = import.wait_exit(PROGRAM_DEADLINE);
    return code && *code == 0;
}

namespace {

// XTest, loaded at run time like Xlib.
struct XtstLibrary {
    // Like Xlib, a missing library leaves a null handle, and tst_get then returns null.
    void* tst = dlopen("libXtst.so.6", RTLD_NOW);

    XtstLibrary() = default;
    ~XtstLibrary() {
        if (tst) dlclose(tst);
    }
    XtstLibrary(const XtstLibrary&) = delete;
    XtstLibrary& operator=(const XtstLibrary&) = delete;
};

// The later base is destroyed first: the display is closed, which runs
// XTest's extension hooks, before XTest is unloaded.
struct XInput : XtstLibrary, XWindows {
    explicit XInput(const std::string& name) : XWindows(name) {}
    template <class F>
    F tst_get(const char* name) const {
        return tst ? reinterpret_cast<F>(dlsym(tst, name)) : nullptr;
    }
};

using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
using FakeButton = int (*)(Display*, unsigned int, Bool, unsigned long);
using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);

}  // namespace

bool click_at(const std::string& display, int x, int y) {
    XInput in(display);
    auto motion = in.tst_get<FakeMotion>("XTestFakeMotionEvent");
    auto button = in.tst_get<FakeButton>("XTestFakeButtonEvent");
    if (!in.display || !motion || !button) return false;
    // A screen of -1 means the current screen, and a delay of 0 sends the event at once.
    motion(in.display, -1, x, y, 0);
    in.sync(in.display, False);
    // The program sees the pointer arrive in one frame and the press in a later one.
    std::this_thread::sleep_for(100ms);
    // Button 1 is pressed and then released, 100 ms apart.
    button(in.display, 1, True, 0);
    in.sync(in.display, False);
    std::this_thread::sleep_for(100ms);
    button(in.display, 1, False, 0);
    in.sync(in.display, False);
    return true;
}

bool move_pointer(const std::string& display, int x, int y) {
    XInput in(display);
    auto motion = in.tst_get<FakeMotion>("XTestFakeMotionEvent");
    if (!in.display || !motion) return false;
    motion(in.display, -1, x, y, 0);
    return in.sync(in.display, False) != 0;
}

bool press_keys(const std::string& display, const std::vector<std::string>& keysyms) {
    XInput in(display);
    auto key = in.tst_get<FakeKey>("XTestFakeKeyEvent");
    auto to_keysym = in.x.get<decltype(&XStringToKeysym)>("XStringToKeysym");
    auto to_keycode = in.x.get<decltype(&XKeysymToKeycode)>("XKeysymToKeycode");
    if (!in.display || !key || !to_keysym || !to_keycode) return false;
    std::vector<unsigned int> codes;
    for (const std::string& name : keysyms) {
        const KeySym sym = to_keysym(name.c_str());
        // Every name is resolved before any key is pressed, so one unknown name sends no key at
        // all.
        const KeyCode code = sym == NoSymbol ? 0 : to_keycode(in.display, sym);
        if (code == 0) return false;
        codes.push_back(code);
    }
    for (unsigned int code : codes) {
        // Keys are pressed in the given order and released in reverse. {"Control_L", "a"} thus
        // holds Control while a is pressed, giving Ctrl+A.
        key(in.display, code, True, 0);
        in.sync(in.display, False);
        std::this_thread::sleep_for(50ms);
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        key(in.display, *it, False, 0);
        in.sync(in.display, False);
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::vector<bool> logged_frames(const std::filesystem::path& log) {
    std::vector<bool> out;
    std::ifstream in(log);
    long long cpu = 0, wall = 0;
    int rendered = 0;
    while (in >> cpu >> wall >> rendered) out.push_back(rendered != 0);
    return out;
}

size_t ScreenPixels::count(uint8_t r, uint8_t g, uint8_t b, int x0, int y0, int x1, int y1) const {
    // The rectangle is half-open and clamped to the image, so x1 and y1 are excluded and an
    // off-screen part is ignored.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    size_t n = 0;
    for (int y = y0; y < y1; ++y) {
        // Pixels are stored row by row, three bytes each. Pixel (x, y) starts at (y·width + x)·3,
        // which assumes rgb holds width·height·3 bytes.
        const uint8_t* row = rgb.data() + size_t(y) * size_t(width) * 3;
        for (int x = x0; x < x1; ++x) n += row[x * 3] == r && row[x * 3 + 1] == g && row[x * 3 + 2] == b;
    }
    return n;
}

size_t ScreenPixels::differing(const ScreenPixels& other, int x0, int y0, int x1, int y1) const {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    if (x1 <= x0 || y1 <= y0) return 0;
    // Images of different sizes count every pixel of the clamped rectangle as changed. For
    // (0,0)-(10,5) that is 50.
    if (other.width != width || other.height != height) return size_t(x1 - x0) * size_t(y1 - y0);
    size_t n = 0;
    for (int y = y0; y < y1; ++y) {
        const size_t row = size_t(y) * size_t(width) * 3;
        for (int x = x0; x < x1; ++x)
            n += !std::equal(rgb.begin() + std::ptrdiff_t(row + size_t(x) * 3), rgb.begin() + std::ptrdiff_t(row + size_t(x) * 3 + 3),
                             other.rgb.begin() + std::ptrdiff_t(row + size_t(x) * 3));
    }
    return n;
}

std::optional<PixelRect> ScreenPixels::changed_box(const ScreenPixels& other) const {
    // A size change reports the whole image as changed.
    if (other.width != width || other.height != height) return PixelRect{0, 0, width, height};
    std::optional<PixelRect> box;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
            if (std::equal(rgb.begin() + std::ptrdiff_t(i), rgb.begin() + std::ptrdiff_t(i + 3),
                           other.rgb.begin() + std::ptrdiff_t(i)))
                continue;
            // The box is half-open and grows to cover every differing pixel; nullopt means the two
            // images are equal.
            if (!box) box = PixelRect{x, y, x + 1, y + 1};
            box->x0 = std::min(box->x0, x);
            box->y0 = std::min(box->y0, y);
            box->x1 = std::max(box->x1, x + 1);
            box->y1 = std::max(box->y1, y + 1);
        }
    }
    return box;
}

std::optional<ScreenPixels> grab_screen(const std::string& display) {
    std::random_device rd;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("wombly-screen-" + std::to_string(rd()) + ".rgb");
    // The rgb: output format is raw 8-bit red, green and blue with no header, so its bytes are
    // read directly as ScreenPixels.
    Child import = spawn({"/usr/bin/import", "-display", display, "-window", "root", "-depth", "8", "rgb:" + path.string()},
                         {"PATH=/usr/bin:/bin"}, false);
    if (import.pid() <= 0) return std::nullopt;
    const std::optional<int> code = import.wait_exit(PROGRAM_DEADLINE);
    ScreenPixels out;
    // The private X server's screen size (see Xvfb above).
    out.width = 1000;
    // Fixed dimensions, so the file must hold exactly 1000·760·3 = 2,280,000 bytes; a short or
    // failed capture returns nullopt.
    out.height = 760;
    std::ifstream in(path, std::ios::binary);
    out.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::error_code ec;
    // The file is removed before the result is checked, so a failed capture leaves nothing behind
    // either.
    std::filesystem::remove(path, ec);
    if (!code || *code != 0 || out.rgb.size() != size_t(out.width) * size_t(out.height) * 3) return std::nullopt;
    return out;
}

std::optional<ScreenPixels> wait_for_screen(const std::string& display,
                                            const std::function<bool(const ScreenPixels&)>& ready,
                                            std::chrono::milliseconds limit) {
    std::optional<ScreenPixels> screen;
    // Grabs again after each 50 ms pause; the result is the last capture, the one for which
    // `ready` held.
    if (!wait_until([&] { return (screen = grab_screen(display)) && ready(*screen); }, limit)) return std::nullopt;
    return screen;
}

}  // namespace wombly::test
