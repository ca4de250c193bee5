/*
 * Ends a login attempt by clearing the running flag and the last refusal.
 */
#include "app/login_state.hpp"

namespace wombly {

void LoginState::answered() {
    in_progress = false;
    refusal.clear();
}

}  // namespace wombly
