// Small helpers shared by the chat connection and worker tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "peers/test_certs.hpp"

namespace wombly::test {

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Trust the test CA before the first TLS client is built, and make sure no
// proxy of the machine's environment sits between the tests and their peers.
inline void prepare_chat_tests() {
    static const bool done = [] {
        trust_test_ca();
        unsetenv("HTTPS_PROXY");
        unsetenv("https_proxy");
        return true;
    }();
    (void)done;
}

}  // namespace wombly::test
