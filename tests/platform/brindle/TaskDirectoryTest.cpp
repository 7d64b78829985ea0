// The readers of /proc/self/task on their own: what they make of threads in
// each state, a directory that is not there, and that a warm listing and the
// status reads of many threads take nothing from the heap.

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "DumpTesting.h"
#include "ParkedThreads.h"
#include "Sanitizers.h"
#include "platform/brindle/dump/ProcTask.h"

#if defined(WATCHDOGCDR_TEST_ADDRESS_SANITIZER) || defined(WATCHDOGCDR_TEST_THREAD_SANITIZER)
#define TASK_TEST_SANITIZER_NEW 1
#endif

// Counts the allocations of the thread that asks for them.
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;

#if !defined(TASK_TEST_SANITIZER_NEW)
void* operator new(size_t size) {
    if (t_counting)
        ++t_allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}
#endif

namespace {

using namespace brindletest;
using brindle::TaskDirectory;

TEST(TaskDirectoryTest, RegistersAreThereForABlockedThreadOnly) {
    ParkedThreads parked(1, "parked");
    pid_t gone = 0;
    std::thread([&gone] { gone = CurrentTid(); }).join();
    TaskDirectory tasks;

    const std::optional<brindle::BlockedRegisters> blocked = tasks.Registers(parked.Tids()[0]);
    ASSERT_TRUE(blocked);
    EXPECT_NE(blocked->pc, 0u);
    // The stack pointer lies in the parked thread's stack, not in ours.
    pthread_attr_t attributes;
    void* ourStack = nullptr;
    size_t ourSize = 0;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstack(&attributes, &ourStack, &ourSize);
    pthread_attr_destroy(&attributes);
    const uintptr_t ours = reinterpret_cast<uintptr_t>(ourStack);
    EXPECT_FALSE(blocked->sp >= ours && blocked->sp < ours + ourSize);

    std::atomic<bool> stop{false};
    std::atomic<pid_t> spinner{0};
    std::thread spinning([&] {
        spinner = CurrentTid();
        while (!stop) {
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return spinner != 0 && StateOf(spinner) == 'R'; }));
    // Read after the parked thread's, so that an earlier read's text is in the
    // buffer when these find nothing.
    EXPECT_FALSE(tasks.Registers(spinner)) << "a running thread shows none";
    EXPECT_TRUE(tasks.Registers(parked.Tids()[0]));
    EXPECT_FALSE(tasks.Registers(gone)) << "a thread that has gone shows none";
    EXPECT_TRUE(tasks.Registers(parked.Tids()[0]));
    EXPECT_FALSE(tasks.Status(gone));
    stop = true;
    spinning.join();
}

TEST(TaskDirectoryTest, ADirectoryThatIsNotThereIsAnErrorNotAnEmptyList) {
    TaskDirectory missing("/proc/self/no-such-directory");
    std::vector<pid_t> tids{1, 2};
    EXPECT_EQ(missing.List(tids), ENOENT);
    EXPECT_TRUE(tids.empty());
    EXPECT_FALSE(missing.Status(CurrentTid()));

    TaskDirectory present;
    EXPECT_EQ(present.List(tids), 0);
    EXPECT_NE(std::find(tids.begin(), tids.end(), CurrentTid()), tids.end());
    // A second listing starts from the beginning again.
    std::vector<pid_t> again;
    EXPECT_EQ(present.List(again), 0);
    EXPECT_EQ(again.size(), tids.size());
}

TEST(TaskDirectoryTest, WarmListingAndStatusesTakeNothingFromTheHeap) {
#if defined(TASK_TEST_SANITIZER_NEW)
    GTEST_SKIP() << "the sanitizer replaces operator new itself";
#endif
    ParkedThreads parked(100, "a-long-name-");
    TaskDirectory tasks;
    std::vector<pid_t> tids;
    ASSERT_EQ(tasks.List(tids), 0);  // the first listing sizes the vector

    t_allocations = 0;
    t_counting = true;
    const int listed = tasks.List(tids);
    size_t statuses = 0;
    for (const pid_t tid : tids) {
        const std::optional<brindle::TaskStatus> status = tasks.Status(tid);
        statuses += status.has_value();
        tasks.WaitsForSignal(tid, SIGRTMIN + 3);
        tasks.Registers(tid);
    }
    t_counting = false;

    EXPECT_EQ(listed, 0);
    EXPECT_GE(statuses, 100u);
    EXPECT_EQ(t_allocations, 0u);
}

}  // namespace
