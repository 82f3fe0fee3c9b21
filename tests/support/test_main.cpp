// The entry of every unit-test program. A job's keeper is started from the program's own
// file (platform/job.h), so a test program serves as one, as the real program does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/job.h"

int main(int argc, char** argv) {
    platform::serve_as_job_keeper_when_asked(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
