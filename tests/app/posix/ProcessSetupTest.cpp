#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "app/posix/ProcessSetup.h"
#include "tests/firmware/FirmwareTestSupport.h"

namespace {

class FileSizeLimit : public firmware_test::DialogTest {};

// Builds a page image of 8 KiB in a child process whose files may not grow
// beyond 1 KiB; the child's end tells how it went.
TEST_F(FileSizeLimit, APageImageBeyondTheLimitIsReportedNotKilled)
{
    struct Case {
        const char* what;
        bool prepared;
    };
    program.Write("fw.bin", std::string(8192, 'f'));
    for (const Case c : {Case{"as the program starts", true}, Case{"without the start-up", false}}) {
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            const struct rlimit limit = {1024, 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            if (c.prepared)
                PrepareProcess();
            const bool built = dlg.BuildPageImage("fw.bin");
            const bool reported = host.boxes.size() == 1 &&
                                  host.boxes[0].text == "Unable to write the temporary firmware file.";
            _exit(!built && reported ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.prepared) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": status " << status;
            // The partial image is not held: the cancel that follows removes it.
            dlg.DeletePageImage();
            EXPECT_FALSE(temp.Exists("Hex.tmp")) << c.what;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << c.what << ": status " << status;
        }
    }
}

// A program started with some of its standard streams closed (>&- 2>&- <&-):
// after the start-up they are open on /dev/null, and what it opens next (the
// Ctrl-C pipe) gets numbers of its own, so that its output never lands there.
TEST(StandardStreams, ClosedOnesAreOpenedOnDevNullBeforeAnythingElse)
{
    struct Case {
        const char* what;
        bool closed[3];
    };
    struct stat null {};
    ASSERT_EQ(stat("/dev/null", &null), 0);
    for (const Case& c : {Case{"all three", {true, true, true}}, Case{"output and error", {false, true, true}},
                          Case{"input and error", {true, false, true}}, Case{"error only", {false, false, true}},
                          Case{"input only", {true, false, false}}, Case{"none", {false, false, false}}}) {
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            for (int fd = 0; fd < 3; ++fd)
                if (c.closed[fd])
                    close(fd);
            PrepareProcess();
            int code = 0;
            for (int fd = 0; fd < 3; ++fd) {
                struct stat status {};
                if (fstat(fd, &status) != 0)
                    code |= 1;
                else if (c.closed[fd] && status.st_rdev != null.st_rdev)
                    code |= 2;
            }
            if ((fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY && c.closed[0])
                code |= 4;
            int ends[2];
            if (pipe(ends) != 0 || ends[0] < 3 || ends[1] < 3)
                code |= 8;
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": status " << status;
    }
}

}  // namespace
