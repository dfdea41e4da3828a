#include <gtest/gtest.h>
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

}  // namespace
