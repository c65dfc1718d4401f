// Files deflated on worker threads ahead of libzip. libzip writes the entries one after another on the calling
// thread and reads each entry's source to its end before it opens the next; the workers deflate the next files
// meanwhile, in the same order, each into a queue of deflated pieces that the entry's source hands out. A worker
// takes a new file only while fewer files than there are workers are in work or waiting, and stops deflating a
// file while its queue holds a full measure of data, so memory stays bounded whatever the files' sizes.
#include "zip/deflate_source.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t OUTPUT_PIECE = 64 * 1024;
// Deflated data a file may hold before libzip takes it: a file ahead of libzip's waits beyond this.
constexpr std::size_t QUEUE_LIMIT = 1024 * 1024;

struct DEFLATE_JOB {
    std::string path;
    ENTRY_FACTS facts;

    // Under the pipeline's mutex.
    std::deque<std::vector<unsigned char>> pieces;
    std::size_t queued = 0;  // bytes in pieces
    bool done = false;       // the worker has queued the stream's last piece
    int error = 0;           // a ZIP_ER_* that ended the work
    zip_uint32_t crc = 0;
    zip_uint64_t size = 0;  // bytes read from the file
    bool taken = false;     // a worker has begun it
    bool released = false;  // libzip has closed or freed the source: the job is out of the window

    // libzip's side only (the calling thread).
    std::size_t offset = 0;   // into pieces.front()
    bool handed_out = false;  // the source has reported the end of its data
    bool opened = false;
    zip_error_t source_error;
};

}  // namespace

class DEFLATE_PIPELINE {
public:
    DEFLATE_PIPELINE(int threads, int level, PACK_WATCH* watch) : threads_(threads), level_(level), watch_(watch) {}

    bool start()
    {
        try {
            for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
        } catch (...) {
            stop();
            return false;
        }
        return true;
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

    DEFLATE_JOB* add(const char* path)
    {
        auto job = std::make_unique<DEFLATE_JOB>();
        job->path = path;
        job->facts = entry_facts(path, level_);
        zip_error_init(&job->source_error);
        DEFLATE_JOB* made = job.get();
        {
            std::lock_guard<std::mutex> hold(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_all();
        return made;
    }

    // libzip's READ: the next deflated bytes, 0 at the end, -1 on an error of the work.
    zip_int64_t read(DEFLATE_JOB& job, void* data, zip_uint64_t length)
    {
        auto* out = static_cast<unsigned char*>(data);
        zip_uint64_t copied = 0;
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return !job.pieces.empty() || job.done || job.error != 0; });
        if (job.error != 0) {
            zip_error_set(&job.source_error, job.error, 0);
            return -1;
        }
        while (copied < length && !job.pieces.empty()) {
            std::vector<unsigned char>& piece = job.pieces.front();
            const std::size_t n =
                static_cast<std::size_t>(std::min<zip_uint64_t>(length - copied, piece.size() - job.offset));
            std::memcpy(out + copied, piece.data() + job.offset, n);
            copied += n;
            job.offset += n;
            if (job.offset == piece.size()) {
                job.queued -= piece.size();
                job.pieces.pop_front();
                job.offset = 0;
            }
        }
        if (copied == 0 && job.done) job.handed_out = true;
        hold.unlock();
        changed_.notify_all();  // room in the queue for the worker
        return static_cast<zip_int64_t>(copied);
    }

    void snapshot(const DEFLATE_JOB& job, zip_uint64_t& size, zip_uint32_t& crc)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        size = job.size;
        crc = job.crc;
    }

