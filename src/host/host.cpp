#include "host/host.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <span>
#include <variant>

#include "host/frame_damage.hpp"
#include "host/present.hpp"
#include "host/repaint_deadlines.hpp"
#include "images/decode_formats.hpp"
#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "imgui_impl_opengl3.h"
#include "platform/platform.hpp"

namespace wombly::host {

namespace {

using Clock = std::chrono::steady_clock;
// Atlas rebuilds for newly seen glyphs are spaced out so a chat full of new
// characters does not rebuild every frame.
constexpr std::chrono::milliseconds GLYPH_REBUILD_SPACING{1000};
// A hover that stays put still needs a frame for tooltips that show after a delay.
constexpr std::chrono::milliseconds AFTER_INPUT_FRAME{200};
// The built-in icon is 256 pixels square; a larger side than this gives no icon.
constexpr uint32_t MAX_ICON_SIDE = 1024;

int64_t now_ns() { return instant_ns(Clock::now()); }

std::string last_glfw_error() {
    const char* text = nullptr;
    int code = glfwGetError(&text);
    if (code == GLFW_NO_ERROR) return "unknown window system error";
    return text ? std::string(text) : "window system error " + std::to_string(code);
}

// What the window system last told about the window, kept from GLFW's
// callbacks: asking the X server for it every frame costs a round trip each.
struct WindowState {
    int width = 0, height = 0;                   // screen units
    int framebuffer_width = 0, framebuffer_height = 0;
    float content_scale = 0.0f;
    int x = 0, y = 0;
    bool focused = false;
    bool iconified = false;
    bool cursor_inside = false;
    double cursor_x = 0.0, cursor_y = 0.0;
    bool buttons_pressed[GLFW_MOUSE_BUTTON_LAST + 1] = {};  // since the last frame
};

class GlfwGui final : public Gui {
public:
    GlfwGui(GLFWwindow* window, const WindowState& state) : window_(window), state_(state) {}

    // ---- any thread ----
    void repaint_now() override { schedule(now_ns()); }
    void repaint_after(std::chrono::milliseconds delay) override {
        schedule(now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count());
    }
    void repaint_at_tick(uint64_t tick_ms, std::chrono::milliseconds) override { schedule(anim_tick_ns(tick_ms)); }

    // ---- main thread ----
    float zoom() const override { return zoom_; }
    void set_zoom(float zoom) override {
        if (zoom > 0.0f && std::isfinite(zoom)) zoom_ = zoom;
    }
    std::optional<float> native_pixels_per_point() const override {
        const float sx = state_.content_scale;
        if (sx > 0.0f && std::isfinite(sx)) return sx;
        return std::nullopt;
    }
    void set_always_on_top(bool on_top) override { glfwSetWindowAttrib(window_, GLFW_FLOATING, on_top ? GLFW_TRUE : GLFW_FALSE); }
    void request_attention() override { glfwRequestWindowAttention(window_); }
    bool window_focused() const override { return state_.focused; }
    WindowGeometry window_geometry() const override {
        WindowGeometry g;
        if (state_.iconified) return g;
        const int fw = state_.framebuffer_width, fh = state_.framebuffer_height, ww = state_.width;
        if (fw > 0 && fh > 0) g.inner_size_px = std::pair<float, float>(float(fw), float(fh));
        // Screen coordinates to pixels with the framebuffer's ratio.
        const float ratio = ww > 0 ? float(fw) / float(ww) : 1.0f;
        const int x = state_.x, y = state_.y;
        int left = 0, top = 0, right = 0, bottom = 0;
        glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
        g.outer_pos_px = std::pair<float, float>(float(x - left) * ratio, float(y - top) * ratio);
        return g;
    }
    // These take effect in the next frame, so they ask for one: otherwise the
    // fonts or glyphs missing from this frame would wait for the next input or line.
    void install_fonts(FontDefinitions definitions) override {
        pending_fonts_ = std::move(definitions);
        repaint_now();
    }
    void set_chat_font_size(float points) override {
        if (!(points > 0.0f && std::isfinite(points)) || points == chat_font_size_) return;
        chat_font_size_ = points;
        repaint_now();
    }
    void want_glyphs(std::string_view text, GlyphUse use) override {
        if (glyphs_.note(text, use) && !glyphs_grew_) {
            glyphs_grew_ = true;
            repaint_now();
        }
    }
    std::vector<std::string> repaint_causes() const override { return causes_; }

