# Dear ImGui from Debian's source package (scripts/setup.sh unpacks it), built
# with 32-bit ImWchar so characters above U+FFFF survive text fields.
set(IMGUI_DIR ${CMAKE_SOURCE_DIR}/third_party/imgui)
if(NOT EXISTS ${IMGUI_DIR}/imgui.cpp)
  message(FATAL_ERROR "Dear ImGui source missing: run scripts/setup.sh")
endif()
find_package(Freetype REQUIRED)
find_package(OpenGL REQUIRED)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)

add_library(imgui STATIC
  ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp ${IMGUI_DIR}/imgui_demo.cpp
  ${IMGUI_DIR}/misc/freetype/imgui_freetype.cpp)
target_include_directories(imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/misc/freetype)
target_compile_definitions(imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_FREETYPE IMGUI_DISABLE_OBSOLETE_FUNCTIONS)
target_link_libraries(imgui PUBLIC Freetype::Freetype)
target_compile_options(imgui PRIVATE -w)  # third-party code: its warnings are not ours

# The OpenGL back-end's bundled loader (imgui_impl_opengl3_loader.h) declares
# its table of function pointers one entry short in 1.86: 54 names, 54 struct
# members, but `ptr[53]`, the array the names are loaded through. The last
# store is then out of the array's bounds (undefined behaviour the sanitizer
# build stops on). The back-end is compiled from a copy beside a loader whose
# table is sized by its own list of names; the unpacked source stays as it is.
set(IMGUI_LOADER ${IMGUI_DIR}/backends/imgui_impl_opengl3_loader.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${IMGUI_LOADER} ${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
file(READ ${IMGUI_LOADER} loader_text)
string(REGEX MATCH "static const char \\*proc_names\\[\\] = {[^}]*}" loader_names "${loader_text}")
string(REGEX MATCHALL "\"gl[A-Za-z0-9]+\"" loader_names "${loader_names}")
list(LENGTH loader_names loader_name_count)
if(loader_name_count EQUAL 0 OR NOT loader_text MATCHES "GL3WglProc ptr\\[[0-9]+\\];")
  message(FATAL_ERROR "${IMGUI_LOADER}: no proc_names list or ptr table found")
endif()
string(REGEX REPLACE "GL3WglProc ptr\\[[0-9]+\\];" "GL3WglProc ptr[${loader_name_count}];"
  loader_text "${loader_text}")
set(IMGUI_BACKEND_COPY ${CMAKE_BINARY_DIR}/imgui_backend)
file(WRITE ${IMGUI_BACKEND_COPY}/loader.h.new "${loader_text}")
configure_file(${IMGUI_BACKEND_COPY}/loader.h.new ${IMGUI_BACKEND_COPY}/imgui_impl_opengl3_loader.h COPYONLY)
configure_file(${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp ${IMGUI_BACKEND_COPY}/imgui_impl_opengl3.cpp COPYONLY)

# Window and renderer back-ends, kept apart so headless tests need no GL.
add_library(imgui_host STATIC
  ${IMGUI_DIR}/backends/imgui_impl_glfw.cpp ${IMGUI_BACKEND_COPY}/imgui_impl_opengl3.cpp)
target_include_directories(imgui_host SYSTEM PUBLIC ${IMGUI_DIR}/backends)
target_link_libraries(imgui_host PUBLIC imgui PkgConfig::GLFW OpenGL::GL ${CMAKE_DL_LIBS})
if(NOT WIN32)
  # The presenter copies parts of frames to the X window itself.
  find_package(X11 REQUIRED)
  target_link_libraries(imgui_host PUBLIC X11::X11)
endif()
