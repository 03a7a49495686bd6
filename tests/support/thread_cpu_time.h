#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>

namespace tavero::test {

// The CPU time this thread spent in the least costly of a few runs of an action. Unlike wall
// time it leaves out whatever else a busy machine runs meanwhile; it leaves out work handed to
// another thread or process as well, so the action must do the work being measured itself.
template<typename Action>
std::chrono::nanoseconds threadCPUTime(Action&& action, int runs = 3)
{
    auto now = [] {
        timespec time {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    };
    auto least = std::chrono::nanoseconds::max();
    for (int run = 0; run < runs; ++run) {
        const auto start = now();
        action();
        least = std::min(least, now() - start);
    }
    return least;
}

// How many times as much CPU time the large input took as the small one.
inline double growth(std::chrono::nanoseconds small, std::chrono::nanoseconds large)
{
    return static_cast<double>(large.count()) / static_cast<double>(std::max<std::chrono::nanoseconds::rep>(small.count(), 1));
}

}
