// An HTTP agent for tests with the tests' deadline as its time-outs.
#pragma once

#include "net/http.hpp"
#include "support/deadline.hpp"

namespace wombly::test {

// For requests that are expected to be refused at once, or that move a lot
// of data: the shared agent's time-outs, or short ones, could stand in for a
// refusal on a busy machine, or cut a long transfer short there.
inline const HttpAgent& patient_http_agent() {
    static HttpAgent agent([] {
        HttpAgentConfig config;
        config.total_timeout = WAIT_DEADLINE;
        config.connect_timeout = WAIT_DEADLINE;
        return config;
    }());
    return agent;
}

}  // namespace wombly::test
