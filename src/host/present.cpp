#include "host/present.hpp"

#include <GLFW/glfw3.h>

#include "imgui.h"
#include "imgui_impl_opengl3.h"

#if !defined(_WIN32)
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3native.h>
#endif

namespace wombly::host {

#if !defined(_WIN32)
namespace {
using CopySubBuffer = void (*)(Display*, GLXDrawable, int x, int y, int width, int height);

// The window can be made smaller after a frame began and before its parts
// are copied: the GL's buffer then has the new size while the frame's boxes
// still have the old one, and the X server refuses the image the copy puts
// ("BadValue", X_ShmPutImage), which Xlib's default handler answers by ending
// the process. Such a copy shows nothing worth keeping and the resize makes
// the next frame whole, so its refusal is let go; every other error goes on
// to the handler that was there before.
constexpr unsigned char X_PUT_IMAGE = 72;        // core protocol
constexpr unsigned char X_SHM_PUT_IMAGE = 3;     // MIT-SHM's own request number
int shm_major_opcode = 0;
XErrorHandler previous_x_error_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
    const bool put_image = error->request_code == X_PUT_IMAGE ||
                           (shm_major_opcode != 0 && error->request_code == shm_major_opcode &&
                            error->minor_code == X_SHM_PUT_IMAGE);
    if (put_image) return 0;
    return previous_x_error_handler ? previous_x_error_handler(display, error) : 0;
}

// GLFW puts Xlib's default handler back after some of its own calls, so
// this is asked for again before every copy (a pointer swap in Xlib).
void let_go_of_refused_copies() {
    const XErrorHandler was = XSetErrorHandler(on_x_error);
    if (was != on_x_error) previous_x_error_handler = was;
}
}  // namespace
#endif

void clear_to_background() {
    glClearColor(18 / 255.0f, 18 / 255.0f, 18 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

Presenter::Presenter(GLFWwindow* window) : window_(window) {
#if !defined(_WIN32)
    // GLX hands out an address for any name: the extension string tells
    // whether the function is there.
    if (!glfwExtensionSupported("GLX_MESA_copy_sub_buffer")) return;
    display_ = glfwGetX11Display();
    drawable_ = glfwGetGLXWindow(window);
    if (!display_ || drawable_ == 0) return;
    copy_sub_buffer_ = glfwGetProcAddress("glXCopySubBufferMESA");
    int first_event = 0, first_error = 0;
    if (!XQueryExtension(static_cast<Display*>(display_), "MIT-SHM", &shm_major_opcode, &first_event, &first_error))
        shm_major_opcode = 0;
#endif
}

void Presenter::draw(ImDrawData& data) const {
    const PixelBox whole = framebuffer_box(data);
    glViewport(0, 0, whole.x1, whole.y1);
    // A whole clear costs the software rasterizer less than a clear held to
    // a box, which it draws as a rectangle; the pixels outside the box are
    // not shown.
    clear_to_background();
    ImGui_ImplOpenGL3_RenderDrawData(&data);
}

void Presenter::present(ImDrawData& data, const Damage& damage) {
    const PixelBox whole = framebuffer_box(data);
    const bool part = shows_parts() && damage != Damage(whole);
    const bool resized = whole != last_framebuffer_;
    const bool after_part = last_was_part_;
    last_framebuffer_ = whole;
    last_was_part_ = part;
    if (part) keep_commands_reaching(data, damage);
    draw(data);
#if !defined(_WIN32)
    if (part) {
        const auto copy = reinterpret_cast<CopySubBuffer>(copy_sub_buffer_);
        let_go_of_refused_copies();
        for (const PixelBox& b : damage.boxes())
            copy(static_cast<Display*>(display_), drawable_, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
        return;
    }
#endif
    glfwSwapBuffers(window_);
    // Mesa's software GL asks the window system for the drawable's size again
    // only after a swap, not after parts copied: the first frame at a new
    // size after such copies was drawn into a buffer of the old size, and
    // the window shows the old size's pixels until a frame is swapped whole
    // again. That frame is drawn again at once, now at the window's size.
    if (resized && after_part) {
        draw(data);
        glfwSwapBuffers(window_);
    }
}

}  // namespace wombly::host
