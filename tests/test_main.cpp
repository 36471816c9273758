// The test program's entry point. The executable is linked with --wrap=main,
// so the start-up code calls __wrap_main, and main.cpp's own main stays
// callable, as __real_main, from the tests.

#include <gtest/gtest.h>

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's name
extern "C" int __wrap_main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
