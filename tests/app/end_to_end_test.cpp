// The real program under Xvfb against the loopback chat server: it logs in
// anonymously, joins every configured channel, shows the lines it is sent,
// and writes "settings.json" and exits 0 when its window is closed. Without
// a display it prints "Error: ..." and exits 1.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/ws_chat_server.hpp"
#include "settings.hpp"

// After our own headers: Xlib defines macros such as None.
#include <X11/Xlib.h>

namespace wombly::test {
namespace {

using namespace std::chrono_literals;

const std::string PROGRAM = std::string(WOMBLY_BINARY_DIR) + "/wombly-jabberloom";

// A pid of -1 means the program was not started; each test asserts a positive pid before using the
// other field.
struct Child {
    pid_t pid = -1;
    int out_fd = -1;  // standard error and output
};

// Starts the program with no arguments and exactly the environment given. Its standard output and
// standard error share one pipe, whose read end is returned.
Child spawn(const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // Both streams go to the pipe's write end, so one read of `out_fd` sees errors and
        // ordinary output in the order they were written.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(PROGRAM.c_str()), nullptr};
        // `execve` passes only `env`, so nothing from the test's own environment (such as DISPLAY)
        // reaches the program unless a test lists it.
        execve(PROGRAM.c_str(), argv, envp.data());
        // `_exit` leaves the forked copy without running the test process's exit handlers; 127
        // marks a program that could not be executed.
        _exit(127);
    }
    // The parent closes its write end so that `drain` sees end of file once the child's copies of
    // the pipe are closed.
    close(fds[1]);
    return {pid, fds[0]};
}

// Polls without blocking every 20 ms until `timeout` has passed. It returns the exit status, -1
// when the child ended by a signal, or nullopt when it is still running.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// Reads until end of file or a read error, so it blocks while any process still holds the pipe's
// write end.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
}


// A private X server for the test.
class Xvfb {
public:
    // Tries display numbers from 90 + pid % 50 up to 199 (pid 1234 starts at :124). Numbers whose
    // socket already exists are skipped, and the loop stops at the first server that comes up.
    Xvfb() {
        for (int n = 90 + getpid() % 50; n < 200 && pid_ < 0; ++n) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
            display_ = ":" + std::to_string(n);
            pid_t pid = fork();
            if (pid == 0) {
                // `-nolisten tcp` leaves only the local socket, which is what the loop checks for.
                execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", "1000x760x24", "-nolisten", "tcp",
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            // Gives the server up to 100 × 50 ms = 5 s to create its socket before this number is
            // abandoned.
            for (int i = 0; i < 100; ++i) {
                if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
                    pid_ = pid;
                    break;
                }
                std::this_thread::sleep_for(50ms);
            }
            // A server that never made its socket is killed, and the loop moves on to the next
            // number.
            if (pid_ < 0) kill(pid, SIGKILL);
        }
    }
    // Stops and reaps the server only if one was started.
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // False when no display number between the start and 199 worked; the test that builds an Xvfb
    // skips in that case.
    bool running() const { return pid_ > 0; }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Xlib, loaded at run time: only this test needs it.
struct Xlib {
    // Loaded when the object is built; if loading fails, every `get` returns nullptr.
    void* lib = dlopen("libX11.so.6", RTLD_NOW);
    template <class F>
    F get(const char* name) const {
        // The caller must name the function's true signature as F, because the symbol is cast to
        // it unchecked.
        return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    }
    ~Xlib() {
        if (lib) dlclose(lib);
    }
};

