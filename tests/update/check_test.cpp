// The update check against a loopback HTTPS server: the manifest request,
// and which answers become offers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/worker.hpp"
#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/update_signer.hpp"
#include "support/counting_repainter.hpp"
#include "support/deadline.hpp"
#include "support/test_files.hpp"
#include "update/update.hpp"

namespace wombly {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpServer;

using test::CountingRepainter;

// The release's bytes: a fake program of exactly the smallest size an update may have.
const std::string DOWNLOAD = test::fake_windows_program(MIN_UPDATE_BYTES);
// Same size as DOWNLOAD but made with a different second argument, so its hash differs; the check
// compares a release's hash with this one to spot a manifest that offers the bytes already
// running.
const std::string RUNNING = test::fake_windows_program(MIN_UPDATE_BYTES, 7);  // the executable that runs

class UpdateCheck : public ::testing::Test {
protected:
    // Runs once before the suite's first test.
    static void SetUpTestSuite() {
        test::prepare_web_tests();
    }
    void SetUp() override {
        // Starts from the real environment and replaces only the pieces the tests need fixed:
        // site, trust, clock, running hash and sleep.
        env = UpdateCheckEnv::real();
        env.site_url = server.base_url();
        env.trust = ReleaseTrust{test::update_signer().public_key_hex(), "windows-x64", std::string(APP_VERSION)};
        // A fixed clock, so the manifest request's query is known: the first request below carries
        // "t=1700000000".
        env.unix_seconds = [] { return int64_t{1700000000}; };
        env.running_exe_sha256 = [] { return test::sha256_of(RUNNING); };
        // Every wait is recorded and returns at once; the check ends after
        // `checks` manifest requests.
        env.sleep = [this](std::chrono::milliseconds wait) {
            std::lock_guard lock(mutex);
            waits.push_back(wait);
            // Returns false, which ends the check, only on the interval wait that uses up the last
            // of `checks`; the decrement is skipped for any other wait by the short-circuit. For
            // run(2), the first interval wait leaves 1 and goes on, the second leaves 0 and stops.
            return !(wait == UPDATE_CHECK_INTERVAL && --checks == 0);
        };
    }
    // Runs the check to its end and returns what it posted.
    std::vector<UiEvent::UpdateAvailable> run(int check_count) {
        // Set before the check starts, because the sleep hook above reads and lowers it.
        checks = check_count;
        auto [tx, rx] = make_channel<UiEvent>();
        // Runs on this thread and returns only once the sleep hook says stop, so every event is
        // already in the channel.
        check_for_updates(tx, repainter, env);
        std::vector<UiEvent::UpdateAvailable> out;
        UiEvent event;
        while (rx.try_recv(event) == RecvStatus::Item) out.push_back(std::get<UiEvent::UpdateAvailable>(event.value));
        return out;
    }