    // libzip is done with the job (closed after reading, or freed unread): it leaves the window.
    void release(DEFLATE_JOB& job)
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (job.released) return;
            job.released = true;
            job.pieces.clear();
            job.queued = 0;
            if (job.taken) --in_flight_;
        }
        changed_.notify_all();
    }

    bool stopping_now()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return stopping_;
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            changed_.wait(hold, [&] { return stopping_ || (next_ < jobs_.size() && in_flight_ < threads_); });
            if (stopping_) return;
            DEFLATE_JOB& job = *jobs_[next_++];
            // A job freed before its turn (an entry libzip refused) holds no place in the window.
            if (job.released) continue;
            job.taken = true;
            ++in_flight_;
            hold.unlock();
            deflate_job(job);
            hold.lock();
        }
    }

    // Hands a piece to the job's queue, waiting while the queue is full. False when the work is to stop.
    bool queue_piece(DEFLATE_JOB& job, std::vector<unsigned char>&& piece)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return stopping_ || job.released || job.queued < QUEUE_LIMIT; });
        if (stopping_ || job.released) return false;
        job.queued += piece.size();
        job.pieces.push_back(std::move(piece));
        hold.unlock();
        changed_.notify_all();
        return true;
    }

    void finish_job(DEFLATE_JOB& job, int error, zip_uint32_t crc, zip_uint64_t size)
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            job.error = error;
            job.crc = crc;
            job.size = size;
            job.done = true;
        }
        changed_.notify_all();
    }

    // The deflate of deflate_file_source, so the same bytes; only the output is cut into other pieces.
    void deflate_job(DEFLATE_JOB& job)
    {
        FILE_DEFLATER deflater;
        int error = 0;
        try {
            error = deflater.open(job.path, job.facts.level, watch_);
            while (error == 0) {
                std::vector<unsigned char> piece(OUTPUT_PIECE);
                const zip_int64_t n = deflater.read(piece.data(), piece.size());
                if (n < 0) {
                    error = deflater.error();
                } else if (n > 0) {
                    piece.resize(static_cast<std::size_t>(n));
                    if (!queue_piece(job, std::move(piece))) break;
                }
                if (deflater.finished() || stopping_now()) break;
            }
        } catch (const std::bad_alloc&) {
            error = ZIP_ER_MEMORY;
        }
        deflater.close();
        finish_job(job, error, deflater.crc(), deflater.size());
    }

    const int threads_;
    const int level_;
    PACK_WATCH* const watch_;  // may be null
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<DEFLATE_JOB>> jobs_;  // in the order of the entries
    std::size_t next_ = 0;                            // the next job a worker takes
    int in_flight_ = 0;                               // jobs taken and not yet released by libzip
    bool stopping_ = false;
};

namespace {

struct PIPELINE_SOURCE {
    DEFLATE_PIPELINE* pipeline;
    DEFLATE_JOB* job;
};

zip_int64_t pipeline_callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto& source = *static_cast<PIPELINE_SOURCE*>(state);
    DEFLATE_JOB& job = *source.job;
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES,
                                              static_cast<zip_source_cmd_t>(-1));
    case ZIP_SOURCE_OPEN:
        // The deflated data is handed out once; libzip reads each entry's source one time.
        if (job.opened) {
            zip_error_set(&job.source_error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        job.opened = true;
        return 0;
    case ZIP_SOURCE_READ: return source.pipeline->read(job, data, length);
    case ZIP_SOURCE_CLOSE: source.pipeline->release(job); return 0;
    case ZIP_SOURCE_STAT: {
        zip_uint64_t size = 0;
        zip_uint32_t crc = 0;
        source.pipeline->snapshot(job, size, crc);
        return entry_stat(job.facts, job.handed_out, size, crc, data, length, job.source_error);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: return entry_attributes(job.facts, data, length, job.source_error);
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&job.source_error, data, length);
    case ZIP_SOURCE_FREE:
        source.pipeline->release(job);
        zip_error_fini(&job.source_error);
        delete &source;
        return 0;
    default: zip_error_set(&job.source_error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

}  // namespace

DEFLATE_PIPELINE* deflate_pipeline_start(int threads, int level, PACK_WATCH* watch)
{
    auto* pipeline = new (std::nothrow) DEFLATE_PIPELINE(threads < 1 ? 1 : threads, level, watch);
    if (!pipeline) return nullptr;
    if (!pipeline->start()) {
        delete pipeline;
        return nullptr;
    }
    return pipeline;
}

zip_source_t* pipeline_file_source(zip_t* archive, DEFLATE_PIPELINE* pipeline, const char* path)
{
    auto* source = new (std::nothrow) PIPELINE_SOURCE{pipeline, nullptr};
    if (!source) {
        zip_error_set(zip_get_error(archive), ZIP_ER_MEMORY, 0);
        return nullptr;
    }
    try {
        source->job = pipeline->add(path);
    } catch (const std::bad_alloc&) {
        delete source;
        zip_error_set(zip_get_error(archive), ZIP_ER_MEMORY, 0);
        return nullptr;
    }
    zip_source_t* made = zip_source_function(archive, pipeline_callback, source);
    if (!made) {
        pipeline->release(*source->job);
        delete source;
    }
    return made;
}

void deflate_pipeline_stop(DEFLATE_PIPELINE* pipeline)
{
    if (!pipeline) return;
    pipeline->stop();
    delete pipeline;
}