    // ---- host internals (main thread) ----
    // Takes every repaint due within the frame being started; true when there was one.
    bool take_due_repaint() { return deadlines_.take_due(now_ns()); }
    int64_t deadline() const { return deadlines_.earliest(); }

    // Rebuilds the atlas when fonts, sizes, scale or glyphs changed.
    bool refresh_fonts(float pixel_scale) {
        bool rebuild = !atlas_built_;
        if (pending_fonts_) {
            if (!installed_fonts_ || !pending_fonts_->same_as(*installed_fonts_)) {
                installed_fonts_ = std::move(*pending_fonts_);
                rebuild = true;
            }
            pending_fonts_.reset();
        }
        if (!installed_fonts_) installed_fonts_ = default_font_definitions();
        if (pixel_scale != built_scale_ || chat_font_size_ != built_chat_size_) rebuild = true;
        if (glyphs_grew_) {
            auto since = Clock::now() - last_glyph_rebuild_;
            if (since >= GLYPH_REBUILD_SPACING) {
                rebuild = true;
            } else if (!rebuild) {
                repaint_after(std::chrono::duration_cast<std::chrono::milliseconds>(GLYPH_REBUILD_SPACING - since) +
                              std::chrono::milliseconds(1));
            }
        }
        if (!rebuild) return false;
        if (glyphs_grew_) last_glyph_rebuild_ = Clock::now();
        glyphs_grew_ = false;
        GLint max_texture = 4096;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
        AtlasBuild build{chat_font_size_, pixel_scale, std::max<int>(max_texture, 1024)};
        build_font_atlas(*ImGui::GetIO().Fonts, *installed_fonts_, glyphs_, build);
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        built_scale_ = pixel_scale;
        built_chat_size_ = chat_font_size_;
        atlas_built_ = true;
        return true;
    }

    void set_causes(std::vector<std::string> causes) { causes_ = std::move(causes); }

private:
    // Every distinct deadline is kept until its time: a later one must survive
    // an earlier one being served.
    void schedule(int64_t at) {
        // Wakes the main thread so it waits for the new, earlier deadline.
        if (deadlines_.add(at)) glfwPostEmptyEvent();
    }

