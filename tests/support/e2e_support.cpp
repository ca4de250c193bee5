#include "e2e_support.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <utility>

// After our own headers: Xlib defines macros such as None.
#include <X11/Xlib.h>

namespace wombly::test {

using namespace std::chrono_literals;

std::string program_path() { return std::string(WOMBLY_BINARY_DIR) + "/wombly-jabberloom"; }

Child::Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)), out_fd_(std::exchange(o.out_fd_, -1)) {}

Child& Child::operator=(Child&& o) noexcept {
    std::swap(pid_, o.pid_);
    std::swap(out_fd_, o.out_fd_);
    return *this;
}

Child::~Child() {
    if (pid_ > 0) {
        // Asked to end first: an X server then removes its lock and socket.
        kill(pid_, SIGTERM);
        if (!wait_exit(2s)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (out_fd_ >= 0) close(out_fd_);
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

std::string Child::output() {
    std::string out;
    if (out_fd_ < 0) return out;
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
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (keep_output && pipe2(fds, O_CLOEXEC) != 0) return {};
    const int null_fd = keep_output ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int out = keep_output ? fds[1] : null_fd;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(out, 2);
        if (pass_fd >= 0) fcntl(pass_fd, F_SETFD, 0);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (keep_output) close(fds[1]);
    if (null_fd >= 0) close(null_fd);
    if (pid < 0) {
        if (keep_output) close(fds[0]);
        return {};
    }
    return Child(pid, keep_output ? fds[0] : -1);
}

Xvfb::Xvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    server_ = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1000x760x24", "-nolisten",
                     "tcp"},
                    {"PATH=/usr/bin:/bin"}, false, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (server_.pid() > 0 && poll(&p, 1, 10000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

namespace {

// Xlib, loaded at run time: only the tests that drive a window need it.
struct Xlib {
    void* lib = dlopen("libX11.so.6", RTLD_NOW);
    template <class F>
    F get(const char* name) const {
        return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    }
    ~Xlib() {
        if (lib) dlclose(lib);
    }
};

}  // namespace

bool close_window(const std::string& display_name, const std::string& title) {
    Xlib x;
    auto open_display = x.get<Display* (*)(const char*)>("XOpenDisplay");
    auto query = x.get<Status (*)(Display*, Window, Window*, Window*, Window**, unsigned int*)>("XQueryTree");
    auto fetch = x.get<Status (*)(Display*, Window, char**)>("XFetchName");
    auto intern = x.get<Atom (*)(Display*, const char*, Bool)>("XInternAtom");
    auto send = x.get<Status (*)(Display*, Window, Bool, long, XEvent*)>("XSendEvent");
    auto free_ = x.get<int (*)(void*)>("XFree");
    auto flush = x.get<int (*)(Display*)>("XFlush");
    auto close_display = x.get<int (*)(Display*)>("XCloseDisplay");
    auto default_root = x.get<Window (*)(Display*)>("XDefaultRootWindow");
    if (!open_display || !query || !fetch || !intern || !send || !free_ || !flush || !close_display || !default_root)
        return false;
    Display* d = open_display(display_name.c_str());
    if (!d) return false;
    Window root = default_root(d), parent, *children = nullptr;
    unsigned int count = 0;
    bool sent = false;
    if (query(d, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !sent; ++i) {
            char* name = nullptr;
            if (fetch(d, children[i], &name) && name) {
                if (title == name) {
                    XEvent ev{};
                    ev.xclient.type = ClientMessage;
                    ev.xclient.window = children[i];
                    ev.xclient.message_type = intern(d, "WM_PROTOCOLS", False);
                    ev.xclient.format = 32;
                    ev.xclient.data.l[0] = long(intern(d, "WM_DELETE_WINDOW", False));
                    ev.xclient.data.l[1] = CurrentTime;
                    sent = send(d, children[i], False, NoEventMask, &ev) != 0;
                }
                free_(name);
            }
        }
        if (children) free_(children);
    }
    flush(d);
    close_display(d);
    return sent;
}

bool take_screenshot(const std::string& display, const std::string& path) {
    Child import = spawn({"/usr/bin/import", "-display", display, "-window", "root", path}, {"PATH=/usr/bin:/bin"},
                         false);
    if (import.pid() <= 0) return false;
    const std::optional<int> code = import.wait_exit(30s);
    return code && *code == 0;
}

}  // namespace wombly::test