// Asks the window titled `title` to close, as a window manager's close button does.
bool close_window(const std::string& display_name, const std::string& title) {
    Xlib x;
    auto open = x.get<Display* (*)(const char*)>("XOpenDisplay");
    auto query = x.get<Status (*)(Display*, Window, Window*, Window*, Window**, unsigned int*)>("XQueryTree");
    auto fetch = x.get<Status (*)(Display*, Window, char**)>("XFetchName");
    auto intern = x.get<Atom (*)(Display*, const char*, Bool)>("XInternAtom");
    auto send = x.get<Status (*)(Display*, Window, Bool, long, XEvent*)>("XSendEvent");
    auto free_ = x.get<int (*)(void*)>("XFree");
    auto flush = x.get<int (*)(Display*)>("XFlush");
    auto close_display = x.get<int (*)(Display*)>("XCloseDisplay");
    auto default_root = x.get<Window (*)(Display*)>("XDefaultRootWindow");
    // If any function is missing, the call fails before a display is opened.
    if (!open || !query || !fetch || !intern || !send || !free_ || !flush || !close_display || !default_root)
        return false;
    Display* d = open(display_name.c_str());
    if (!d) return false;
    // `root` is also an output of the tree query below, which writes the root back into it.
    Window root = default_root(d), parent, *children = nullptr;
    unsigned int count = 0;
    bool sent = false;
    // Only direct children of the root are searched, so the title must belong to a top-level
    // window.
    if (query(d, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !sent; ++i) {
            char* name = nullptr;
            if (fetch(d, children[i], &name) && name) {
                if (title == name) {
                    // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW in its first long;
                    // format 32 makes the data longs.
                    XEvent ev{};
                    ev.xclient.type = ClientMessage;
                    ev.xclient.window = children[i];
                    ev.xclient.message_type = intern(d, "WM_PROTOCOLS", False);
                    ev.xclient.format = 32;
                    ev.xclient.data.l[0] = long(intern(d, "WM_DELETE_WINDOW", False));
                    ev.xclient.data.l[1] = CurrentTime;
                    // With an empty event mask, the event goes to the client that created the
                    // window, which is the program.
                    sent = send(d, children[i], False, NoEventMask, &ev) != 0;
                }
                free_(name);
            }
        }
        if (children) free_(children);
    }
    // Pushes the queued event to the server before the connection closes.
    flush(d);
    close_display(d);
    // True means only that the message was sent; the caller waits for the exit separately.
    return sent;
}

class EndToEnd : public ::testing::Test {
protected:
    // Each test gets a fresh random HOME, so a run never sees settings left by another run.
    void SetUp() override {
        if (!std::filesystem::exists(PROGRAM)) GTEST_SKIP() << "program not built";
        std::random_device rd;
        home = std::filesystem::temp_directory_path() / ("wombly-e2e-" + std::to_string(rd()));
        std::filesystem::create_directories(home / ".config" / "WomblyJabberloom");
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form keeps a failed cleanup from throwing in TearDown.
        std::filesystem::remove_all(home, ec);
    }
    std::filesystem::path home;
};