    GLFWwindow* window_;
    const WindowState& state_;
    RepaintDeadlines deadlines_;
    float zoom_ = 1.0f;
    std::optional<FontDefinitions> pending_fonts_;
    std::optional<FontDefinitions> installed_fonts_;
    float chat_font_size_ = 14.0f;
    float built_chat_size_ = 0.0f;
    float built_scale_ = 0.0f;
    bool atlas_built_ = false;
    GlyphSet glyphs_;
    bool glyphs_grew_ = false;
    Clock::time_point last_glyph_rebuild_{};
    std::vector<std::string> causes_;
};

// Input bookkeeping of the window, shared with the GLFW callbacks.
struct InputState {
    bool input_seen = false;
    // The window's pixels may be gone (exposed, resized, restored): the next
    // frame is drawn whatever it shows.
    bool contents_lost = true;
    WindowState window;
    // Keys pressed since the last frame: their release waits for the frame
    // after, so a press and release between two frames is still seen.
    std::vector<int> pressed_since_frame;
    std::vector<std::pair<int, int>> deferred_releases;  // key, scancode
    int mods = 0;
};

InputState& input_state() {
    static InputState state;
    return state;
}

void on_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
    InputState& in = input_state();
    in.input_seen = true;
    in.mods = mods;
    if (action == GLFW_PRESS) {
        in.pressed_since_frame.push_back(key);
    } else if (action == GLFW_RELEASE &&
               std::find(in.pressed_since_frame.begin(), in.pressed_since_frame.end(), key) !=
                   in.pressed_since_frame.end()) {
        in.deferred_releases.emplace_back(key, scancode);
        return;
    }
    ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods);
}
void on_char(GLFWwindow* w, unsigned int c) {
    input_state().input_seen = true;
    ImGui_ImplGlfw_CharCallback(w, c);
}
void on_mouse_button(GLFWwindow*, int button, int action, int) {
    InputState& in = input_state();
    in.input_seen = true;
    // A press and release between two frames still counts as held for one.
    if (action == GLFW_PRESS && button >= 0 && button <= GLFW_MOUSE_BUTTON_LAST) in.window.buttons_pressed[button] = true;
}
void on_scroll(GLFWwindow* w, double x, double y) {
    input_state().input_seen = true;
    ImGui_ImplGlfw_ScrollCallback(w, x, y);
}
void on_focus(GLFWwindow* w, int focused) {
    input_state().input_seen = true;
    input_state().window.focused = focused != 0;
    ImGui_ImplGlfw_WindowFocusCallback(w, focused);
}
void on_cursor_enter(GLFWwindow*, int entered) {
    input_state().input_seen = true;
    input_state().window.cursor_inside = entered != 0;
}
void on_cursor_pos(GLFWwindow*, double x, double y) {
    InputState& in = input_state();
    in.input_seen = true;
    in.window.cursor_x = x;
    in.window.cursor_y = y;
}
void on_refresh(GLFWwindow*) {
    input_state().input_seen = true;
    input_state().contents_lost = true;
}
void on_framebuffer_size(GLFWwindow*, int width, int height) {
    InputState& in = input_state();
    in.input_seen = true;
    in.contents_lost = true;
    in.window.framebuffer_width = width;
    in.window.framebuffer_height = height;
}
void on_window_size(GLFWwindow*, int width, int height) {
    InputState& in = input_state();
    in.input_seen = true;
    in.contents_lost = true;
    in.window.width = width;
    in.window.height = height;
}
void on_content_scale(GLFWwindow*, float x, float) {
    input_state().input_seen = true;
    input_state().contents_lost = true;
    input_state().window.content_scale = x;
}
void on_position(GLFWwindow*, int x, int y) {
    input_state().window.x = x;
    input_state().window.y = y;
}
void on_iconify(GLFWwindow*, int iconified) {
    input_state().input_seen = true;
    input_state().contents_lost = true;
    input_state().window.iconified = iconified != 0;
}

// Everything the callbacks keep, asked once when the window is made.
void read_window_state(GLFWwindow* w, WindowState& state) {
    glfwGetWindowSize(w, &state.width, &state.height);
    glfwGetFramebufferSize(w, &state.framebuffer_width, &state.framebuffer_height);
    float sy = 0.0f;
    glfwGetWindowContentScale(w, &state.content_scale, &sy);
    glfwGetWindowPos(w, &state.x, &state.y);
    state.focused = glfwGetWindowAttrib(w, GLFW_FOCUSED) != 0;
    state.iconified = glfwGetWindowAttrib(w, GLFW_ICONIFIED) != 0;
    state.cursor_inside = glfwGetWindowAttrib(w, GLFW_HOVERED) != 0;
    glfwGetCursorPos(w, &state.cursor_x, &state.cursor_y);
}

// With "WOMBLY_FRAME_LOG" naming a file, one line per frame goes there: the
// main thread's CPU time for the frame and its wall time (microseconds), and
// whether it reached the GPU. Benchmarks read it; nothing else does.
class FrameLog {
public:
    FrameLog() {
        if (auto path = platform::env_var("WOMBLY_FRAME_LOG"); path && !path->empty())
            file_ = std::fopen(path->c_str(), "w");
    }
    ~FrameLog() {
        if (file_) std::fclose(file_);
    }
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;
    void start() {
        if (!file_) return;
        cpu_at_start_ = platform::current_thread_cpu_ns();
        wall_at_start_ = now_ns();
    }
    void finish(bool rendered) {
        if (!file_) return;
        std::fprintf(file_, "%lld %lld %d\n", (long long)((platform::current_thread_cpu_ns() - cpu_at_start_) / 1000),
                     (long long)((now_ns() - wall_at_start_) / 1000), rendered ? 1 : 0);
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
    int64_t cpu_at_start_ = 0;
    int64_t wall_at_start_ = 0;
};

// The toolkit's input at the start of a frame, from the kept window state:
// what the GLFW backend's own frame start asks the X server for each frame
// (sizes, focus, pointer), without the round trips.
class FrameStart {
public:
    explicit FrameStart(GLFWwindow* window) : window_(window) {
        cursors_[ImGuiMouseCursor_Arrow] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
        cursors_[ImGuiMouseCursor_TextInput] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
        cursors_[ImGuiMouseCursor_ResizeNS] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
        cursors_[ImGuiMouseCursor_ResizeEW] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
        cursors_[ImGuiMouseCursor_Hand] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    }
    ~FrameStart() {
        for (GLFWcursor* cursor : cursors_)
            if (cursor) glfwDestroyCursor(cursor);
    }
    FrameStart(const FrameStart&) = delete;
    FrameStart& operator=(const FrameStart&) = delete;

