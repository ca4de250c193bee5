// The update offer in the App: the banner with "Update now" and "Later", the
// automatic install at start, and the real check thread against a loopback
// HTTPS server, whose stalls never hold up a frame.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app_fixture.hpp"
#include "imgui_internal.h"
#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/update_signer.hpp"
#include "support/deadline.hpp"
#include "update/update.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;

// A signed release, made when a test first asks.
const std::string& manifest() {
    // offer() parses this same text, so the installs and banners the tests record can be compared
    // with one identical release however often a test asks.
    static const std::string text =
        signed_manifest({.notes = "Faster emotes.", .download = fake_windows_program(MIN_UPDATE_BYTES)});
    return text;
}
const UpdateInfo& offer() {
    // std::get throws if deserialize returns anything but an UpdateInfo, so a manifest that does
    // not parse stops the test with an exception rather than a later mismatch.
    static const UpdateInfo info = std::get<UpdateInfo>(UpdateInfo::deserialize(manifest()));
    return info;
}

// Lets the check thread through one half-hour wait per `open`.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Passes granted by open() and not yet used; each pass() takes exactly one, so two opens let
    // the thread through two waits.
    int opens = 0;
    // Set only by close_for_good and never cleared, so once the gate is closed every later pass()
    // returns false at once.
    bool stop = false;

    // Blocks until an open is pending or the gate is closed. stop is checked first, so a closed
    // gate refuses even with opens left, and the check thread gets false as the result of its
    // sleep.
    bool pass() {
        std::unique_lock lock(mutex);
        // The predicate form re-checks after each wakeup, so a spurious wakeup never lets the
        // thread through.
        changed.wait(lock, [&] { return opens > 0 || stop; });
        if (stop) return false;
        --opens;
        return true;
    }
    void open() {
        std::lock_guard lock(mutex);
        ++opens;
        changed.notify_all();
    }
    void close_for_good() {
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    }
};

class UpdateInApp : public AppTest {
protected:
    static void SetUpTestSuite() {
        prepare_web_tests();
    }
    // The gate is closed and the stall released before the join: a checker blocked in gate.pass,
    // or waiting on a stalled server reply, would otherwise keep join from returning. The thread
    // is joined before the base TearDown runs.
    void TearDown() override {
        gate.close_for_good();
        release_stall();
        if (checker.joinable()) checker.join();
        AppTest::TearDown();
    }

    // The App with recorded installs and, when asked, the real check thread.
    App& start_app(bool auto_update, bool with_check) {
        Settings s = settings_with({});
        s.auto_update = auto_update;
        // A fresh record on each start. The installer keeps its own shared_ptr copy, so the vector
        // stays alive as long as that starter does.
        log_installs = std::make_shared<std::vector<UpdateInfo>>();
        auto installs = log_installs;
        starters = log.starters();
        // The installer only records the offer and reports success; nothing is downloaded.
        starters.update_installer = [installs](UpdateInstallArgs args) {
            installs->push_back(std::move(args.info));
            return StartResult::ok();
        };
        if (with_check) {
            // Captures this because the server, the gate and the checker thread are all fixture
            // members.
            starters.update_check = [this](UpdateCheckArgs args) {
                UpdateCheckEnv env = UpdateCheckEnv::real();
                env.site_url = server.base_url();
                // The test signer's public key and the build's own version, so the signed manifest
                // is accepted by the check.
                env.trust = ReleaseTrust{update_signer().public_key_hex(), "windows-x64", std::string(APP_VERSION)};
                env.running_exe_sha256 = [] { return std::string(); };
                // Each wait between checks becomes gate.pass(): the test decides when the next
                // check runs, and TearDown can end the wait.
                env.sleep = [this](std::chrono::milliseconds) { return gate.pass(); };
                // The thread gets copies of args and env and is kept in checker so TearDown can
                // join it.
                checker = std::thread([args, env] { check_for_updates(args.events, args.repainter, env); });
                return StartResult::ok();
            };
        }
        return start(std::move(s));
    }
    // start() with the starters above.
    App& start(Settings settings) {
        AppOptions options;
        options.starters = starters;
        options.config_dir = dir / "config";
        options.image_dir = dir / "images";
        options.debug_report_enabled = [] { return false; };
        options.play_sound = [] {};
        app = App::create(gui, std::move(settings), std::move(options));
        return *app;
    }

