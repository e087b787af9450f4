// A fixed set of threads that run one job over many parts: each thread takes
// the next part not yet taken until none is left, so that a thread the
// system holds back does not hold the others up.  The caller starts a job,
// does other work, may take parts itself, then waits for it.
#ifndef KESTRAVA_CLI_WORKER_POOL_H
#define KESTRAVA_CLI_WORKER_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrava::cli {

class WorkerPool {
public:
    // job(part, slot): slot is the thread that runs it, 0..size()-1 for the
    // pool's threads and size() for a caller that helps.
    using Job = std::function<void(int part, int slot)>;

    // Starts up to `threads` threads: fewer when the system refuses more
    // (size() says how many, failure() why), none at all included.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int size() const { return static_cast<int>(threads_.size()); }
    // Why a thread could not be started ("Resource temporarily unavailable"), or "".
    const std::string& failure() const { return failure_; }
    // Starts job over parts 0..parts-1; job must live until wait().
    void start(const Job& job, int parts);
    // Runs parts of the started job on the calling thread until none is left.
    void help();
    // Waits until every part has run.
    void wait();

private:
    void loop(int slot);
    void run_parts(const Job* job, std::uint32_t generation, int parts, int slot);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const Job* job_ = nullptr;
    int parts_ = 0, finished_ = 0;
    std::uint32_t generation_ = 0;
    // The generation in the high half, the next part in the low half: a
    // thread that comes late to one job cannot take a part of the next.
    std::atomic<std::uint64_t> next_{0};
    bool stopping_ = false;
    std::string failure_;
};

}  // namespace kestrava::cli

#endif
