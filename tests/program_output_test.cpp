// The program's main, called in-process with cout and cerr pointed at fake
// devices, to see each write it makes, and what it does when one fails.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <ostream>
#include <set>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// main.cpp's main: the tests are linked with --wrap=main.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's name
extern "C" int __real_main();

namespace {

using Writes = std::vector<std::string>;

// The program's expected standard output, one string a line, newline kept.
Writes expectedLines()
{
    std::ifstream file(INCREMENT_DEMO_EXPECTED_OUTPUT);
    Writes lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line + '\n');
    }
    return lines;
}

// A device as stdio drives it: text is held until a flush, and each flush
// with text is one write, recorded as a string. The writes numbered in
// failingWrites (from 1) fail as a device does: errno is set and their text
// is lost.
class FakeDevice : public std::streambuf {
public:
    FakeDevice(std::set<int> failingWrites, int errnoOfFailure)
        : failingWrites_(std::move(failingWrites)), errnoOfFailure_(errnoOfFailure)
    {
    }

    [[nodiscard]] const Writes& writes() const { return writes_; }

protected:
    int_type overflow(int_type character) override
    {
        if (!traits_type::eq_int_type(character, traits_type::eof())) {
            pending_ += traits_type::to_char_type(character);
        }
        return traits_type::not_eof(character);
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        pending_.append(text, static_cast<std::size_t>(count));
        return count;
    }

    int sync() override
    {
        if (pending_.empty()) {
            return 0;
        }
        const bool fails = failingWrites_.contains(++writeCount_);
        if (!fails) {
            writes_.push_back(pending_);
        }
        pending_.clear();
        if (fails) {
            errno = errnoOfFailure_;
            return -1;
        }
        return 0;
    }

private:
    std::set<int> failingWrites_;
    int errnoOfFailure_;
    int writeCount_ = 0;
    std::string pending_;
    Writes writes_;
};

// Points a stream at another buffer for the length of a scope. Restoring the
// buffer also clears any failure the test left on the stream.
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

std::string writeErrorLine(int error)
{
    return std::string("increment-demo: write error: ") + std::strerror(error) + '\n';
}

constexpr std::size_t allLines = std::numeric_limits<std::size_t>::max();

struct OutputCase {
    const char* name;
    std::set<int> failingWrites;
    int errnoOfFailure;
    // How many of the expected lines reach stdout, one write each.
    std::size_t linesWritten;
    Writes stderrWrites;
    int status;
};

void PrintTo(const OutputCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class ProgramOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(ProgramOutput, WritesAndStatus)
{
    const OutputCase& testCase = GetParam();
    const Writes lines = expectedLines();
    ASSERT_FALSE(lines.empty()) << "cannot read " << INCREMENT_DEMO_EXPECTED_OUTPUT;

    FakeDevice out(testCase.failingWrites, testCase.errnoOfFailure);
    FakeDevice err({}, 0);
    int status = -1;
    {
        const Redirect coutToOut(std::cout, out);
        const Redirect cerrToErr(std::cerr, err);
        status = __real_main();
    }

    EXPECT_EQ(status, testCase.status);
    // Each line is flushed on its own, so the first is out before the increment.
    Writes expectedStdout = lines;
    expectedStdout.resize(std::min(testCase.linesWritten, lines.size()));
    EXPECT_EQ(out.writes(), expectedStdout);
    // The error line goes out in one write, so it cannot be torn apart.
    EXPECT_EQ(err.writes(), testCase.stderrWrites);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramOutput,
    testing::Values(
        OutputCase{"EveryWriteSucceeds", {}, 0, allLines, {}, 0},
        // The stream stays failed: the second line is not written either.
        OutputCase{"Write1Fails", {1}, EIO, 0, {writeErrorLine(EIO)}, 1},
        // A failure in the last line is not missed.
        OutputCase{"Write2Fails", {2}, ENOSPC, 1, {writeErrorLine(ENOSPC)}, 1},
        // A stream can fail with no system call behind it: then no reason, rather than "Success".
        OutputCase{"Write1FailsWithoutErrno", {1}, 0, 0, {"increment-demo: write error\n"}, 1}),
    [](const testing::TestParamInfo<OutputCase>& caseInfo) { return caseInfo.param.name; });

} // namespace
