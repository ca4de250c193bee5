/*
 * Caches images by URL. The first lookup of a URL makes an entry and sends the URL on the request
 * channel. Loader threads queue decoded frames or failures, and upload_pending turns them into
 * textures within a time budget and stores each entry as ready or failed. A failed entry with a
 * passing failure gets a retry instant, which the next get after it acts on. Locks nest entries
 * before requests, and last sweep before entries.
 */
#include "images/cache.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace wombly {

namespace {

// Hands the textures of an image back to the main thread when the last copy
// of the image goes, wherever that happens.
struct TextureOwner {
    std::vector<TextureId> textures;
    std::shared_ptr<TextureReleaseQueue> queue;
    ~TextureOwner() {
        // Nothing is pushed without a queue or without textures; the ids are moved, so the queue
        // alone holds them afterwards.
        if (queue && !textures.empty()) queue->push(std::move(textures));
    }
};

uint64_t whole_ms_of_seconds(double t_seconds) {
    const double ms = t_seconds * 1000.0;
    // Writing the test as !(ms > 0) makes NaN fail it along with zero and negative values.
    if (!(ms > 0.0)) return 0;  // negative and NaN
    // Values at or above the largest uint64_t saturate instead of overflowing the cast.
    if (ms >= static_cast<double>(std::numeric_limits<uint64_t>::max())) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(ms);
}

}  // namespace

LoadedImage::FrameChoice LoadedImage::frame_at(double t_seconds) const {
    return frame_at(t_seconds, anim_clock_ms());
}

LoadedImage::FrameChoice LoadedImage::frame_at(double t_seconds, uint64_t anim_clock_now_ms) const {
    if (frames.empty()) return {};
    // A single frame never changes, so no repaint wait is returned.
    if (frames.size() == 1) return {frames.front(), std::nullopt};

    uint64_t total = frame_ends_ms.empty() ? 0 : frame_ends_ms.back();
    // With all delays zero the total would be zero; 1 keeps the modulo defined.
    if (total == 0) total = 1;
    const uint64_t ms = whole_ms_of_seconds(t_seconds) % total;

    size_t index = 0;
    for (uint64_t end : frame_ends_ms) {
        if (end <= ms) ++index;
    }
    // With all-zero delays ms is 0, every end counts and index would reach the frame count; the
    // cap keeps the last frame.
    if (index > frames.size() - 1) index = frames.size() - 1;

    // When there are fewer ends than frames, the frame lasts until the total.
    const uint64_t end = index < frame_ends_ms.size() ? frame_ends_ms[index] : total;
    uint64_t remaining = end > ms ? end - ms : 0;
    // The wait to the frame's end is at least 5 ms before it is rounded up to a tick.
    if (remaining < 5) remaining = 5;

    // All animations change on the shared 40 ms ticks, so their repaints coalesce.
    const uint64_t e = anim_clock_now_ms;
    const uint64_t target = e + remaining;
    // Example: delays 100, 50 and 100 give ends 100, 150 and 250; at t = 1.2 s, ms = 200 picks
    // frame 2 with 50 ms left. With the clock at 1013, the target is 1063, due is 1080, and the
    // wait is 67 ms.
    const uint64_t due = (target + 39) / 40 * 40;
    uint64_t wait = due - e;
    if (wait < 1) wait = 1;
    return {frames[index], std::chrono::milliseconds(static_cast<int64_t>(wait)), e + wait};
}

void TextureReleaseQueue::push(std::vector<TextureId> textures) {
    std::lock_guard lock(mutex_);
    // Appends under the lock, so owners dropped on any thread can push while another call empties
    // the queue.
    waiting_.insert(waiting_.end(), textures.begin(), textures.end());
}

std::vector<TextureId> TextureReleaseQueue::take_all() {
    std::lock_guard lock(mutex_);
    // Swaps the list for an empty one, so later pushes go to the next take.
    return std::exchange(waiting_, {});
}

std::shared_ptr<ImageCache> ImageCache::create(Sender<SharedText> requests, Clock clock) {
    return std::make_shared<ImageCache>(std::move(requests), std::move(clock));
}

ImageCache::ImageCache(Sender<SharedText> requests, Clock clock)
    : clock_(std::move(clock)), requests_(std::move(requests)) {
    // Set in the body, where clock_ is already set, so an injected clock stamps it; the first
    // sweep waits a whole interval.
    last_sweep_ = now();
}

MonoClock::time_point ImageCache::now() const {
    // An empty Clock falls back to the steady clock.
    return clock_ ? clock_() : MonoClock::now();
}

ImageLookup ImageCache::get(const SharedText& url) {
    // A throwaway handle makes every such call look the URL up in the map.
    ImageHandle handle;
    return get(handle, url);
}

