// GoogleTest from the Windows prefix, discovered and run under Wine; the
// tests check what the -posix compilers are there for: the standard threads.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

TEST(WindowsThreads, MutexKeepsCountsExact)
{
    std::mutex m;
    long count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) {
                std::lock_guard<std::mutex> lock(m);
                ++count;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(count, 400000);
}

TEST(WindowsThreads, ConditionVariableHandsOver)
{
    std::mutex m;
    std::condition_variable cv;
    int stage = 0;
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return stage == 1; });
        stage = 2;
        cv.notify_one();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        stage = 1;
        cv.notify_one();
        cv.wait(lock, [&] { return stage == 2; });
    }
    other.join();
    EXPECT_EQ(stage, 2);
}
