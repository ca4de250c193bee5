// Rows a split lets go of in bulk are freed on a thread of their own. A burst
// trims thousands of lines a frame, and freeing each line's text, spans and
// laid-out items on the main thread, against the chat worker allocating the
// next lines, took a third of the frame. The rows hold plain data (shared
// read-only lines, laid-out text) whose last owner may free it on any thread.
#pragma once

#include <vector>

#include "layout/layout.hpp"

namespace wombly {

// Hands `rows` to the disposal thread and returns at once.
void free_rows_elsewhere(std::vector<MessageRow> rows);

}  // namespace wombly
