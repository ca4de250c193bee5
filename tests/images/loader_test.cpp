/*
 * Exercises the image loading side: cache file names and folders, whole-file cache writes, pruning
 * of old files, and full loads through `ImageCache` and its loader threads against a loopback HTTP
 * server. `ImageRun` links the cache to four loader threads by a channel of URLs. The test thread
 * plays the main thread, alternating `upload_pending` and `get` until no URL is pending.
 * `SteppedClock` lets a test move the cache's clock by whole seconds to reach retry times. Every
 * run drops its cache before joining its loaders, which end once the cache is gone.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "images/loader.hpp"
#include "peers/http_server.hpp"
#include "support/counting_repainter.hpp"
#include "support/deadline.hpp"
#include "support/images_fixtures.hpp"
#include "support/test_files.hpp"

namespace wombly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = ImageEntry::State;


using test::CountingRepainter;

// Gives out increasing texture ids and refuses any frame whose buffer is not width*height*4 bytes.
// `release` does nothing.
struct NumberingUploader : TextureUploader {
    TextureId next = 1;
    std::optional<TextureId> upload(std::string_view, const DecodedFrame& frame) override {
        if (frame.rgba.size() != static_cast<size_t>(frame.width) * frame.height * 4) return std::nullopt;
        return next++;
    }
    void release(TextureId) override {}
};

// Counts regular files only, so subdirectories are not included.
size_t file_count(const fs::path& dir) {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir)) n += entry.is_regular_file() ? 1 : 0;
    return n;
}

// Checks names against fixed values. The same URL must always give the same name, and every name
// is 16 characters.
TEST(ImageCacheFiles, NamesAreFnv1aOfTheUrlIn16HexDigits) {
    struct Case {
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        {"", "cbf29ce484222325"},
        {"a", "af63dc4c8601ec8c"},
        {"foobar", "85944171f73967e8"},
    };
    for (const Case& c : cases) EXPECT_EQ(image_cache_file_name(c.url), c.name) << c.url;
    const std::string url = "https://cdn.example/emote/25/2.0";
    EXPECT_EQ(image_cache_file_name(url), image_cache_file_name(std::string(url)));
    EXPECT_EQ(image_cache_file_name(url).size(), 16u);
}

// A non-empty LocalAppData wins. An empty one counts as unset and falls back to home/.cache, and
// with neither set the path is relative.
TEST(ImageCacheFiles, FolderFollowsLocalAppDataThenHome) {
    struct Case {
        std::optional<std::string> local_app_data, home;
        fs::path want;
    };
    const Case cases[] = {
        {"/l", "/h", fs::path("/l") / "WomblyJabberloom" / "images"},
        {std::nullopt, "/h", fs::path("/h") / ".cache" / "WomblyJabberloom" / "images"},
        {"", "/h", fs::path("/h") / ".cache" / "WomblyJabberloom" / "images"},
        {std::nullopt, std::nullopt, fs::path("WomblyJabberloom") / "images"},
    };
    for (const Case& c : cases) EXPECT_EQ(image_cache_dir_for(c.local_app_data, c.home), c.want);
}

// After two writes to one path the second contents are read back and exactly one file exists, so
// the temporary used by the write did not remain.
TEST(ImageCacheFiles, WriteReplacesThroughARenameAndLeavesNoTemporaryFile) {
    test::ScratchDir dir{"wombly-images-"};
    const fs::path file = dir.path / "0123456789abcdef";
    const std::vector<uint8_t> first = {1, 2, 3}, second = {9, 8};
    ASSERT_TRUE(write_image_cache_file(file, first));
    ASSERT_TRUE(write_image_cache_file(file, second));
    EXPECT_EQ(read_image_cache_file(file), second);
    EXPECT_EQ(file_count(dir.path), 1u);
    // Writing into a directory that does not exist fails.
    EXPECT_FALSE(write_image_cache_file(dir.path / "missing" / "x", first));

    std::ofstream(dir.path / "empty").close();
    EXPECT_FALSE(read_image_cache_file(dir.path / "empty")) << "an empty file counts as missing";
    EXPECT_FALSE(read_image_cache_file(dir.path / "absent"));
}

// Sets the access and modification times with nanosecond precision by splitting the time since the
// epoch into seconds and a nanosecond remainder. A failing ASSERT returns only from this helper.
void set_times(const fs::path& file, std::chrono::system_clock::time_point accessed,
               std::chrono::system_clock::time_point modified) {
    auto to_spec = [](std::chrono::system_clock::time_point t) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        timespec spec;
        spec.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        spec.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        return spec;
    };
    const timespec times[2] = {to_spec(accessed), to_spec(modified)};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Cache files are judged by access time: older than 2,592,000 s (30 × 86,400) is deleted, exactly
// 30 days is kept, and an old file read 10 s ago stays. `.part` temporaries are judged by
// modification time: 90,000 s is deleted and 3,600 s is kept. Two deletions are counted, the old
// directory is left alone, and a missing folder gives 0.
TEST(ImageCachePruner, DeletesFilesUnreadForMoreThan30DaysAndStaleTemporaries) {
    test::ScratchDir dir{"wombly-images-"};
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    struct Case {
        const char* name;
        std::chrono::seconds accessed_ago;
        std::chrono::seconds modified_ago;
        bool deleted;
    };
    const Case cases[] = {
        {"aaaaaaaaaaaaaaaa", 2'592'000s, 2'592'000s, false},      // exactly 30 days
        {"bbbbbbbbbbbbbbbb", 2'592'001s, 2'592'001s, true},       // 30 days and a second
        {"cccccccccccccccc", -3600s, 0s, false},                  // accessed in the future
        {"dddddddddddddddd", 10s, 9'000'000s, false},             // old but read lately
        {"dddddddddddddddd.1-0.part", 0s, 90'000s, true},         // cut-short write of yesterday
        {"eeeeeeeeeeeeeeee.1-1.part", 0s, 3'600s, false},         // a write that may still be going on
    };
    for (const Case& c : cases) {
        std::ofstream(dir.path / c.name) << "x";
        set_times(dir.path / c.name, now - c.accessed_ago, now - c.modified_ago);
    }
    fs::create_directory(dir.path / "sub");
    set_times(dir.path / "sub", now - 9'000'000s, now - 9'000'000s);

    EXPECT_EQ(prune_image_cache(dir.path, now), 2u);
    for (const Case& c : cases) EXPECT_EQ(!fs::exists(dir.path / c.name), c.deleted) << c.name;
    EXPECT_TRUE(fs::exists(dir.path / "sub"));
    EXPECT_EQ(prune_image_cache(dir.path / "absent", now), 0u);
}

// A loopback image host with every fixture the loaders meet.
struct ImageHost {
    test::HttpServer server;
    ImageHost() {
        // Each route captures its body and content type by value, so the handler does not depend
        // on locals of this constructor.
        auto serve = [this](std::string path, test::FixtureBytes bytes, std::string type) {
            server.route("GET", path, [body = test::as_text(bytes), type](const test::RecordedRequest&) {
                return test::HttpReply::bytes(body, type);
            });
        };
        serve("/still.png", test::encode_png(test::gradient_image(28, 20)), "image/png");
        serve("/anim.gif", test::solid_gif(8, 8, 3, 2), "image/gif");
        serve("/300.gif", test::solid_gif(2, 2, 300, 3), "image/gif");
        std::vector<test::FixtureImage> frames;
        for (uint8_t i = 0; i < 4; ++i) frames.push_back(test::gradient_image(6, 6, i));
        serve("/anim.webp", test::encode_webp_animation(frames, {30, 30, 30, 30}), "image/webp");
        serve("/still.bmp", test::encode_bmp(test::solid_image(3, 3, {1, 2, 3})), "image/bmp");
        // Only a PNG header claiming 30000x30000 is served, so the load must fail on size alone.
        serve("/bomb.png", test::png_header_only(30000, 30000), "image/png");
        test::GifFrameSpec outside;
        outside.left = 6;
        outside.top = 6;
        outside.width = 5;
        outside.height = 5;
        outside.indices.assign(25, 1);
        serve("/outside.gif", test::encode_gif(8, 8, {{0, 0, 0}, {255, 255, 255}}, {outside}), "image/gif");
        serve("/empty", {}, "image/png");
        server.route("GET", "/500", [](const test::RecordedRequest&) { return test::HttpReply::text("no", 500); });
        server.route("GET", "/huge", [](const test::RecordedRequest&) {
            // The body is 32 MiB plus one byte, and the test below expects it to fail.
            return test::HttpReply::bytes(std::string((32u << 20) + 1, 'x'), "image/png");
        });
        server.route("GET", "/slow.png", [](const test::RecordedRequest&) {
            test::HttpReply reply = test::HttpReply::bytes(test::as_text(test::encode_png(test::solid_image(1, 1, {}))),
                                                           "image/png");
            // The delay keeps a request in flight long enough for the cache to be dropped under
            // it.
            reply.delay_before = 300ms;
            return reply;
        });
    }
};

// One run of the program's image side: a cache, four loaders, a main thread
// that uploads at each "frame".
struct ImageRun {
    std::shared_ptr<ImageCache> cache;
    std::shared_ptr<CountingRepainter> repainter = std::make_shared<CountingRepainter>();
    NumberingUploader uploader;
    std::vector<std::thread> loaders;

    // The cache gets the sender and the four loaders share the receiver. Each thread receives its
    // own copy of `worker` and a name from images-0 to images-3.
    explicit ImageRun(const fs::path& cache_dir, ImageDownloader download = {}, ImageCache::Clock clock = {}) {
        auto [sender, receiver] = make_channel<SharedText>();
        cache = ImageCache::create(std::move(sender), std::move(clock));
        ImageWorker worker;
        worker.cache_dir = cache_dir;
        worker.requests = std::make_shared<SharedImageRequests>(std::move(receiver));
        worker.repainter = repainter;
        worker.cache = cache;
        worker.download = std::move(download);
        for (int i = 0; i < 4; ++i) loaders.emplace_back(image_worker_thread, worker, "images-" + std::to_string(i));
    }
    ~ImageRun() { finish(); }
    void finish() {
        // The cache is dropped before joining, since the loaders end only once it is gone.
        cache.reset();
        for (auto& t : loaders) {
            if (t.joinable()) t.join();
        }
    }
    // Frames until every URL has left Pending (a sanitizer build on a busy
    // machine may take many seconds).
    std::vector<ImageLookup> load(const std::vector<SharedText>& urls) {
        // Each pass uploads with a 4000 µs budget and then looks up every URL. It stops at the
        // first pass where none is pending. At the deadline the last lookups are returned even if
        // some are still pending.
        const auto deadline = std::chrono::steady_clock::now() + test::WAIT_DEADLINE;
        std::vector<ImageLookup> found;
        while (std::chrono::steady_clock::now() < deadline) {
            cache->upload_pending(uploader, 4000us);
            found.clear();
            bool waiting = false;
            for (const auto& url : urls) {
                found.push_back(cache->get(url));
                waiting = waiting || found.back().pending();
            }
            if (!waiting) break;
            std::this_thread::sleep_for(2ms);
        }
        return found;
    }
};

struct LoaderFixture : ::testing::Test {
    ImageHost host;
    test::ScratchDir dir{"wombly-images-"};
    // Turns a server path into the shared text of its full loopback URL.
    SharedText url(const char* path) { return make_shared_text(host.server.url(path)); }
};

// The cache's clock, moved by the test alone: the waits before an image is
// asked again take minutes.
struct SteppedClock {
    // The counter is shared by the test and every copy of the clock. The clock returns its start
    // plus that many seconds, so time moves only when the test adds to it.
    std::shared_ptr<std::atomic<int64_t>> seconds = std::make_shared<std::atomic<int64_t>>(0);
    ImageCache::Clock fn() const {
        return [s = seconds, start = MonoClock::now()] { return start + std::chrono::seconds(s->load()); };
    }
};

// A host that fails for a while, then serves the image.
struct FlakyImage {
    // The mood is read on the server's thread at each request: 503, a connection closed with no
    // answer, 429 with Retry-After 45, or a 4x3 PNG. The route captures `this`, so the object must
    // outlive the server's use of it.
    enum class Mood { Unavailable, Resetting, Busy, Up };
    std::atomic<Mood> mood{Mood::Unavailable};
    FlakyImage(test::HttpServer& server, const std::string& path) {
        server.route("GET", path, [this, body = test::as_text(test::encode_png(test::solid_image(4, 3, {})))](
                                      const test::RecordedRequest&) {
            test::HttpReply reply;
            switch (mood.load()) {
                case Mood::Unavailable:
                    return test::HttpReply::text("down for maintenance", 503);
                case Mood::Resetting:
                    reply.reset_without_answer = true;
                    return reply;
                case Mood::Busy:
                    reply = test::HttpReply::text("slow down", 429);
                    reply.headers.emplace_back("Retry-After", "45");
                    return reply;
                case Mood::Up:
                    break;
            }
            return test::HttpReply::bytes(body, "image/png");
        });
    }
};

// Frames of one second each, asking for `url` and `beside`, until the failed
// URL goes back to the loaders and their answer is in: the seconds that took,
// or none.
std::optional<int64_t> seconds_until_loaded_again(ImageRun& run, const SteppedClock& clock, const SharedText& url,
                                                  const SharedText& beside) {
    // First loop: each simulated second uploads, asks for both URLs and checks whether the failed
    // URL was sent back to the loaders. It stops after 3600 seconds. The break comes before the
    // increment, so `waited` counts exactly the seconds stepped.
    const int64_t started = clock.seconds->load();
    NumberingUploader uploader;
    for (int second = 0; second <= 3600; ++second) {
        run.cache->upload_pending(uploader, 4000us);
        run.cache->get(beside);
        run.cache->get(url);
        if (ImageHandle entry = run.cache->find(url); entry && entry->asked_again) break;
        if (second == 3600) return std::nullopt;
        ++*clock.seconds;
    }
    const int64_t waited = clock.seconds->load() - started;
    // Second part: waits in real time until the loaders' answer has arrived and `asked_again` is
    // cleared again.
    const bool answered = test::eventually([&] {
        run.cache->upload_pending(uploader, 4000us);
        ImageHandle entry = run.cache->find(url);
        return entry && !entry->asked_again;
    }, test::WAIT_DEADLINE, 2ms);
    if (!answered) return std::nullopt;
    return waited;
}

// After the first 503, the retry comes 30 s later and meets a reset, and the next comes 60 s later
// and meets a 429. The last retry comes 45 s later, following Retry-After rather than the growing
// wait, and succeeds. The 404 is never asked again.
TEST_F(LoaderFixture, AHostDownForAWhileIsAskedAgainUntilTheImageComesAndA404OnlyOnce) {
    FlakyImage flaky(host.server, "/flaky.png");
    SteppedClock clock;
    ImageRun run(dir.path, {}, clock.fn());
    auto image = url("/flaky.png");
    auto missing = url("/missing.png");
    auto found = run.load({image, missing});
    EXPECT_TRUE(found[0].failed());
    EXPECT_TRUE(found[1].failed());

    // 503 first, then reset connections, then a Retry-After; then it is up.
    flaky.mood = FlakyImage::Mood::Resetting;
    EXPECT_EQ(seconds_until_loaded_again(run, clock, image, missing), 30);
    EXPECT_TRUE(run.cache->get(image).failed());
    flaky.mood = FlakyImage::Mood::Busy;
    EXPECT_EQ(seconds_until_loaded_again(run, clock, image, missing), 60);
    EXPECT_TRUE(run.cache->get(image).failed());
    flaky.mood = FlakyImage::Mood::Up;
    EXPECT_EQ(seconds_until_loaded_again(run, clock, image, missing), 45);
    const ImageLookup loaded = run.cache->get(image);
    ASSERT_TRUE(loaded.ready());
    EXPECT_EQ(loaded.image->size.width, 4.0f);
    // (A reset on a kept-alive connection may be tried once more at once by the transfer library.)
    EXPECT_GE(host.server.count("/flaky.png"), 4u);

    // The 404 beside it, looked at every second of those minutes, was asked once.
    EXPECT_TRUE(run.cache->get(missing).failed());
    EXPECT_EQ(host.server.count("/missing.png"), 1u);
}

// Eleven fixtures: the first run loads each with one request despite repeated asks, and only the
// six decodable ones stay on disk. A second run against a cleared server must serve those six from
// the disk alone.
TEST_F(LoaderFixture, LoadsEveryFixtureOnceAndTheNextRunFromDiskAlone) {
    struct Case {
        const char* path;
        State state;
        size_t frames;
    };
    const Case cases[] = {
        {"/still.png", State::Ready, 1},  {"/anim.gif", State::Ready, 3},     {"/300.gif", State::Ready, 250},
        {"/anim.webp", State::Ready, 4},  {"/still.bmp", State::Ready, 1},    {"/outside.gif", State::Ready, 1},
        {"/bomb.png", State::Failed, 0},  {"/missing.png", State::Failed, 0}, {"/500", State::Failed, 0},
        {"/empty", State::Failed, 0},     {"/huge", State::Failed, 0},
    };
    std::vector<SharedText> urls;
    for (const Case& c : cases) urls.push_back(url(c.path));

    {
        ImageRun run(dir.path);
        // Many rows asking in the same frames: each URL is still fetched once.
        for (int i = 0; i < 5; ++i)
            for (const auto& u : urls) run.cache->get(make_shared_text(*u));
        auto found = run.load(urls);
        ASSERT_EQ(found.size(), urls.size());
        for (size_t i = 0; i < urls.size(); ++i) {
            SCOPED_TRACE(cases[i].path);
            EXPECT_EQ(found[i].state, cases[i].state);
            if (found[i].ready()) {
                EXPECT_EQ(found[i].image->frames.size(), cases[i].frames);
            }
            EXPECT_EQ(host.server.count(cases[i].path), 1u);
        }
        EXPECT_GE(run.repainter->now.load(), 1);
        auto still = run.cache->get(urls[0]);
        ASSERT_TRUE(still.ready());
        EXPECT_EQ(still.image->size.width, 28.0f);
        EXPECT_EQ(still.image->size.height, 20.0f);
        // `frame_ends_ms` holds cumulative end times. A still image has the single end time 0, and
        // the 250 kept GIF frames at 30 ms each end at 7500.
        EXPECT_EQ(still.image->frame_ends_ms, std::vector<uint64_t>{0});
        auto looped = run.cache->get(urls[2]);
        ASSERT_TRUE(looped.ready());
        EXPECT_EQ(looped.image->frame_ends_ms.back(), 250u * 30u);
    }
    // Only the decodable downloads stay on disk.
    for (const Case& c : cases) {
        const bool kept = c.state == State::Ready;
        EXPECT_EQ(fs::exists(dir.path / image_cache_file_name(host.server.url(c.path))), kept) << c.path;
    }
    EXPECT_EQ(file_count(dir.path), 6u) << "no temporary file left behind";

    // Forgets the recorded requests so that the check below sees only the second run.
    host.server.clear();
    {
        ImageRun second(dir.path);
        std::vector<SharedText> ready_urls;
        for (size_t i = 0; i < urls.size(); ++i)
            if (cases[i].state == State::Ready) ready_urls.push_back(urls[i]);
        for (const auto& found : second.load(ready_urls)) EXPECT_TRUE(found.ready());
        EXPECT_TRUE(host.server.requests().empty()) << "everything came from the disk cache";
    }
}

// An empty cache file counts as missing. The image is downloaded once and the file is written
// again with the bytes.
TEST_F(LoaderFixture, EmptyCacheFileIsDownloadedAndRewritten) {
    auto u = url("/still.png");
    const fs::path file = dir.path / image_cache_file_name(*u);
    std::ofstream(file).close();
    ImageRun run(dir.path);
    EXPECT_TRUE(run.load({u})[0].ready());
    EXPECT_EQ(host.server.count("/still.png"), 1u);
    EXPECT_GT(fs::file_size(file), 0u);
}

// A cache file that cannot be decoded makes the URL fail for the whole run without a download.
// After the run the file is gone, so the next run downloads once.
TEST_F(LoaderFixture, UndecodableCacheFileFailsThisRunAndIsDeletedForTheNext) {
    auto u = url("/still.png");
    const fs::path file = dir.path / image_cache_file_name(*u);
    std::ofstream(file) << "not an image at all";
    {
        ImageRun run(dir.path);
        EXPECT_TRUE(run.load({u})[0].failed());
        // Failed stays failed for the run: never downloaded again. A download
        // that does not happen cannot be awaited, so a short pause gives one the chance.
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(run.cache->get(u).failed());
        EXPECT_EQ(host.server.count("/still.png"), 0u);
    }
    EXPECT_FALSE(fs::exists(file));
    ImageRun next_run(dir.path);
    EXPECT_TRUE(next_run.load({u})[0].ready());
    EXPECT_EQ(host.server.count("/still.png"), 1u);
}

TEST_F(LoaderFixture, TruncatedFileFromAnInterruptedWriteIsNeverTheCacheFile) {
    // What a cut-short write leaves: a temporary beside the final name.
    auto u = url("/still.png");
    // A leftover temporary with a truncated PNG sits beside the final name. The loader must ignore
    // it and download.
    const fs::path leftover = dir.path / (image_cache_file_name(*u) + ".1234-0.part");
    std::ofstream(leftover) << "\x89PNG";
    ImageRun run(dir.path);
    EXPECT_TRUE(run.load({u})[0].ready());
    EXPECT_EQ(host.server.count("/still.png"), 1u);
}

TEST_F(LoaderFixture, ResultForACacheThatIsGoneIsDroppedAndTheLoadersEnd) {
    // The cache is dropped while the slow reply is still pending. Passing means `finish()`
    // returned, so every loader ended after its result had nowhere to go.
    ImageRun run(dir.path);
    run.cache->get(url("/slow.png"));
    ASSERT_TRUE(host.server.wait_for("/slow.png", 1));
    run.finish();  // joins: every loader ended
    SUCCEED();
}

// The name the system keeps for the calling thread (Windows keeps it apart
// from the threads library's own).
std::string system_thread_name() {
#ifdef _WIN32
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // On Windows, GetThreadDescription is looked up at run time, and each wide character is
    // narrowed by a plain cast.
    const auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR wide = nullptr;
    if (!get || FAILED(get(GetCurrentThread(), &wide))) return {};
    std::string name;
    for (const wchar_t* c = wide; *c; ++c) name.push_back(static_cast<char>(*c));  // our names are ASCII
    LocalFree(wide);
    return name;
#else
    // On POSIX the name is read into a zeroed 32-byte buffer.
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
#endif
}

// Starts four detached workers whose download records the calling thread's name. Each download
// then waits until at least two names are known, so more than one loader must take work. All 12
// downloads fail to connect, and every recorded name must be one of the four given names.
TEST_F(LoaderFixture, LoaderThreadsCarryTheirNames) {
    std::mutex mutex;
    std::set<std::string> names;
    auto [sender, receiver] = make_channel<SharedText>();
    auto cache = ImageCache::create(std::move(sender));
    ImageWorker worker;
    worker.cache_dir = dir.path;
    worker.requests = std::make_shared<SharedImageRequests>(std::move(receiver));
    worker.cache = cache;
    std::atomic<int> calls{0};
    worker.download = [&](const std::string&) -> std::variant<ImageBytes, HttpFailure> {
        const std::string name = system_thread_name();
        {
            std::lock_guard lock(mutex);
            names.insert(name);
        }
        // Keep this loader busy until another has taken a URL too.
        test::eventually([&] {
            std::lock_guard lock(mutex);
            return names.size() >= 2;
        });
        ++calls;
        return HttpFailure{HttpFailureKind::Connect, "offline", 0, {}};
    };
    WorkerThreads threads;
    // The return value is the number of workers started, which is expected to be all four.
    EXPECT_EQ(start_image_workers(threads, worker, 4), 4);
    for (int i = 0; i < 12; ++i) cache->get(make_shared_text("u/" + std::to_string(i)));
    test::eventually([&] { return calls == 12; });
    EXPECT_EQ(calls.load(), 12);
    std::lock_guard lock(mutex);
    EXPECT_GE(names.size(), 2u);
    for (const auto& name : names) {
        EXPECT_TRUE(name == "images-0" || name == "images-1" || name == "images-2" || name == "images-3") << name;
    }
    cache.reset();  // the detached loaders end with the channel
}

}  // namespace
}  // namespace wombly