    void begin(WindowState& state) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(state.width), float(state.height));
        if (state.width > 0 && state.height > 0)
            io.DisplayFramebufferScale = ImVec2(float(state.framebuffer_width) / float(state.width),
                                                float(state.framebuffer_height) / float(state.height));
        const double now = glfwGetTime();
        io.DeltaTime = time_ > 0.0 ? float(now - time_) : 1.0f / 60.0f;
        time_ = now;

        bool any_down = false;
        for (int i = 0; i < IM_ARRAYSIZE(io.MouseDown) && i <= GLFW_MOUSE_BUTTON_LAST; ++i) {
            io.MouseDown[i] = state.buttons_pressed[i] || glfwGetMouseButton(window_, i) == GLFW_PRESS;
            state.buttons_pressed[i] = false;
            any_down = any_down || io.MouseDown[i];
        }
        // The pointer counts over the window, and outside it while a button
        // pressed inside drags it (the window keeps getting its motion then).
        if (state.cursor_inside || (any_down && state.focused))
            io.MousePos = ImVec2(float(state.cursor_x), float(state.cursor_y));
        else
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        update_cursor(io);
    }

private:
    // The shape the last frame asked for, set only when it changes.
    void update_cursor(const ImGuiIO& io) {
        if (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) return;
        const ImGuiMouseCursor wanted = io.MouseDrawCursor ? ImGuiMouseCursor_None : ImGui::GetMouseCursor();
        if (wanted == shown_) return;
        shown_ = wanted;
        if (wanted == ImGuiMouseCursor_None) {
            glfwSetInputMode(window_, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
            return;
        }
        GLFWcursor* cursor = wanted >= 0 && wanted < ImGuiMouseCursor_COUNT && cursors_[wanted]
                                 ? cursors_[wanted]
                                 : cursors_[ImGuiMouseCursor_Arrow];
        glfwSetCursor(window_, cursor);
        glfwSetInputMode(window_, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    }

    GLFWwindow* window_;
    GLFWcursor* cursors_[ImGuiMouseCursor_COUNT] = {};
    ImGuiMouseCursor shown_ = -2;  // none yet
    double time_ = 0.0;
};

void clear_and_show(GLFWwindow* window, const WindowState& state) {
    glViewport(0, 0, state.framebuffer_width, state.framebuffer_height);
    clear_to_background();
    glfwSwapBuffers(window);
}

void release_deferred_keys(GLFWwindow* w) {
    InputState& in = input_state();
    in.pressed_since_frame.clear();
    auto releases = std::move(in.deferred_releases);
    in.deferred_releases.clear();
    for (auto [key, scancode] : releases) {
        ImGui_ImplGlfw_KeyCallback(w, key, scancode, GLFW_RELEASE, in.mods);
        in.input_seen = true;
    }
}

// The size was scaled to the screen at creation; the minimum size and the
// position are given in points too and need the same scale.
void place_window(GLFWwindow* window, const WindowOptions& options) {
    const float units_per_point = [&] {
        float sx = 0.0f, sy = 0.0f;
        int fw = 0, fh = 0, ww = 0, wh = 0;
        glfwGetWindowContentScale(window, &sx, &sy);
        glfwGetFramebufferSize(window, &fw, &fh);
        glfwGetWindowSize(window, &ww, &wh);
        return screen_units_per_point(sx, fw, ww);
    }();
    glfwSetWindowSizeLimits(window, int(std::lround(options.min_width * units_per_point)),
                            int(std::lround(options.min_height * units_per_point)), GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (options.position) {
        int left = 0, top = 0, right = 0, bottom = 0;
        glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
        glfwSetWindowPos(window, int(std::lround(options.position->first * units_per_point)) + left,
                         int(std::lround(options.position->second * units_per_point)) + top);
    }
    if (options.icon.width > 0 && options.icon.height > 0) {
        GLFWimage image{options.icon.width, options.icon.height, const_cast<unsigned char*>(options.icon.rgba.data())};
        glfwSetWindowIcon(window, 1, &image);
    } else {
        glfwSetWindowIcon(window, 0, nullptr);
    }
}

// The window, still hidden, placed and with its GL context current; null
// when the window system refuses it.
GLFWwindow* create_window(const WindowOptions& options) {
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    // The application's name as the window system knows it.
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.title.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.title.c_str());
    GLFWwindow* window = glfwCreateWindow(std::max(1, int(std::lround(options.width))),
                                          std::max(1, int(std::lround(options.height))), options.title.c_str(),
                                          nullptr, nullptr);
    if (!window) return nullptr;
    place_window(window, options);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    return window;
}

void start_imgui(GLFWwindow* window) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // window placement lives in the settings file
    io.LogFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    ImGui_ImplOpenGL3_Init("#version 130");
}

