#include "present.hpp"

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
}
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
#endif
}

void Presenter::present(ImDrawData& data, const Damage& damage) const {
    const PixelBox whole = framebuffer_box(data);
    const bool part = shows_parts() && damage != Damage(whole);
    glViewport(0, 0, whole.x1, whole.y1);
    // A whole clear costs the software rasterizer less than a clear held to
    // a box, which it draws as a rectangle; the pixels outside the box are
    // not shown.
    clear_to_background();
    if (part) keep_commands_reaching(data, damage);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
#if !defined(_WIN32)
    if (part) {
        const auto copy = reinterpret_cast<CopySubBuffer>(copy_sub_buffer_);
        for (const PixelBox& b : damage.boxes())
            copy(static_cast<Display*>(display_), drawable_, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
        return;
    }
#endif
    glfwSwapBuffers(window_);
}

}  // namespace wombly::host
