// The process-wide pool behind parallel_map: background workers sleeping on
// one condition variable, a list of open maps, and guided self-scheduling
// (each claim takes a share of what is left, so early pieces are large and
// the tail is fine-grained).
#include "core/thread_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

namespace oqe::thread_pool {

namespace {

constexpr std::size_t max_threads = 1024;
constexpr std::size_t default_stack_size = std::size_t{2} << 20;

// ------------------------------------------------------------ configuration

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

/// A whole decimal number in [lo, hi], or nothing.
std::optional<std::size_t> parse_count(std::string_view text, std::size_t lo, std::size_t hi) {
    text = trim(text);
    std::size_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return {};
    if (v < lo || v > hi) return {};
    return v;
}

// The warning for each variable is written once per process lifetime,
// fork children included (the flag is inherited).
std::atomic<bool> warned_threads{false};
std::atomic<bool> warned_stack{false};

/// The variable's value when set and well formed; an empty value counts as
/// unset, anything else malformed is ignored with one warning.
std::optional<std::size_t> env_count(const char* name, std::size_t lo, std::size_t hi,
                                     const char* expected, std::atomic<bool>& warned) {
    const char* raw = std::getenv(name);
    if (raw == nullptr || trim(raw).empty()) return {};
    auto v = parse_count(raw, lo, hi);
    if (!v && !warned.exchange(true)) {
        std::fprintf(stderr, "orvane_quantum_engine: ignoring %s=\"%s\": expected %s\n", name, raw,
                     expected);
        std::fflush(stderr);
    }
    return v;
}

std::size_t affinity_cpu_count() {
    for (int ncpu = 1024; ncpu <= (1 << 22); ncpu *= 2) {
        cpu_set_t* set = CPU_ALLOC(ncpu);
        if (set == nullptr) break;
        std::size_t size = CPU_ALLOC_SIZE(ncpu);
        CPU_ZERO_S(size, set);
        if (::sched_getaffinity(0, size, set) == 0) {
            int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return count > 0 ? static_cast<std::size_t>(count) : 1;
        }
        int err = errno;
        CPU_FREE(set);
        if (err != EINVAL) break;
    }
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

std::string read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

/// CPUs granted by a quota and period, rounded down, at least 1.
std::optional<std::size_t> quota_cpus(std::string_view quota, std::string_view period) {
    auto q = parse_count(quota, 1, std::numeric_limits<std::size_t>::max());
    auto p = parse_count(period, 1, std::numeric_limits<std::size_t>::max());
    if (!q || !p) return {};  // "max", -1 or unreadable: no limit
    return std::max<std::size_t>(1, *q / *p);
}

struct CgroupMount {
    std::string root;   // the cgroup path the mount point shows
    std::string point;  // where it is mounted
};

/// Mount of the cgroup v2 hierarchy (v1 == false) or of the v1 hierarchy
/// that carries the cpu controller.
std::optional<CgroupMount> find_cgroup_mount(std::string_view mountinfo, bool v1) {
    std::istringstream in{std::string(mountinfo)};
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root point options [optional...] - fstype source super
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, options, tok;
        if (!(fields >> id >> parent >> dev >> root >> point >> options)) continue;
        while (fields >> tok && tok != "-") {
        }
        std::string fstype, source, super;
        if (!(fields >> fstype >> source >> super)) continue;
        if (!v1 && fstype == "cgroup2") return CgroupMount{root, point};
        if (v1 && fstype == "cgroup") {
            std::istringstream opts(super);
            std::string opt;
            while (std::getline(opts, opt, ','))
                if (opt == "cpu") return CgroupMount{root, point};
        }
    }
    return {};
}

/// The smallest quota on the path from the process's cgroup up to the
/// mount point; reader(dir) gives the quota of one directory.
template <class Reader>
std::optional<std::size_t> walk_quota(const CgroupMount& mount, std::string group, Reader reader) {
    if (mount.root != "/" && group.compare(0, mount.root.size(), mount.root) == 0)
        group.erase(0, mount.root.size());
    std::optional<std::size_t> best;
    for (int depth = 0; depth < 64; ++depth) {
        while (group.size() > 1 && group.back() == '/') group.pop_back();
        std::string dir = mount.point + (group == "/" ? "" : group);
        if (auto q = reader(dir); q && (!best || *q < *best)) best = q;
        if (group.empty() || group == "/") break;
        std::size_t slash = group.rfind('/');
        if (slash == std::string::npos) break;
        group.erase(slash == 0 ? 1 : slash);
    }
    return best;
}

std::string read_file(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

namespace detail {

std::optional<std::size_t> cgroup_cpu_limit(std::string_view proc_cgroup,
                                            std::string_view mountinfo, LineReader read_line) {
    std::istringstream in{std::string(proc_cgroup)};
    std::string line;
    std::optional<std::size_t> best;
    auto keep = [&](std::optional<std::size_t> q) {
        if (q && (!best || *q < *best)) best = q;
    };
    while (std::getline(in, line)) {
        // hierarchy-id:controllers:path
        std::size_t a = line.find(':');
        std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        std::string id = line.substr(0, a);
        std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        if (id == "0" && controllers.empty()) {
            if (auto m = find_cgroup_mount(mountinfo, false))
                keep(walk_quota(*m, path, [&](const std::string& dir) {
                    std::istringstream f(read_line(dir + "/cpu.max"));
                    std::string quota, period;
                    f >> quota >> period;
                    return quota_cpus(quota, period);
                }));
            continue;
        }
        std::istringstream list(controllers);
        std::string c;
        bool has_cpu = false;
        while (std::getline(list, c, ','))
            if (c == "cpu") has_cpu = true;
        if (!has_cpu) continue;
        if (auto m = find_cgroup_mount(mountinfo, true))
            keep(walk_quota(*m, path, [&](const std::string& dir) {
                return quota_cpus(read_line(dir + "/cpu.cfs_quota_us"),
                                  read_line(dir + "/cpu.cfs_period_us"));
            }));
    }
    return best;
}

}  // namespace detail

namespace {

std::size_t available_cpus() {
    std::size_t n = affinity_cpu_count();
    if (auto limit = detail::cgroup_cpu_limit(read_file("/proc/self/cgroup"),
                                              read_file("/proc/self/mountinfo"), read_first_line))
        n = std::min(n, *limit);
    return std::clamp<std::size_t>(n, 1, max_threads);
}

// ----------------------------------------------------------------- the pool

/// One running map.
struct Job {
    std::size_t n = 0;
    std::size_t divisor = 1;  // a claim takes (remaining / divisor) items,
    std::size_t grain = 1;    // but at least grain
    void* ctx = nullptr;
    detail::PieceBody body = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};

    std::mutex error_mutex;
    std::size_t error_begin = std::numeric_limits<std::size_t>::max();
    std::exception_ptr error;

    // Guarded by the pool mutex.
    int participants = 0;
    bool listed = false;

    bool exhausted() const noexcept {
        return failed.load(std::memory_order_relaxed) || next.load(std::memory_order_relaxed) >= n;
    }

    bool claim(std::size_t& begin, std::size_t& end) noexcept {
        std::size_t start = next.load(std::memory_order_relaxed);
        for (;;) {
            if (start >= n || failed.load(std::memory_order_relaxed)) return false;
            std::size_t take = std::max(grain, (n - start) / divisor);
            std::size_t stop = start + std::min(take, n - start);
            if (next.compare_exchange_weak(start, stop, std::memory_order_relaxed)) {
                begin = start;
                end = stop;
                return true;
            }
        }
    }

    /// Runs pieces until none is left. Pieces are claimed in ascending
    /// order and every claimed piece runs to its end or its own failure, so
    /// the failure kept (lowest begin) is the lowest failing item.
    void work() noexcept {
        std::size_t begin, end;
        while (claim(begin, end)) {
            try {
                body(ctx, begin, end);
            } catch (...) {
                std::lock_guard lock(error_mutex);
                if (begin < error_begin) {
                    error_begin = begin;
                    error = std::current_exception();
                }
                failed.store(true, std::memory_order_relaxed);
            }
        }
    }
};

struct Pool {
    std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable done_cv;
    std::vector<Job*> jobs;  // open maps, oldest first
    std::size_t threads = 1;  // the caller included
    std::size_t workers = 0;  // background threads actually started

    /// The oldest map with unclaimed pieces; drops exhausted ones.
    Job* pick() noexcept {
        while (!jobs.empty()) {
            Job* job = jobs.front();
            if (!job->exhausted()) return job;
            job->listed = false;
            jobs.erase(jobs.begin());
        }
        return nullptr;
    }

    void unlist(Job* job) noexcept {
        if (!job->listed) return;
        job->listed = false;
        jobs.erase(std::find(jobs.begin(), jobs.end(), job));
    }
};

thread_local bool on_worker = false;

void* worker_main(void* arg) {
    on_worker = true;
    Pool& pool = *static_cast<Pool*>(arg);
    std::unique_lock lock(pool.mutex);
    for (;;) {
        Job* job = nullptr;
        pool.work_cv.wait(lock, [&] { return (job = pool.pick()) != nullptr; });
        ++job->participants;
        lock.unlock();
        job->work();
        lock.lock();
        if (job->exhausted()) pool.unlist(job);
        if (--job->participants == 0) pool.done_cv.notify_all();
    }
    return nullptr;
}

// The live pool, or null before first use and in a fork child. A pool is
// never destroyed: its workers run until the process ends, and a child
// simply abandons the parent's (its threads do not exist there).
std::atomic<Pool*> live_pool{nullptr};
std::mutex create_mutex;

void before_fork() { create_mutex.lock(); }
void after_fork_parent() { create_mutex.unlock(); }
void after_fork_child() {
    create_mutex.unlock();
    live_pool.store(nullptr, std::memory_order_release);
}

void start_workers(Pool& pool, std::size_t count, std::size_t stack_size) {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return;
    long page = ::sysconf(_SC_PAGESIZE);
    std::size_t page_size = page > 0 ? static_cast<std::size_t>(page) : 4096;
    std::size_t stack = std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN);
    if (stack <= std::numeric_limits<std::size_t>::max() - page_size)
        stack = (stack + page_size - 1) / page_size * page_size;
    ::pthread_attr_setstacksize(&attr, stack);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);

