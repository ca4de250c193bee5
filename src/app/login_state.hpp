// The Twitch login as the Settings window drives it: whether a login runs,
// why the last browser login could not start, and the pasted token.
#pragma once

#include <string>

namespace wombly {

struct LoginState {
    bool in_progress = false;
    // Why the last "Log in with Twitch" could not start; shown under it.
    std::string refusal;
    std::string token_input;

    // A login answered, either way: the controls are usable again.
    void answered();
};

}  // namespace wombly