// The host's own callbacks, which keep the window state and pass input on
// to the toolkit's.
void install_callbacks(GLFWwindow* window) {
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetCursorEnterCallback(window, on_cursor_enter);
    glfwSetCursorPosCallback(window, on_cursor_pos);
    glfwSetWindowRefreshCallback(window, on_refresh);
    glfwSetFramebufferSizeCallback(window, on_framebuffer_size);
    glfwSetWindowSizeCallback(window, on_window_size);
    glfwSetWindowContentScaleCallback(window, on_content_scale);
    glfwSetWindowPosCallback(window, on_position);
    glfwSetWindowIconifyCallback(window, on_iconify);
    glfwSetMonitorCallback(ImGui_ImplGlfw_MonitorCallback);
}

// The window's frames until it is closed. It sleeps until input comes or a
// repaint is due, then draws the App, and shows only what changed.
class FrameLoop {
public:
    FrameLoop(GLFWwindow* window, GlfwGui& gui, WindowState& state)
        : window_(window), gui_(gui), state_(state), frame_start_(window), presenter_(window) {}

    void run(HostedApp& app) {
        while (!glfwWindowShouldClose(window_)) {
            wait_for_events();
            if (glfwWindowShouldClose(window_)) break;
            if (!frame_due()) continue;
            draw_frame(app);
            if (app.run_ended()) break;
            release_deferred_keys(window_);
            if (had_input_ && !settled_) {
                // Widgets react to input a frame late (pop-ups, hover), and
                // delayed tooltips need one more frame later on.
                settle_frame_ = true;
                gui_.repaint_after(AFTER_INPUT_FRAME);
            }
        }
    }

private:
    void wait_for_events() const {
        if (frame_after_input_ || settle_frame_) {
            glfwPollEvents();
            return;
        }
        const int64_t deadline = gui_.deadline();
        if (deadline == NO_DEADLINE) {
            glfwWaitEvents();
        } else {
            const double wait = double(deadline - now_ns()) / 1e9;
            if (wait > 0.0) glfwWaitEventsTimeout(wait);
            else glfwPollEvents();
        }
    }

    // Whether a frame is due: input came, a repaint's time has come, or the
    // frame that settles after input. The GUI keeps the causes for the App.
    bool frame_due() {
        std::vector<std::string> causes;
        InputState& in = input_state();
        had_input_ = in.input_seen || frame_after_input_;
        in.input_seen = false;
        if (had_input_) causes.emplace_back("input");
        if (gui_.take_due_repaint()) causes.emplace_back("repaint request");
        if (settle_frame_) causes.emplace_back("settle after input");
        if (causes.empty()) return false;  // woken only to wait for a new deadline
        settled_ = settle_frame_;
        settle_frame_ = false;
        frame_after_input_ = false;
        gui_.set_causes(std::move(causes));
        return true;
    }

    void draw_frame(HostedApp& app) {
        frame_log_.start();
        const float ppp = gui_.native_pixels_per_point().value_or(1.0f);
        const float zoom = gui_.zoom();
        if (gui_.refresh_fonts(ppp * zoom)) {
            app.on_fonts_rebuilt();
            // The atlas may have its old texture's name, with new pixels.
            on_screen_.forget();
        }
        begin_toolkit_frame(ppp, zoom);
        app.logic();
        app.ui();
        ImGui::Render();
        frame_log_.finish(present());
    }

