#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#include <vector>

#include "common/posix/SignalPipe.h"

namespace {

volatile sig_atomic_t g_Before = 0;
void Before(int)
{
    g_Before = g_Before + 1;
}

// Runs `body` in a child process that may take at most ten seconds; its exit status.
template <typename Body>
int InChild(Body body)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A signal reaches the reader as its number; a Wake as 0; and when the pipe goes
// the action from before comes back.
TEST(SignalPipe, DeliversSignalsAndWakesAndGivesTheActionBack)
{
    struct sigaction before {};
    before.sa_handler = Before;
    sigemptyset(&before.sa_mask);
    struct sigaction saved {};
    sigaction(SIGUSR1, &before, &saved);
    {
        SignalPipe pipe({SIGUSR1, SIGUSR2});
        ASSERT_TRUE(pipe.Installed());
        SignalPipe second({SIGUSR1});
        EXPECT_FALSE(second.Installed()) << "one at a time";
        EXPECT_EQ(pipe.Drain(), std::vector<int>());
        raise(SIGUSR1);
        raise(SIGUSR2);
        std::thread waker([&pipe] { pipe.Wake(); });
        waker.join();
        ASSERT_TRUE(pipe.WaitReadable());
        EXPECT_EQ(pipe.Drain(), (std::vector<int>{SIGUSR1, SIGUSR2, 0}));
        EXPECT_EQ(g_Before, 0);
    }
    raise(SIGUSR1);
    EXPECT_EQ(g_Before, 1) << "the action from before is back";
    sigaction(SIGUSR1, &saved, nullptr);
}

// The handler never blocks, even with a pipe that nobody reads and is full; and
// the pipe's ends stay clear of standard input, output and error, even when the
// program was started with them closed.
TEST(SignalPipe, NeverBlocksAndKeepsClearOfTheStandardStreams)
{
    EXPECT_EQ(0, InChild([] {
        SignalPipe pipe({SIGUSR1});
        // The smallest pipe the kernel gives fills after a page of signals; the
        // 64 KiB of the usual one take a hundred thousand, which a busy machine
        // delivers more slowly than the alarm allows.
        const int size = fcntl(pipe.ReadFd(), F_SETPIPE_SZ, 4096);
        if (size <= 0)
            return 3;
        for (int i = 0; i < 3 * size; ++i)
            raise(SIGUSR1);
        return pipe.Drain().size() == size_t(size) ? 0 : 1;
    })) << "14 would be the alarm: a handler blocked on the full pipe";
    EXPECT_EQ(0, InChild([] {
        for (int fd = 0; fd < 3; ++fd)
            close(fd);
        SignalPipe pipe({SIGUSR1});
        if (!pipe.Installed() || pipe.ReadFd() <= 2)
            return 1;
        raise(SIGUSR1);
        return pipe.Drain() == std::vector<int>{SIGUSR1} ? 0 : 2;
    }));
}

}  // namespace
