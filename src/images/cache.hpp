// The process-wide image cache: every emote, emoji and badge image is looked
// up here by URL on the main thread. Loader threads (loader.hpp) decode in the
// background; the main thread turns their pixels into textures at the start
// of a frame through a `TextureUploader` (OpenGL lives in the window host,
// host/gl_upload.hpp), so nothing here touches a GUI header.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "channel.hpp"
#include "model.hpp"

namespace wombly {

// A GUI texture as the engine sees it: an opaque number. The view turns it
// into the toolkit's texture id (for OpenGL it is the texture name).
using TextureId = uint64_t;

// One decoded frame on its way to a texture: 8-bit RGBA, rows top to bottom.
struct DecodedFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes
    uint32_t delay_ms = 0;      // 0 for a still image
};

struct ImageSize {
    float width = 0.0f;
    float height = 0.0f;
};

// One decoded image, shared by the cache and whoever draws it; never changed
// after it is built. Its textures go back to the uploader when the last copy
// of `texture_owner` goes, on whichever thread that happens.
struct LoadedImage {
    std::vector<TextureId> frames;        // one texture per frame; at least one
    std::vector<uint64_t> frame_ends_ms;  // running sum of delays; a still image has {0}
    ImageSize size;                       // pixels of the first frame
    std::shared_ptr<const void> texture_owner;  // null for images made by hand (tests)

    struct FrameChoice {
        TextureId texture = 0;
        // When the picture changes next (on the 40 ms animation grid); none for a still image.
        std::optional<std::chrono::milliseconds> wait;
        uint64_t due_tick_ms = 0;  // the tick on ANIM_CLOCK that `wait` leads to
    };
    // The frame to show at `t_seconds` (the GUI frame time) and when to repaint.
    FrameChoice frame_at(double t_seconds) const;
    // Same, with the animation clock reading given (for tests).
    FrameChoice frame_at(double t_seconds, uint64_t anim_clock_now_ms) const;
};
using LoadedImagePtr = std::shared_ptr<const LoadedImage>;

// What the GUI provides to make and free textures. Called on the main thread
// only, from `ImageCache::upload_pending`.
class TextureUploader {
public:
    virtual ~TextureUploader() = default;
    // Linear filtering both ways, clamped at the edges, no mipmaps.
    // `name` is "{url}#{frame index}". None when the texture cannot be made.
    virtual std::optional<TextureId> upload(std::string_view name, const DecodedFrame& frame) = 0;
    virtual void release(TextureId texture) = 0;
};

// Why a loader has no image for a URL. A passing failure (the network or the
// server had a bad moment) is asked again after a wait; any other is kept for
// the run, or until the sweep lets the URL go.
struct ImageFailure {
    bool passing = false;
    std::optional<std::chrono::seconds> retry_after;  // the server's own wait, when it named one
};

// The state of one URL. The cache's map and the line items that show the URL
// share it: an item keeps a handle and reads it each frame directly, with
// neither a hash of the URL nor the map's lock. Entries change on the main
// thread only (the loaders' results reach them through `upload_pending`),
// under the map's lock but for `last_used`, which only the main thread reads.
struct ImageEntry {
    enum class State : uint8_t { Pending, Ready, Failed };
    State state = State::Pending;
    LoadedImagePtr image;                   // Ready only
    MonoClock::time_point last_used{};      // Ready and Failed
    // Failed for a passing reason: from then on a lookup asks the loaders
    // again. None while they have it, and for a final failure.
    std::optional<MonoClock::time_point> retry_at;
    bool asked_again = false;        // Failed: the loaders have the URL again
    uint32_t passing_failures = 0;   // in a row, for the doubling wait
    // False once swept out of the map: a handle to it looks the URL up again.
    bool in_cache = true;
};
using ImageHandle = std::shared_ptr<ImageEntry>;

// The answer of `ImageCache::get`.
struct ImageLookup {
    ImageEntry::State state = ImageEntry::State::Pending;
    LoadedImagePtr image;  // set when Ready

    bool pending() const { return state == ImageEntry::State::Pending; }
    bool ready() const { return state == ImageEntry::State::Ready; }
    bool failed() const { return state == ImageEntry::State::Failed; }
};

// Hash and equality by the text, so a row's URL finds the entry whatever copy
// of the text it holds.
struct SharedTextHash {
    size_t operator()(const SharedText& s) const noexcept {
        return s ? std::hash<std::string_view>{}(*s) : 0;
    }
};
struct SharedTextEqual {
    bool operator()(const SharedText& a, const SharedText& b) const noexcept {
        if (a == b) return true;
        if (!a || !b) return false;
        return *a == *b;
    }
};

// Textures whose last image went away, waiting for the main thread to free them.
class TextureReleaseQueue {
public:
    void push(std::vector<TextureId> textures);
    std::vector<TextureId> take_all();

private:
    std::mutex mutex_;
    std::vector<TextureId> waiting_;
};

class ImageCache {
public:
    using Clock = std::function<MonoClock::time_point()>;

