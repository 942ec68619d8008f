// Exercises the thread pool directly for the tests. Each command prints
// plain numbers that the tests compare with values computed in Python.
//   count                 the pool's thread count
//   map N [GRAIN]         Σ (i + 1)·f(i) mod 2^64 over the ordered results,
//                         f(i) = i·0x9E3779B97F4A7C15 mod 2^64
//   filter N K            kept count and Σ (r + 1)·v_r mod 2^64 of the items
//                         i with i mod K == 0 (value i·i)
//   fail N I1 I2 ...      the index carried by the rethrown failure when
//                         the listed items throw
//   nested N              Σ over items of an inner map's sum (orders of 50)
//   concurrent T R N      T threads, R rounds of map N each; prints the
//                         number of rounds whose result was wrong
//   stack                 the largest stack size seen on a worker thread
//   distinct N            how many distinct threads ran the N items
//   quota                 the cgroup CPU limit of a scenario read from
//                         standard input, lines "cgroup LINE", "mount LINE"
//                         and "file PATH FIRST-LINE"; "none" for no limit
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_pool.hpp"

namespace tp = oqe::thread_pool;

namespace {

std::uint64_t f(std::size_t i) { return static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull; }

std::uint64_t positional(const std::vector<std::uint64_t>& v) {
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i + 1) * v[i];
    return s;
}

std::map<std::string, std::string> fake_files;

std::string fake_line(const std::string& path) {
    auto it = fake_files.find(path);
    return it == fake_files.end() ? std::string() : it->second;
}

std::size_t arg(char** argv, int i) { return std::strtoull(argv[i], nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string cmd = argv[1];
    if (cmd == "count") {
        std::printf("%zu\n", tp::thread_count());
    } else if (cmd == "map" && (argc == 3 || argc == 4)) {
        auto v = tp::parallel_map(arg(argv, 2), f, argc == 4 ? arg(argv, 3) : 1);
        std::printf("%zu %" PRIu64 "\n", v.size(), positional(v));
    } else if (cmd == "filter" && argc == 4) {
        std::size_t k = arg(argv, 3);
        auto v = tp::parallel_filter_map(arg(argv, 2), [k](std::size_t i) {
            return i % k == 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(i) * i)
                               : std::nullopt;
        });
        std::printf("%zu %" PRIu64 "\n", v.size(), positional(v));
    } else if (cmd == "fail" && argc >= 4) {
        std::set<std::size_t> bad;
        for (int i = 3; i < argc; ++i) bad.insert(arg(argv, i));
        try {
            tp::parallel_map(arg(argv, 2), [&](std::size_t i) {
                if (bad.count(i)) throw std::runtime_error(std::to_string(i));
                return f(i);
            });
            std::printf("none\n");
        } catch (const std::runtime_error& e) {
            std::printf("%s\n", e.what());
        }
    } else if (cmd == "nested" && argc == 3) {
        auto v = tp::parallel_map(arg(argv, 2), [](std::size_t i) {
            auto inner = tp::parallel_map(50, [i](std::size_t j) { return f(i * 50 + j); });
            std::uint64_t s = 0;
            for (auto x : inner) s += x;
            return s;
        });
        std::printf("%" PRIu64 "\n", positional(v));
    } else if (cmd == "concurrent" && argc == 5) {
        std::size_t threads = arg(argv, 2), rounds = arg(argv, 3), n = arg(argv, 4);
        std::vector<std::uint64_t> expected(n);
        for (std::size_t i = 0; i < n; ++i) expected[i] = f(i);
        std::atomic<std::size_t> wrong{0};
        std::vector<std::thread> callers;
        for (std::size_t t = 0; t < threads; ++t)
            callers.emplace_back([&, t] {
                for (std::size_t r = 0; r < rounds; ++r) {
                    std::size_t len = n - (t + r) % 7;
                    auto v = tp::parallel_map(len, f);
                    if (!std::equal(v.begin(), v.end(), expected.begin())) ++wrong;
                }
            });
        for (auto& c : callers) c.join();
        std::printf("%zu\n", wrong.load());
    } else if (cmd == "stack") {
        pthread_t main_thread = pthread_self();
        auto sizes = tp::parallel_map(64, [&](std::size_t) -> std::size_t {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (pthread_equal(pthread_self(), main_thread)) return 0;
            pthread_attr_t attr;
            std::size_t size = 0;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &size);
                pthread_attr_destroy(&attr);
            }
            return size;
        });
        std::printf("%zu\n", *std::max_element(sizes.begin(), sizes.end()));
    } else if (cmd == "distinct" && argc == 3) {
        std::mutex m;
        std::set<pthread_t> seen;
        tp::parallel_map(arg(argv, 2), [&](std::size_t i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::lock_guard lock(m);
            seen.insert(pthread_self());
            return f(i);
        });
        std::printf("%zu\n", seen.size());
    } else if (cmd == "quota") {
        std::string cgroup, mountinfo, line;
        while (std::getline(std::cin, line)) {
            std::size_t sp = line.find(' ');
            std::string kind = line.substr(0, sp), rest = line.substr(sp + 1);
            if (kind == "cgroup") cgroup += rest + "\n";
            if (kind == "mount") mountinfo += rest + "\n";
            if (kind == "file") {
                std::size_t sp2 = rest.find(' ');
                fake_files[rest.substr(0, sp2)] = rest.substr(sp2 + 1);
            }
        }
        auto limit = oqe::thread_pool::detail::cgroup_cpu_limit(cgroup, mountinfo, fake_line);
        if (limit) std::printf("%zu\n", *limit);
        else std::printf("none\n");
    } else {
        return 2;
    }
    return 0;
}