ImageLookup ImageCache::get(ImageHandle& handle, const SharedText& url) {
    // A handle kept by the caller skips the map lookup until a sweep marks its entry out of the
    // cache; the lookup then makes a new entry and sends a new request.
    if (!handle || !handle->in_cache) handle = entry_of(url);
    if (!handle) return {ImageEntry::State::Failed, nullptr};
    ImageEntry& entry = *handle;
    if (entry.state == ImageEntry::State::Ready) {
        // Each ready read refreshes last_used, which keeps the entry from being swept.
        entry.last_used = now();
        return {ImageEntry::State::Ready, entry.image};
    }
    if (entry.state == ImageEntry::State::Failed) {
        const auto current = now();
        entry.last_used = current;
        // ask_again clears retry_at, so each failure sends at most one new request.
        if (entry.retry_at && current >= *entry.retry_at) ask_again(url, entry);
    }
    return {entry.state, nullptr};
}

void ImageCache::ask_again(const SharedText& url, ImageEntry& entry) {
    std::lock_guard entries_lock(entries_mutex_);
    entry.retry_at.reset();
    // Until a result is stored, asked_again keeps sweep from dropping the entry while its reply is
    // outstanding.
    entry.asked_again = true;
    std::lock_guard requests_lock(requests_mutex_);
    requests_.send(url);  // dropped silently when no loader listens
}

std::chrono::seconds image_retry_wait(uint32_t failures_in_a_row, std::optional<std::chrono::seconds> retry_after) {
    // A wait the server gave is used only within the shortest and longest bounds.
    if (retry_after) return std::clamp(*retry_after, IMAGE_RETRY_SHORTEST_WAIT, IMAGE_RETRY_LONGEST_WAIT);
    std::chrono::seconds wait = IMAGE_RETRY_FIRST_WAIT;
    // The wait doubles for each failure in a row after the first: zero or one failure waits
    // IMAGE_RETRY_FIRST_WAIT, three wait four times it. The loop stops at the longest wait.
    for (uint32_t i = 1; i < failures_in_a_row && wait < IMAGE_RETRY_LONGEST_WAIT; ++i) wait *= 2;
    return std::min(wait, IMAGE_RETRY_LONGEST_WAIT);
}

ImageHandle ImageCache::entry_of(const SharedText& url) {
    if (!url) return nullptr;
    std::lock_guard entries_lock(entries_mutex_);
    // try_emplace inserts a null handle only for a new URL, so a URL is requested once however
    // many callers ask.
    auto [it, inserted] = entries_.try_emplace(url);
    if (inserted) {
        it->second = std::make_shared<ImageEntry>();
        std::lock_guard requests_lock(requests_mutex_);
        requests_.send(url);  // dropped silently when no loader listens
    }
    return it->second;
}

ImageHandle ImageCache::find(const SharedText& url) const {
    // Unlike entry_of, this never makes an entry or sends a request.
    if (!url) return nullptr;
    std::lock_guard entries_lock(entries_mutex_);
    auto it = entries_.find(url);
    return it == entries_.end() ? nullptr : it->second;
}

// The caller holds entries_mutex_. A result for a URL without an entry, because it was never asked
// for or was swept, makes one without sending a request.
ImageEntry& ImageCache::entry_to_store(const SharedText& url) {
    ImageHandle& entry = entries_[url];
    if (!entry) entry = std::make_shared<ImageEntry>();
    return *entry;
}

void ImageCache::store_failed(const SharedText& url, ImageFailure failure) {
    if (!url) return;
    const auto stamp = now();
    LoadedImagePtr old;
    {
        std::lock_guard lock(entries_mutex_);
        ImageEntry& entry = entry_to_store(url);
        entry.state = ImageEntry::State::Failed;
        old = std::move(entry.image);
        entry.last_used = stamp;
        entry.asked_again = false;
        // Passing failures count up and back the retry off. Any other failure clears the retry, so
        // the entry stays failed until it is swept.
        if (failure.passing) {
            ++entry.passing_failures;
            entry.retry_at = stamp + image_retry_wait(entry.passing_failures, failure.retry_after);
        } else {
            entry.retry_at.reset();
        }
    }
}

void ImageCache::store_ready(const SharedText& url, LoadedImagePtr image) {
    if (!url) return;
    if (!image) {
        // A null image is stored as a failure with the default ImageFailure.
        store_failed(url);
        return;
    }
    const auto stamp = now();
    LoadedImagePtr old;
    {
        std::lock_guard lock(entries_mutex_);
        ImageEntry& entry = entry_to_store(url);
        old = std::exchange(entry.image, std::move(image));
        entry.state = ImageEntry::State::Ready;
        entry.last_used = stamp;
        entry.retry_at.reset();
        entry.asked_again = false;
        // Success resets the count, so a later failure starts again at the first wait.
        entry.passing_failures = 0;
    }
    // `old` (and any image it held) is dropped here, outside the lock.
}

void ImageCache::queue_failed(const SharedText& url, ImageFailure failure) {
    if (!url) return;
    std::lock_guard lock(decoded_mutex_);
    // An entry with no frames tells upload_pending to store a failure.
    decoded_.push_back(DecodedImage{url, {}, failure});
}