    // `requests` is the producing end of the image request channel; the
    // loaders share its receiver. `clock` defaults to the monotonic clock.
    static std::shared_ptr<ImageCache> create(Sender<SharedText> requests, Clock clock = {});

    // Main thread. A URL unknown to the cache is marked pending and sent to
    // the loaders once; a ready or failed entry counts as used now. A URL
    // that failed for a passing reason is sent again once its wait is over
    // and stays Failed (its items keep their fallback text) until it loads.
    ImageLookup get(const SharedText& url);
    // Main thread. The same through `handle`, which keeps the URL's entry: the
    // first call (and the first after the entry was swept) finds it by the
    // URL's text, every later one reads it directly.
    ImageLookup get(ImageHandle& handle, const SharedText& url);
    // Main thread. The entry the cache holds for a URL, if any, without
    // asking the loaders for it or counting a use: rows out of view ask nothing.
    ImageHandle find(const SharedText& url) const;

    // Loader threads: the URL could not be downloaded, read or decoded; the
    // entry turns Failed at the next `upload_pending`.
    void queue_failed(const SharedText& url, ImageFailure failure = {});
    // Loader threads: decoded frames waiting for the main thread to make
    // textures of them; the entry becomes Ready only after that.
    void queue_decoded(const SharedText& url, std::vector<DecodedFrame> frames);
    // Main thread. Stores a finished image (with last use = now), or a
    // failure. Used by `upload_pending`; tests and tools may store results
    // made by hand.
    void store_ready(const SharedText& url, LoadedImagePtr image);
    void store_failed(const SharedText& url, ImageFailure failure = {});

    struct UploadReport {
        size_t images_ready = 0;   // entries that became Ready in this call
        size_t images_failed = 0;  // entries that became Failed: by a loader, or the texture upload failed
        bool more_waiting = false; // budget ran out; call again next frame
    };
    // Main thread, at the start of a frame: frees the textures of dropped
    // images, stores the loaders' failures, then uploads queued frames until
    // `budget` is spent (at least one frame per call, so progress never stops).
    UploadReport upload_pending(TextureUploader& uploader, std::chrono::microseconds budget);

    // Main thread, once per frame: at most once every 60 s, drops Ready and
    // Failed entries not used for 300 s or more (none the loaders have).
    void sweep();

    // Only for tests and the debug report.
    size_t entry_count() const;
    std::optional<ImageEntry::State> state_of(const std::string& url) const;

    ImageCache(Sender<SharedText> requests, Clock clock);  // use create()

private:
    struct DecodedImage {
        SharedText url;
        std::vector<DecodedFrame> frames;  // none: the loader failed
        ImageFailure failure;
    };
    struct UploadInProgress {
        DecodedImage image;
        std::vector<TextureId> textures;
    };
    MonoClock::time_point now() const;
    // The URL's entry, made Pending and asked of the loaders when it has none.
    ImageHandle entry_of(const SharedText& url);
    // The URL's entry in the map, made when there is none; `entries_mutex_` held.
    ImageEntry& entry_to_store(const SharedText& url);
    // Hands a failed URL whose wait is over to the loaders once more.
    void ask_again(const SharedText& url, ImageEntry& entry);

    Clock clock_;
    // Lock order: last_sweep_mutex_, entries_mutex_, requests_mutex_.
    // The upload queue's lock is always taken alone.
    mutable std::mutex last_sweep_mutex_;
    MonoClock::time_point last_sweep_;
    mutable std::mutex entries_mutex_;
    std::unordered_map<SharedText, ImageHandle, SharedTextHash, SharedTextEqual> entries_;
    std::mutex requests_mutex_;
    Sender<SharedText> requests_;

    std::mutex decoded_mutex_;
    std::deque<DecodedImage> decoded_;
    std::optional<UploadInProgress> uploading_;  // main thread only
    std::shared_ptr<TextureReleaseQueue> release_queue_ = std::make_shared<TextureReleaseQueue>();
};
using ImageCachePtr = std::shared_ptr<ImageCache>;

// Cut-offs of the sweep.
inline constexpr std::chrono::seconds IMAGE_SWEEP_INTERVAL{60};
inline constexpr std::chrono::seconds IMAGE_UNUSED_LIMIT{300};

// Waits before a URL that failed for a passing reason is asked again: the
// first, doubled at each failure in a row, never more than the longest. A
// server's Retry-After replaces the doubling, within the shortest and the
// longest, so neither a far date nor a "0" from a struggling host decides.
inline constexpr std::chrono::seconds IMAGE_RETRY_FIRST_WAIT{30};
inline constexpr std::chrono::seconds IMAGE_RETRY_LONGEST_WAIT{600};
inline constexpr std::chrono::seconds IMAGE_RETRY_SHORTEST_WAIT{1};
// The wait after the `failures_in_a_row`-th passing failure (from 1).
std::chrono::seconds image_retry_wait(uint32_t failures_in_a_row, std::optional<std::chrono::seconds> retry_after);

}  // namespace wombly
