// Running the real program in tests: child processes that are always reaped,
// a private X server, closing a window as a window manager does, and a
// screenshot of the screen.
//
//   wombly::test::Xvfb x;                         // picks a free display
//   wombly::test::Child c = wombly::test::spawn({wombly::test::program_path()},
//                                                {"HOME=/tmp/h", "DISPLAY=" + x.display()});
//   wombly::test::close_window(x.display(), "Wombly Jabberloom");
//   c.wait_exit(wombly::test::PROGRAM_DEADLINE);
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/deadline.hpp"
#include "support/test_files.hpp"

namespace wombly::test {

class HttpServer;
class WsChatServer;

// The program built next to the tests.
std::string program_path();

// How long the program under test may take for one step (to start, connect,
// ask for something, draw, end). A sanitizer build on two busy cores takes
// tens of seconds to start; a wait ends as soon as its step is done.
inline constexpr std::chrono::seconds PROGRAM_DEADLINE{120};

// Checks `done` again and again until it holds; false when `limit` passed first.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = PROGRAM_DEADLINE);

// A process of the test, in a process group of its own: the group is asked
// to end (SIGTERM, then SIGKILL after 2 s) and the process reaped when the test
// lets go of it, so a failed assertion leaves nothing running behind; and it
// is killed when the test process itself dies.
class Child {
public:
    Child() = default;
    Child(pid_t pid, int out_fd) : pid_(pid), out_fd_(out_fd) {}
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // The exit code once the process has ended (-1 for a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // The next line (without its line end) the process writes, waiting at most
    // `timeout`; nothing when it did not come in time or the output ended.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // What the process has written to its standard output and error so far;
    // never waits for more.
    std::string output();

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string pending_;  // read past the last line read_line returned
};

// Runs `argv` with exactly `env`; its standard output and error go to a pipe
// the Child reads, or to /dev/null, and its input is /dev/null. `pass_fd`
// stays open in the child.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool keep_output = true,
            int pass_fd = -1);

// A private X server (1000x760, 24 bits unless told otherwise). It picks a
// free display itself and reports it, so tests running side by side never
// share one.
class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "1000x760x24");
    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    Child server_;
    std::string display_;
};

// `env` with every emote, badge, live-status and recent-messages service of
// the program pointed at `base_url`, so a run never reaches past loopback.
std::vector<std::string> with_web_services(std::vector<std::string> env, const std::string& base_url);

// Asks the top-level window titled `title` to close (WM_DELETE_WINDOW).
// False when there is no such window yet.
bool close_window(const std::string& display, const std::string& title);
// Resizes that window as a program without a window manager does (its
// inner size, in screen pixels); false when there is no such window.
bool resize_window(const std::string& display, const std::string& title, int width, int height);
// Sends that window exposure events for all of it, as a window uncovered
// does: its program must draw it whole again.
bool expose_window(const std::string& display, const std::string& title);

// Answers every request no route of `server` takes with one 28x28 orange
// PNG, for the badge, emote and emoji images a run asks for.
void serve_square_images(HttpServer& server);

// A chat line from Bob into #`channel`, "line `n`", as the chat server sends it.
std::string numbered_line(const std::string& channel, int n);

// Whether the first chat connection sent a JOIN whose channel list holds
// "#`channel`".
bool joined(const WsChatServer& chat, const std::string& channel);

// The whole screen of `display` as a PNG file at `path`.
bool take_screenshot(const std::string& display, const std::string& path);

// Input as a user's mouse and keyboard give it (the XTest extension): the
// pointer moves to (x, y) on the screen and the left button is pressed and
// released there.
bool click_at(const std::string& display, int x, int y);
// The pointer moves to (x, y) on the screen, no button pressed.
bool move_pointer(const std::string& display, int x, int y);
// Presses the keys named by their keysyms (for example "Control_L", "e") in
// order, then releases them in reverse order.
bool press_keys(const std::string& display, const std::vector<std::string>& keysyms);

// The rendered flag of every frame the program's frame log
// ("WOMBLY_FRAME_LOG") holds so far, in order.
std::vector<bool> logged_frames(const std::filesystem::path& log);

// Pixels [x0, x1) x [y0, y1).
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The screen's pixels, 8-bit RGB, rows top to bottom.
struct ScreenPixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    // Pixels of exactly this colour inside [x0, x1) x [y0, y1), clipped to the screen.
    size_t count(uint8_t r, uint8_t g, uint8_t b, int x0 = 0, int y0 = 0, int x1 = 1 << 20, int y1 = 1 << 20) const;
    // Pixels inside [x0, x1) x [y0, y1) that differ from `other`'s; every
    // pixel of the box when the two differ in size.
    size_t differing(const ScreenPixels& other, int x0 = 0, int y0 = 0, int x1 = 1 << 20, int y1 = 1 << 20) const;
    // The bounds of the pixels that differ from `other`'s (of the same size); nothing when none do.
    std::optional<PixelRect> changed_box(const ScreenPixels& other) const;
};
std::optional<ScreenPixels> grab_screen(const std::string& display);
// The pixels of the top-level window titled `title` as the X server holds them.
std::optional<ScreenPixels> grab_window(const std::string& display, const std::string& title);
// Grabs the screen again and again until `ready` holds for it; nothing when
// `limit` passed first.
std::optional<ScreenPixels> wait_for_screen(const std::string& display,
                                            const std::function<bool(const ScreenPixels&)>& ready,
                                            std::chrono::milliseconds limit = PROGRAM_DEADLINE);

// The Windows program under Wine, as scripts/test-windows.sh runs it: the
// executable (WOMBLY_WINDOWS_EXE), Wine's loader (WOMBLY_WINE) and a fresh
// prefix (WINEPREFIX) made by wineboot. Elsewhere none is set.
struct WineSetup {
    std::string exe;
    std::string wine;
    std::filesystem::path prefix;

    static WineSetup from_env();
    bool ready() const { return !exe.empty() && !wine.empty() && !prefix.empty(); }
    // The roaming application data folder of the prefix's user; empty when
    // there is none.
    std::filesystem::path roaming_folder() const;
    // The program's settings folder in that roaming folder, made empty; empty
    // when the prefix has no user profile.
    std::filesystem::path fresh_settings_folder() const;
    // What a Windows program runs with under Wine on `display`: this prefix,
    // the test CA, software GL, and `services` ("NAME=url").
    std::vector<std::string> program_env(const std::string& display, std::vector<std::string> services) const;
};

// A test of the real program: skipped when the program was not built, with a
// fresh HOME holding the program's settings folder, removed afterwards.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;

    std::filesystem::path settings_folder() const { return home / ".config" / "WomblyJabberloom"; }
    std::filesystem::path settings_file() const { return settings_folder() / "settings.json"; }
    // What the program runs with under `display`: this HOME, the test CA,
    // software GL, the `services` ("NAME=url"), and every web service the
    // test does not name pointed at `web_services`.
    std::vector<std::string> program_env(const std::string& display, std::vector<std::string> services,
                                         const std::string& web_services) const;
    // Starts the program under `display` against the loopback `chat` server,
    // with `web` serving every image and the other web services, its frame
    // log ("WOMBLY_FRAME_LOG") written to `frame_log`.
    Child start_logging_frames(const std::string& display, WsChatServer& chat, HttpServer& web,
                               const std::filesystem::path& frame_log) const;
    // Closes the program's window as a window manager does and expects the
    // program to end with 0.
    void close_and_expect_clean_exit(Child& program, const std::string& display);

    ScratchDir scratch{"wombly-e2e-"};
    const std::filesystem::path home = scratch.path;
};

}  // namespace wombly::test