void ImageCache::queue_decoded(const SharedText& url, std::vector<DecodedFrame> frames) {
    if (!url) return;
    if (frames.empty()) {
        queue_failed(url);
        return;
    }
    std::lock_guard lock(decoded_mutex_);
    decoded_.push_back(DecodedImage{url, std::move(frames), {}});
}

ImageCache::UploadReport ImageCache::upload_pending(TextureUploader& uploader, std::chrono::microseconds budget) {
    UploadReport report;
    // Textures of images dropped since the last call are released first, on this thread.
    for (TextureId texture : release_queue_->take_all()) uploader.release(texture);

    const auto started = now();
    bool uploaded_any = false;
    for (;;) {
        // The budget is checked only after an upload, so each call uploads at least one frame;
        // failures without frames are stored without spending it.
        if (uploaded_any && now() - started >= budget) break;
        if (!uploading_) {
            std::lock_guard lock(decoded_mutex_);
            if (decoded_.empty()) break;
            // A partly uploaded image stays in uploading_ across calls, and the next call resumes
            // at frame textures.size().
            uploading_.emplace(UploadInProgress{std::move(decoded_.front()), {}});
            decoded_.pop_front();
        }
        UploadInProgress& work = *uploading_;
        if (work.image.frames.empty()) {
            store_failed(work.image.url, work.image.failure);
            ++report.images_failed;
            uploading_.reset();
            continue;
        }
        const size_t index = work.textures.size();
        DecodedFrame& frame = work.image.frames[index];
        const std::string name = *work.image.url + "#" + std::to_string(index);
        std::optional<TextureId> texture = uploader.upload(name, frame);
        uploaded_any = true;
        if (!texture) {
            // The frames already uploaded for this image are released, and it is stored as failed.
            for (TextureId t : work.textures) uploader.release(t);
            store_failed(work.image.url);
            ++report.images_failed;
            uploading_.reset();
            continue;
        }
        work.textures.push_back(*texture);
        frame.rgba = {};  // the pixels live in the texture now
        if (work.textures.size() < work.image.frames.size()) continue;

        auto image = std::make_shared<LoadedImage>();
        image->frames = work.textures;
        uint64_t sum = 0;
        image->frame_ends_ms.reserve(work.image.frames.size());
        for (const DecodedFrame& f : work.image.frames) {
            sum += f.delay_ms;
            // Each end is the sum of delays so far: 100, 50 and 100 give 100, 150 and 250.
            image->frame_ends_ms.push_back(sum);
        }
        image->size = {static_cast<float>(work.image.frames.front().width),
                       static_cast<float>(work.image.frames.front().height)};
        auto owner = std::make_shared<TextureOwner>();
        owner->textures = std::move(work.textures);
        owner->queue = release_queue_;
        image->texture_owner = std::move(owner);
        // The URL is moved out first because the reset destroys work.
        SharedText url = std::move(work.image.url);
        uploading_.reset();
        store_ready(url, std::move(image));
        ++report.images_ready;
    }
    if (uploading_) {
        // A partly uploaded image, or anything left queued, means another call is needed.
        report.more_waiting = true;
    } else {
        std::lock_guard lock(decoded_mutex_);
        report.more_waiting = !decoded_.empty();
    }
    return report;
}

void ImageCache::sweep() {
    std::vector<LoadedImagePtr> dropped;  // released after both locks
    {
        std::lock_guard sweep_lock(last_sweep_mutex_);
        const auto current = now();
        // A clock reading earlier than the last sweep skips sweeping instead of letting it run on
        // a negative span.
        if (current < last_sweep_) return;  // the clock cannot tell
        using std::chrono::duration_cast;
        using std::chrono::seconds;
        // Holding last_sweep_mutex_ lets one caller per interval sweep.
        if (duration_cast<seconds>(current - last_sweep_) < IMAGE_SWEEP_INTERVAL) return;
        last_sweep_ = current;

        std::lock_guard entries_lock(entries_mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            ImageEntry& entry = *it->second;
            // Pending entries and failed ones awaiting a re-request are never dropped.
            const bool settled = entry.state == ImageEntry::State::Ready ||
                                 (entry.state == ImageEntry::State::Failed && !entry.asked_again);
            // An entry stamped later than now, which an injected clock can cause, is kept.
            if (settled && entry.last_used <= current &&
                duration_cast<seconds>(current - entry.last_used) >= IMAGE_UNUSED_LIMIT) {
                // Handles that still hold the entry find it out of the cache.
                entry.in_cache = false;
                // An image moved into dropped is destroyed after both locks are released.
                entry.state = ImageEntry::State::Pending;
                dropped.push_back(std::move(entry.image));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

size_t ImageCache::entry_count() const {
    std::lock_guard lock(entries_mutex_);
    return entries_.size();
}

std::optional<ImageEntry::State> ImageCache::state_of(const std::string& url) const {
    // A fresh shared string serves as the key, so this finds an entry only because the map
    // compares keys by their text.
    auto key = std::make_shared<const std::string>(url);
    std::lock_guard lock(entries_mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second->state;
}

}  // namespace wombly