    void begin_toolkit_frame(float ppp, float zoom) {
        ImGui_ImplOpenGL3_NewFrame();
        frame_start_.begin(state_);
        ImGuiIO& io = ImGui::GetIO();
        if (!(io.DeltaTime > 0.0f)) io.DeltaTime = 1e-5f;  // two frames within the clock's resolution
        // Every size is in zoomed points: the window reports screen units,
        // so the display and the mouse are scaled down by the screen's
        // density and the zoom, and the framebuffer scale up by the same.
        const float scale = screen_units_per_point(ppp, state_.framebuffer_width, state_.width) * zoom;
        io.DisplaySize = ImVec2(io.DisplaySize.x / scale, io.DisplaySize.y / scale);
        io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * scale, io.DisplayFramebufferScale.y * scale);
        if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX)
            io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
        ImGui::NewFrame();
    }

    // A frame draws only the pixels it changes: one that would show what
    // is on screen already stays off the GPU, one that changes a split
    // draws that split where the window system can show part of a frame.
    // The rasterizer is most of a frame's cost. True when it reached the GPU.
    bool present() {
        DrawnFrame drawn = drawn_frame(*ImGui::GetDrawData());
        InputState& in = input_state();
        const Damage damage = on_screen_.damage(drawn, in.contents_lost);
        if (damage.empty()) return false;
        in.contents_lost = false;
        presenter_.present(*ImGui::GetDrawData(), damage);
        on_screen_.presented(std::move(drawn));
        return true;
    }

    GLFWwindow* window_;
    GlfwGui& gui_;
    WindowState& state_;
    FrameStart frame_start_;
    Presenter presenter_;
    PresentedFrame on_screen_;
    FrameLog frame_log_;
    bool frame_after_input_ = true;  // the first frame
    bool settle_frame_ = false;
    // Of the frame being drawn: whether input caused it, and whether it is
    // the frame that settles after input.
    bool had_input_ = false;
    bool settled_ = false;
};

void shut_down(GLFWwindow* window, std::unique_ptr<HostedApp> app) {
    app->on_exit();
    // The App joins its workers as it goes, which can take up to about a
    // second when one is in the middle of a request: the window is off the
    // screen already.
    glfwHideWindow(window);
    app.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    // GLFW stays initialised: the process ends right after, and a thread
    // that is never joined may still be about.
}

}  // namespace

float screen_units_per_point(float native_pixels_per_point, int framebuffer_width, int window_width) {
    const float ppp =
        native_pixels_per_point > 0.0f && std::isfinite(native_pixels_per_point) ? native_pixels_per_point : 1.0f;
    const float pixels_per_unit =
        framebuffer_width > 0 && window_width > 0 ? float(framebuffer_width) / float(window_width) : 1.0f;
    return ppp / pixels_per_unit;
}

IconImage decode_icon_png(const uint8_t* data, size_t size) {
    image_formats::StillResult decoded = image_formats::decode_png(std::span<const uint8_t>(data, size));
    auto* frame = std::get_if<DecodedFrame>(&decoded);
    if (!frame || frame->width > MAX_ICON_SIDE || frame->height > MAX_ICON_SIDE) return IconImage{};
    return IconImage{static_cast<int>(frame->width), static_cast<int>(frame->height), std::move(frame->rgba)};
}

std::optional<std::string> run_native(const WindowOptions& options, const AppCreator& create_app) {
    if (!glfwInit()) return last_glfw_error();
    GLFWwindow* window = create_window(options);
    if (!window) {
        std::string error = last_glfw_error();
        glfwTerminate();
        return error;
    }
    start_imgui(window);
    install_callbacks(window);

    // The window shows its background at once, while the App is made.
    glfwShowWindow(window);
    WindowState& window_state = input_state().window;
    read_window_state(window, window_state);
    clear_and_show(window, window_state);
    auto gui = std::make_shared<GlfwGui>(window, window_state);
    std::unique_ptr<HostedApp> app = create_app(gui);

    FrameLoop loop(window, *gui, window_state);
    loop.run(*app);
    shut_down(window, std::move(app));
    return std::nullopt;
}

}  // namespace wombly::host
