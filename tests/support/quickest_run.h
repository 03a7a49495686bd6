#pragma once

#include <algorithm>
#include <chrono>

namespace tavero::test {

// The quickest of a few runs of an action, so that one slow moment of a shared machine does not
// decide a test that compares the times of a small and a large input.
template<typename Action>
std::chrono::steady_clock::duration quickestRun(Action&& action, int runs = 5)
{
    auto best = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < runs; ++attempt) {
        auto start = std::chrono::steady_clock::now();
        action();
        best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return best;
}

}
