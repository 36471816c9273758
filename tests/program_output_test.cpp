// The test program's entry point, and main, called in-process with cout on
// a device that fails without a system call behind it. A real failed write
// always sets errno, so only here can the error line be seen without a
// reason; the cli tests hold the rest of main's output and statuses on the
// program itself.

#include <array>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include <gtest/gtest.h>

// The test program is linked with --wrap=main, so the start-up code calls
// __wrap_main, which runs the tests, and main.cpp's own main stays callable
// as __real_main. It is called as a process calls it, with argc and argv,
// whether or not it reads them.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's name
extern "C" int __real_main(int argc, char** argv);

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's name
extern "C" int __wrap_main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// The value of NAME in expected_status.txt, the rest of its line past the
// blanks, with \n as a newline.
std::string expectedStatusValue(const std::string& name)
{
    std::ifstream file(INCREMENT_DEMO_EXPECTED_STATUS);
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key != name) {
            continue;
        }
        std::string value;
        std::getline(fields >> std::ws, value);
        if (const auto escape = value.find("\\n"); escape != std::string::npos) {
            value.erase(escape, 2);
            value.insert(escape, 1, '\n');
        }
        return value;
    }
    return {};
}

// Takes every character, and fails each flush with errno cleared.
class FailingDevice : public std::streambuf {
protected:
    int_type overflow(int_type character) override { return traits_type::not_eof(character); }
    std::streamsize xsputn(const char* /*text*/, std::streamsize count) override { return count; }
    int sync() override
    {
        errno = 0;
        return -1;
    }
};

// Points a stream at another buffer for the length of a scope. Restoring the
// buffer also clears the failure the test left on the stream.
class Redirect {
public:
    Redirect(std::ostream& stream, std::streambuf& buffer)
        : stream_(stream), saved_(stream.rdbuf(&buffer))
    {
    }
    ~Redirect() { stream_.rdbuf(saved_); }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;
    Redirect(Redirect&&) = delete;
    Redirect& operator=(Redirect&&) = delete;

private:
    std::ostream& stream_;
    std::streambuf* saved_;
};

TEST(ProgramOutput, WriteFailsWithoutErrno)
{
    const std::string line = expectedStatusValue("write_error_without_reason");
    const std::string status = expectedStatusValue("status_write_error");
    ASSERT_FALSE(line.empty() || status.empty())
        << "cannot read " << INCREMENT_DEMO_EXPECTED_STATUS;

    FailingDevice out;
    std::stringbuf err;
    std::string programName = "increment-demo";
    std::array<char*, 2> arguments = {programName.data(), nullptr};
    int exitStatus = -1;
    {
        const Redirect coutToOut(std::cout, out);
        const Redirect cerrToErr(std::cerr, err);
        exitStatus = __real_main(1, arguments.data());
    }
    EXPECT_EQ(std::to_string(exitStatus), status);
    EXPECT_EQ(err.str(), line);
}

} // namespace