    // Frames until `done` holds.
    bool frames_until(const std::function<bool()>& done) {
        // Bounded by WAIT_DEADLINE, so a condition that never holds gives false instead of hanging
        // the test.
        const auto deadline = std::chrono::steady_clock::now() + WAIT_DEADLINE;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            frame();
            // The short sleep leaves the check thread time to work between frames.
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Where the banner's buttons are: the row starts 8 points in, items 6 apart.
    float banner_y() const { return 28.0f + 15.0f; }
    // The x where the first button starts: 8 points of row padding, the label's width, then one
    // ItemSpacing. It holds only while the label text matches the banner's.
    float after_label_x(const UpdateInfo& info) const {
        const std::string text = "Version " + info.version + " is available. " + info.notes;
        return 8.0f + ImGui::CalcTextSize(text.c_str()).x + ImGui::GetStyle().ItemSpacing.x;
    }
    float button_width(const char* label) const {
        // A button's width is its text plus FramePadding on both sides.
        return ImGui::CalcTextSize(label).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    }

    void release_stall() {
        std::lock_guard lock(stall_mutex);
        stalled = false;
        stall_changed.notify_all();
    }

    // Served over TLS with the test certificates; its base_url becomes the check's site_url.
    HttpServer server{{.tls = &test_certs().server}};
    ThreadStarters starters;
    std::shared_ptr<std::vector<UpdateInfo>> log_installs;
    Gate gate;
    std::thread checker;
    std::mutex stall_mutex;
    std::condition_variable stall_changed;
    // Guarded by stall_mutex; the stalled route's handler waits on stall_changed until this is
    // false.
    bool stalled = false;
};

TEST_F(UpdateInApp, UpdateNowStartsOneInstallAndLaterHidesTheBannerUntilTheNextOffer) {
    App& a = start_app(false, false);
    // true marks the offer as found at start, yet with auto_update off it must only show the
    // banner.
    post_event(UiEvent::UpdateAvailable{offer(), true});  // at start, but auto_update is off
    frame();
    ASSERT_TRUE(a.update.offer);
    EXPECT_TRUE(log_installs->empty());

    // 10 points past the button's left edge lands inside "Update now".
    const float update_now_x = after_label_x(offer()) + 10.0f;
    click(ImVec2(update_now_x, banner_y()));
    EXPECT_TRUE(a.update.updating);
    ASSERT_EQ(log_installs->size(), 1u);
    EXPECT_EQ(log_installs->front(), offer());
    EXPECT_TRUE(std::filesystem::exists(settings_file()));  // saved when the install began
    click(ImVec2(update_now_x, banner_y()));                // now the download's progress: not a button
    EXPECT_EQ(log_installs->size(), 1u);

    // The progress takes the button's place, and "Later" moves with its width.
    post_event(UiEvent::UpdateProgress{400'000});
    frame();
    // 400,000 bytes of the offer's size reads as 0.4 of 1.0 MB. The lines below give one decimal
    // of millions: 12,400,000 of 41,580,544 bytes is 12.4 of 41.6, and 33,554,433 bytes rounds to
    // 33.6.
    const std::string progress = update_progress_text(400'000, offer().size);
    EXPECT_EQ(progress, "Downloading 0.4 of 1.0 MB");
    EXPECT_EQ(update_progress_text(12'400'000, 41'580'544), "Downloading 12.4 of 41.6 MB");
    EXPECT_EQ(update_progress_text(0, 33'554'433), "Downloading 0.0 of 33.6 MB");
    // The centre of "Later": the label's end, the progress text, one ItemSpacing, then half of
    // Later's width.
    const float later_x = after_label_x(offer()) + ImGui::CalcTextSize(progress.c_str()).x +
                          ImGui::GetStyle().ItemSpacing.x + button_width("Later") * 0.5f;
    click(ImVec2(later_x, banner_y()));
    EXPECT_FALSE(a.update.offer);
    frame();
    EXPECT_FALSE(a.update.offer);

    post_event(UiEvent::UpdateAvailable{UpdateInfo{"0.2.1", "cd", "w.exe", ""}, false});
    frame();
    ASSERT_TRUE(a.update.offer);
    EXPECT_EQ(a.update.offer->version, "0.2.1");
    EXPECT_EQ(log_installs->size(), 1u);  // a later offer only shows the banner
}

// With 40 characters of notes the label would run past 300 points, so "Later" is clicked at its
// centre half a button width in from an 8-point right margin.
TEST_F(UpdateInApp, InANarrowWindowTheButtonsStayInView) {
    ImGui::GetIO().DisplaySize = ImVec2(300.0f, 600.0f);
    App& a = start_app(false, false);
    post_event(UiEvent::UpdateAvailable{UpdateInfo{"0.2.0", "ab", "w.exe", std::string(40, 'n') + " long notes"}, false});
    frame();
    ASSERT_TRUE(a.update.offer);
    click(ImVec2(300.0f - 8.0f - button_width("Later") * 0.5f, banner_y()));
    EXPECT_FALSE(a.update.offer);
}

TEST_F(UpdateInApp, TheBannerTakesItsRowAboveTheSplits) {
    App& a = start_app(false, false);
    frame();
    ImGuiWindow* central = ImGui::FindWindowByName("##central");
    ASSERT_NE(central, nullptr);
    // Without a banner the central window starts right under the 28-point tab row.
    EXPECT_EQ(central->Pos.y, 28.0f);
    post_event(UiEvent::UpdateAvailable{offer(), false});
    frame();
    frame();
    ASSERT_TRUE(a.update.offer);
    // 28 for the tab row plus the banner's 30-point row gives 58.
    EXPECT_EQ(central->Pos.y, 58.0f);
    ImGuiWindow* banner = ImGui::FindWindowByName("##update banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->Pos.y, 28.0f);
    EXPECT_EQ(banner->Size.y, 30.0f);
}

TEST_F(UpdateInApp, TheRealCheckInstallsTheFirstOfferAndOnlyShowsLaterOnes) {
    server.route("GET", "/version.json", [](const RecordedRequest&) { return HttpReply::json(manifest()); });
    // auto_update on and the real check thread running, so the first offer it finds is installed
    // without a click.
    App& a = start_app(true, true);
    ASSERT_TRUE(frames_until([&] { return !log_installs->empty(); }));
    EXPECT_EQ(log_installs->front(), offer());
    EXPECT_TRUE(a.update.updating);
    EXPECT_EQ(a.update.offer, offer());  // the automatic install's banner, for its progress
    a.update.offer.reset();              // "Later"

    // One open lets the check thread past one wait, so it checks the site a second time.
    gate.open();  // half an hour later
    ASSERT_TRUE(frames_until([&] { return a.update.offer.has_value(); }));
    EXPECT_EQ(*a.update.offer, offer());
    EXPECT_EQ(log_installs->size(), 1u);
    // The check thread asked the window to repaint when it posted its offer.
    EXPECT_GT(gui->repaints_now, 0);
}

TEST_F(UpdateInApp, AStalledSiteDoesNotHoldUpTheWindow) {
    {
        // Set before the route and the app exist, so the very first request's handler blocks.
        std::lock_guard lock(stall_mutex);
        stalled = true;
    }
    server.route("GET", "/version.json", [this](const RecordedRequest&) {
        std::unique_lock lock(stall_mutex);
        // The server's handler thread waits here until release_stall, holding the check thread on
        // an unanswered request.
        stall_changed.wait(lock, [&] { return !stalled; });
        return HttpReply::json(manifest());
    });
    App& a = start_app(false, true);
    // Wait until the site has received the request, so the check is really in flight while the
    // frames below run.
    ASSERT_TRUE(server.wait_for("/version.json", 1));
    // The check is waiting on the site; frames go on and react to input.
    post_event(UiEvent::Status{"still here"});
    // Each of these frames returns while the request is still blocked.
    for (int i = 0; i < 20; ++i) frame();
    ASSERT_TRUE(a.status);
    EXPECT_EQ(a.status->first, "still here");
    EXPECT_FALSE(a.update.offer);

    // Once the reply is let through, the check finishes and its offer shows as a banner.
    release_stall();
    ASSERT_TRUE(frames_until([&] { return a.update.offer.has_value(); }));
    EXPECT_EQ(*a.update.offer, offer());
}

}  // namespace
}  // namespace wombly::test