    HttpServer server{{.tls = &test::test_certs().server}};
    UpdateCheckEnv env;
    std::shared_ptr<CountingRepainter> repainter = std::make_shared<CountingRepainter>();
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    int checks = 0;
};

// Builds a release with notes and DOWNLOAD, lets the caller alter one field, then signs it with
// the test key, so each answer differs from a good one in a single way.
std::string manifest_with(void (*change)(test::Release&)) {
    test::Release release{.notes = "New.", .download = DOWNLOAD};
    change(release);
    return test::signed_manifest(release);
}

TEST_F(UpdateCheck, OffersAVerifiedNewerReleaseAtStartAndEveryHalfHour) {
    const std::string newer = manifest_with([](test::Release&) {});
    // The same manifest with its "signature" field removed, for the unsigned answer.
    nlohmann::json unsigned_newer = nlohmann::json::parse(newer);
    unsigned_newer.erase("signature");
    // One answer per check, in order.
    const std::vector<HttpReply> answers{
        HttpReply::json(newer),
        HttpReply::json(newer),
        HttpReply::json(newer, 500),
        HttpReply::json(newer + " trailing"),
        HttpReply::json(manifest_with([](test::Release& r) { r.version = std::string(APP_VERSION); })),
        HttpReply::json(manifest_with([](test::Release& r) { r.platform = "linux-x64"; })),
        HttpReply::json(test::signed_manifest({.download = DOWNLOAD}, test::other_update_signer())),
        HttpReply::json(unsigned_newer.dump()),
        HttpReply::json(manifest_with([](test::Release& r) { r.download = RUNNING; })),
        HttpReply::json(R"({"version": "0.2.0", "sha256": "ab", "file": "w.exe", "notes": "New."})"),
        HttpReply::text("<html>", 200),
        HttpReply::json(newer + "\n"),
    };
    // Atomic because the handler runs on the server's thread; at() throws if the check asks more
    // often than there are answers.
    std::atomic<size_t> served{0};
    server.route("GET", "/version.json", [&](const test::RecordedRequest&) { return answers.at(served++); });

    const auto offers = run(static_cast<int>(answers.size()));

    // Of the twelve answers only the first two and the last (trailing newline) pass; the rest fail
    // on status 500, trailing text, the running version, another platform, another key, no
    // signature, the running bytes, a record without signature, platform or size, and HTML.
    ASSERT_EQ(offers.size(), 3u);
    // The signature covers platform, version, size and hash, in that order.
    const UpdateInfo want{"0.2.0", test::sha256_of(DOWNLOAD), "wombly-0.2.0.exe", "New.",
                          test::update_signer().sign_release("windows-x64", "0.2.0", DOWNLOAD.size(),
                                                             test::sha256_of(DOWNLOAD)),
                          "windows-x64", DOWNLOAD.size()};
    EXPECT_EQ(offers[0].info, want);
    // Only the check made at start is flagged as such.
    EXPECT_TRUE(offers[0].startup);
    EXPECT_FALSE(offers[1].startup);
    EXPECT_FALSE(offers[2].startup);
    // One repaint per offer.
    EXPECT_EQ(repainter->now.load(), 3);
    // Every check, failed or not, is followed by exactly one full interval wait and no other wait.
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(answers.size(), UPDATE_CHECK_INTERVAL));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), answers.size());
    EXPECT_EQ(requests[0].query, "t=1700000000");
    EXPECT_EQ(requests[0].header("User-Agent"), std::optional<std::string>(HTTP_USER_AGENT));
}

// A build with no update platform of its own (Linux) is offered nothing.
TEST_F(UpdateCheck, ABuildWithoutAnUpdatePlatformSeesNoOffer) {
    const std::string newer = manifest_with([](test::Release&) {});
    server.route("GET", "/version.json", [&](const test::RecordedRequest&) { return HttpReply::json(newer); });
    // An empty platform stands for a build that has no update platform.
    env.trust.platform = "";
    EXPECT_TRUE(run(2).empty());
    // The manifest is still fetched at each check; only the offer is withheld.
    EXPECT_EQ(server.count("/version.json"), 2u);
    EXPECT_EQ(repainter->now.load(), 0);
}

TEST_F(UpdateCheck, AnUnreachableSiteIsSilent) {
    // Nothing listens on port 1, so each connection fails; the check still waits its interval,
    // which is what lets run(2) end.
    env.site_url = "https://127.0.0.1:1";
    EXPECT_TRUE(run(2).empty());
    EXPECT_EQ(repainter->now.load(), 0);
}

// The real waits, of half an hour between checks and a quarter second
// between tries at removing "old.exe", end at once when the worker they run
// on is asked to stop.
TEST_F(UpdateCheck, TheRealWaitsEndWhenTheirWorkerIsAskedToStop) {
    env.sleep = UpdateCheckEnv::real().sleep;
    const auto old_exe_sleep = OldExeCleanupEnv::real().sleep;
    std::atomic<bool> check_ended{false};
    std::atomic<bool> old_exe_wait_ended{false};
    auto threads = std::make_unique<WorkerThreads>();
    auto [tx, rx] = make_channel<UiEvent>();
    // tx is copied into the worker so the channel stays open while the check runs.
    ASSERT_TRUE(threads->start([&, tx = tx](std::stop_token) {
        check_for_updates(tx, repainter, env);
        check_ended = true;
    }));
    ASSERT_TRUE(threads->start([&](std::stop_token) {
        // The cleanup's sleep returns false when cut short by the stop.
        EXPECT_FALSE(old_exe_sleep(std::chrono::hours(1)));
        old_exe_wait_ended = true;
    }));
    // Waits for the first request, so the check has started before the stop is asked.
    ASSERT_TRUE(test::eventually([&] { return !server.requests().empty(); })) << "the first check (not found here)";
    // Joins on another thread so that wait_for can bound how long the stop takes; wait() then
    // makes sure the join is over before the test's locals go away.
    auto joined = std::async(std::launch::async, [&] { threads->stop_and_join(); });
    EXPECT_EQ(joined.wait_for(test::WAIT_DEADLINE), std::future_status::ready);
    joined.wait();
    EXPECT_TRUE(check_ended);
    EXPECT_TRUE(old_exe_wait_ended);
}

}  // namespace
}  // namespace wombly
