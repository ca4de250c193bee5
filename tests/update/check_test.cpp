// The update check against a loopback HTTPS server: tidying up "old.exe",
// the manifest request, and which answers become offers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.hpp"
#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "support/counting_repainter.hpp"
#include "update/update.hpp"

namespace wombly {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpServer;

using test::CountingRepainter;

class UpdateCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::prepare_web_tests();
    }
    void SetUp() override {
        env = UpdateCheckEnv::real();
        env.site_url = server.base_url();
        env.current_exe = [this] { return std::variant<std::filesystem::path, std::string>(dir / "wombly.exe"); };
        env.unix_seconds = [] { return int64_t{1700000000}; };
        // Every wait is recorded and returns at once; the check ends after
        // `checks` manifest requests.
        env.sleep = [this](std::chrono::milliseconds wait) {
            std::lock_guard lock(mutex);
            waits.push_back(wait);
            return !(wait == UPDATE_CHECK_INTERVAL && --checks == 0);
        };
    }
    // Runs the check to its end and returns what it posted.
    std::vector<UiEvent::UpdateAvailable> run(int check_count) {
        checks = check_count;
        auto [tx, rx] = make_channel<UiEvent>();
        check_for_updates(tx, repainter, env);
        std::vector<UiEvent::UpdateAvailable> out;
        UiEvent event;
        while (rx.try_recv(event) == RecvStatus::Item) out.push_back(std::get<UiEvent::UpdateAvailable>(event.value));
        return out;
    }

    HttpServer server{{.tls = &test::test_certs().server}};
    test::ScratchDir scratch{"wombly-check-"};
    const std::filesystem::path dir = scratch.path;
    UpdateCheckEnv env;
    std::shared_ptr<CountingRepainter> repainter = std::make_shared<CountingRepainter>();
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    int checks = 0;
};

TEST_F(UpdateCheck, OffersANewerVersionAtStartAndEveryHalfHour) {
    const std::string newer = R"({"version": "0.2.0", "sha256": "ab", "file": "w.exe", "notes": "New."})";
    // One answer per check, in order.
    const std::vector<HttpReply> answers{
        HttpReply::json(newer),
        HttpReply::json(newer),
        HttpReply::json(newer, 500),
        HttpReply::json(newer + " trailing"),
        HttpReply::json(R"({"version": "0.1.1", "sha256": "ab", "file": "w.exe"})"),
        HttpReply::text("<html>", 200),
        HttpReply::json(newer + "\n"),
    };
    std::atomic<size_t> served{0};
    server.route("GET", "/version.json", [&](const test::RecordedRequest&) { return answers.at(served++); });

    const auto offers = run(static_cast<int>(answers.size()));

    ASSERT_EQ(offers.size(), 3u);
    EXPECT_EQ(offers[0].info, (UpdateInfo{"0.2.0", "ab", "w.exe", "New."}));
    EXPECT_TRUE(offers[0].startup);
    EXPECT_FALSE(offers[1].startup);
    EXPECT_FALSE(offers[2].startup);
    EXPECT_EQ(repainter->now.load(), 3);
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(answers.size(), UPDATE_CHECK_INTERVAL));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), answers.size());
    EXPECT_EQ(requests[0].query, "t=1700000000");
    EXPECT_EQ(requests[0].header("User-Agent"), std::optional<std::string>("WomblyJabberloom/0.1.1"));
}

TEST_F(UpdateCheck, AnUnreachableSiteIsSilent) {
    env.site_url = "https://127.0.0.1:1";
    EXPECT_TRUE(run(2).empty());
    EXPECT_EQ(repainter->now.load(), 0);
}

TEST_F(UpdateCheck, RemovesTheOldExecutableBeforeTheFirstCheck) {
    std::ofstream(dir / OLD_EXE_NAME) << "previous";
    server.route("GET", "/version.json", [&](const test::RecordedRequest&) {
        EXPECT_FALSE(std::filesystem::exists(dir / OLD_EXE_NAME));
        return HttpReply::text("nope", 404);
    });
    run(1);
    EXPECT_FALSE(std::filesystem::exists(dir / OLD_EXE_NAME));
    EXPECT_EQ(server.count("/version.json"), 1u);
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{UPDATE_CHECK_INTERVAL});  // no retry wait
}

TEST_F(UpdateCheck, AnOldExecutableThatStaysLockedIsGivenUpAfterTwentyTries) {
    std::ofstream(dir / OLD_EXE_NAME) << "previous";
    int tries = 0;
    env.remove = [&](const std::filesystem::path&, std::error_code& error) {
        ++tries;
        error = std::make_error_code(std::errc::permission_denied);
        return false;
    };
    run(1);
    EXPECT_EQ(tries, 20);
    std::vector<std::chrono::milliseconds> want(20, 250ms);
    want.push_back(UPDATE_CHECK_INTERVAL);
    EXPECT_EQ(waits, want);
    EXPECT_EQ(server.count("/version.json"), 1u);  // the check goes on
}

}  // namespace
}  // namespace wombly