    // Workers never handle signals: they belong to the interpreter's threads.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    for (std::size_t i = 0; i < count; ++i) {
        pthread_t thread;
        if (::pthread_create(&thread, &attr, worker_main, &pool) != 0) {
            std::fprintf(stderr,
                         "orvane_quantum_engine: could not start thread pool worker %zu of %zu; "
                         "continuing with %zu\n",
                         i + 1, count, i);
            std::fflush(stderr);
            break;
        }
        ++pool.workers;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::pthread_attr_destroy(&attr);
}

Pool& the_pool() {
    if (Pool* p = live_pool.load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(create_mutex);
    if (Pool* p = live_pool.load(std::memory_order_acquire)) return *p;

    static const bool fork_handlers =
        ::pthread_atfork(before_fork, after_fork_parent, after_fork_child) == 0;
    (void)fork_handlers;

    std::size_t threads = env_count("ORVANE_QUANTUM_ENGINE_NUM_THREADS", 1, max_threads,
                                    "a whole number from 1 to 1024", warned_threads)
                              .value_or(0);
    if (threads == 0) threads = available_cpus();
    std::size_t stack = env_count("ORVANE_QUANTUM_ENGINE_STACK_SIZE", 1,
                                  std::numeric_limits<std::size_t>::max(),
                                  "a positive whole number of bytes", warned_stack)
                            .value_or(default_stack_size);

    auto* pool = new Pool;
    start_workers(*pool, threads - 1, stack);
    pool->threads = pool->workers + 1;
    live_pool.store(pool, std::memory_order_release);
    return *pool;
}

}  // namespace

std::size_t thread_count() { return the_pool().threads; }

namespace detail {

void run_pieces(std::size_t n, std::size_t grain, void* ctx, PieceBody body) {
    if (n == 0) return;
    grain = std::max<std::size_t>(grain, 1);
    // A map of one piece, or one nested inside a worker, runs here and now.
    if (n <= grain || on_worker) {
        body(ctx, 0, n);
        return;
    }
    Pool& pool = the_pool();
    if (pool.workers == 0) {
        body(ctx, 0, n);
        return;
    }

    Job job;
    job.n = n;
    job.divisor = 2 * pool.threads;
    job.grain = grain;
    job.ctx = ctx;
    job.body = body;
    {
        std::lock_guard lock(pool.mutex);
        pool.jobs.push_back(&job);
        job.listed = true;
        job.participants = 1;  // this thread
    }
    std::size_t helpers = std::min(pool.workers, (n - 1) / grain);
    if (helpers == pool.workers) {
        pool.work_cv.notify_all();
    } else {
        for (std::size_t i = 0; i < helpers; ++i) pool.work_cv.notify_one();
    }

    job.work();

    {
        std::unique_lock lock(pool.mutex);
        pool.unlist(&job);
        --job.participants;
        // Once unlisted no worker can join, so zero participants means no
        // thread touches the job again.
        pool.done_cv.wait(lock, [&] { return job.participants == 0; });
    }
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace detail

}  // namespace oqe::thread_pool
