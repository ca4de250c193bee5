// The Twitch account the program logs in with: a record of its own, so
// what carries a login result needs no more than this.
#pragma once

#include <string>

namespace wombly {

struct Account {
    std::string login;
    std::string user_id;
    std::string token;  // plain in memory; protected in the file
    std::string client_id;
    friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace wombly