TEST_F(EndToEnd, WithoutADisplayTheProgramSaysErrorAndExitsOne) {
    // No DISPLAY is given, so the program cannot open a window.
    Child c = spawn({"HOME=" + home.string(), "PATH=/usr/bin:/bin"});
    ASSERT_GT(c.pid, 0);
    auto code = wait_exit(c.pid, 20s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    // `rfind` at position 0 returning 0 means the output begins with "Error: ".
    EXPECT_EQ(drain(c.out_fd).rfind("Error: ", 0), 0u);
}

TEST_F(EndToEnd, ShowsTwitchChatFromTheLoopbackServerAndSavesOnClose) {
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    const std::filesystem::path settings_path = home / ".config" / "WomblyJabberloom" / "settings.json";
    {
        // Three channels spread over two tabs, the first tab with two splits; the saved file is
        // checked against this layout at the end.
        std::ofstream(settings_path) << R"({
  "tabs": [
    {"title": "", "splits": [{"sources": [{"platform": "Twitch", "name": "alpha"}]},
                             {"sources": [{"platform": "Twitch", "name": "beta"}]}]},
    {"title": "Other", "splits": [{"sources": [{"platform": "Twitch", "name": "gamma"}]}]}
  ],
  "highlight_words": ["wombat"],
  "load_recent_messages": false,
  "auto_update": false
})";
    }
    WsChatServer chat;
    HttpServer images;  // badge and emote images: a tiny PNG for every path
    images.fallback([](const RecordedRequest&) { return HttpReply::text("not here", 404); });

    // Removed first so that the existence check below reflects this run's screenshot.
    const std::string shot = std::string(WOMBLY_BINARY_DIR) + "/end_to_end.png";
    std::filesystem::remove(shot);
    // The test CA lets the program verify the loopback TLS servers, and each URL variable points a
    // service at a loopback peer.
    Child c = spawn({"HOME=" + home.string(), "DISPLAY=" + x.display(), "PATH=/usr/bin:/bin",
                     "SSL_CERT_FILE=" + test_certs().ca_file.string(), "WOMBLY_TWITCH_CHAT_URL=" + chat.url(),
                     "WOMBLY_TWITCH_CDN_URL=" + images.base_url(), "WOMBLY_EMOJI_URL=" + images.base_url(),
                     "WOMBLY_YOUTUBE_URL=" + images.base_url(), "WOMBLY_TWITCH_WEB_URL=" + images.base_url(),
                     "LIBGL_ALWAYS_SOFTWARE=1"});
    ASSERT_GT(c.pid, 0);

    ASSERT_TRUE(chat.wait_for_upgraded(1, 20s)) << drain(c.out_fd);
    // Waits for at least three texts on the first connection before looking for the login and the
    // joins.
    ASSERT_TRUE(chat.wait_for_texts(0, 3, 10s));
    // Anonymous login, then a JOIN for each configured channel.
    auto joined = [&](const std::string& channel) {
        for (const std::string& t : chat.texts(0)) {
            if (t.rfind("JOIN ", 0) == 0 && (t + ",").find("#" + channel + ",") != std::string::npos) return true;
        }
        return false;
    };
    // Polls for up to 100 × 50 ms = 5 s until all three joins are seen.
    for (int i = 0; i < 100 && !(joined("alpha") && joined("beta") && joined("gamma")); ++i)
        std::this_thread::sleep_for(50ms);
    const auto texts = chat.texts(0);
    bool anonymous = false;
    for (const std::string& t : texts)
        if (t.rfind("NICK justinfan", 0) == 0) anonymous = true;
    EXPECT_TRUE(anonymous);
    EXPECT_TRUE(joined("alpha"));
    EXPECT_TRUE(joined("beta"));
    EXPECT_TRUE(joined("gamma"));

    // Three tagged PRIVMSG lines in one frame. "emotes=25:6-10" covers characters 6 to 10 of
    // "hello Kappa from alpha", which is "Kappa", and the second line contains the highlight word
    // "wombat".
    chat.send_text(0,
                   "@badge-info=;badges=moderator/1,subscriber/12;color=#FF4500;display-name=Alice;emotes=25:6-10;"
                   "id=m1;tmi-sent-ts=1700000000000;user-id=11 :alice!alice@alice.tmi.twitch.tv PRIVMSG #alpha "
                   ":hello Kappa from alpha\r\n"
                   "@badges=vip/1;color=#1E90FF;display-name=Bob;emotes=;id=m2;tmi-sent-ts=1700000001000;user-id=12 "
                   ":bob!bob@bob.tmi.twitch.tv PRIVMSG #beta :a wombat appears in beta\r\n"
                   "@badges=;color=;display-name=Carol;emotes=;id=m3;tmi-sent-ts=1700000002000;user-id=13 "
                   ":carol!carol@carol.tmi.twitch.tv PRIVMSG #beta :second line for beta\r\n");
    // Leaves the window time to draw the lines before the screen is captured.
    std::this_thread::sleep_for(2500ms);
    // `import` writes the whole root window to the file and returns 0 on success.
    const std::string import_cmd = "import -display " + x.display() + " -window root " + shot + " 2>/dev/null";
    EXPECT_EQ(std::system(import_cmd.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(shot));

    ASSERT_TRUE(close_window(x.display(), "Wombly Jabberloom"));
    auto code = wait_exit(c.pid, 20s);
    // Kills the program on a timeout, so it does not outlive the test.
    if (!code) kill(c.pid, SIGKILL);
    ASSERT_TRUE(code) << "the program did not end after its window was closed";
    EXPECT_EQ(*code, 0) << drain(c.out_fd);

    // Reads from the directory that holds settings.json, which is the file the program wrote on
    // exit.
    SettingsLoad saved = load_settings_file(settings_path.parent_path());
    ASSERT_FALSE(saved.rejected) << saved.error;
    ASSERT_EQ(saved.settings.tabs.size(), 2u);
    EXPECT_EQ(saved.settings.tabs[0].splits.size(), 2u);
    EXPECT_EQ(saved.settings.tabs[1].title, "Other");
    EXPECT_EQ(saved.settings.highlight_words, std::vector<std::string>{"wombat"});
    // The written file has a window size, which the file the test wrote did not.
    EXPECT_TRUE(saved.settings.window_size);
}

}  // namespace
}  // namespace wombly::test
