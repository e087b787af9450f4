/*
 * Runs one job over numbered parts on a fixed set of threads. start() publishes the job under the
 * mutex with a new generation and resets the shared part counter. Pool threads, and a caller
 * through help(), claim parts from that counter until it runs out, then add their counts to
 * finished_. wait() blocks until finished_ reaches parts_, and the destructor stops and joins the
 * threads.
 */
#include "worker_pool.h"

#include <system_error>

namespace kestrava::cli {

WorkerPool::WorkerPool(int threads) {
    threads_.reserve(static_cast<std::size_t>(threads));
    for (int slot = 0; slot < threads; ++slot) {
        try {
            threads_.emplace_back(&WorkerPool::loop, this, slot);
        } catch (const std::system_error& e) {
            // A process or memory limit: the pool runs with the threads it got.
            failure_ = e.code().message();
            break;
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WorkerPool::start(const Job& job, int parts) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        parts_ = parts;
        finished_ = 0;
        ++generation_;
        // The generation goes in the high 32 bits and part 0 in the low bits: generation 3 stores
        // 3 << 32.
        next_.store(static_cast<std::uint64_t>(generation_) << 32, std::memory_order_release);
    }
    start_.notify_all();
}

void WorkerPool::run_parts(const Job* job, std::uint32_t generation, int parts, int slot) {
    int done = 0;
    std::uint64_t v = next_.load(std::memory_order_acquire);
    for (;;) {
        const int part = static_cast<int>(v & 0xFFFFFFFFu);
        if ((v >> 32) != generation || part >= parts) break;
        // A failed compare_exchange reloads v, so the generation and bound tests are made again on
        // the fresh value.
        if (!next_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) continue;
        (*job)(part, slot);
        ++done;
        v = next_.load(std::memory_order_acquire);
    }
    // Threads that took no part skip the lock; the one that brings finished_ to parts_ wakes
    // wait().
    if (done == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ += done;
    if (finished_ == parts_) done_.notify_all();
}

void WorkerPool::help() {
    const Job* job;
    std::uint32_t generation;
    int parts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job = job_;
        generation = generation_;
        parts = parts_;
    }
    // Runs as slot size(), beyond the pool's slots, and does nothing when no job is started or
    // after wait(). With a pool of no threads, only help() moves a job forward.
    if (job) run_parts(job, generation, parts, size());
}

void WorkerPool::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return finished_ == parts_; });
    // Clearing job_ keeps a thread that wakes late from starting this generation.
    job_ = nullptr;
}

void WorkerPool::loop(int slot) {
    // seen holds the last generation run, so a wake-up for the same job is waited out.
    std::uint32_t seen = 0;
    for (;;) {
        const Job* job;
        std::uint32_t generation;
        int parts;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || (generation_ != seen && job_); });
            if (stopping_) return;
            seen = generation = generation_;
            job = job_;
            parts = parts_;
        }
        run_parts(job, generation, parts, slot);
    }
}

}  // namespace kestrava::cli
