// The program's main, called in-process with cout (and cerr) pointed at
// stand-in buffers, to see what it writes, when it flushes, and what it does
// when a write fails.

#include <cerrno>
#include <cstddef>
#include <iostream>
#include <ostream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// main.cpp's main: the tests are linked with --wrap=main.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's name
extern "C" int __real_main();

namespace {

int programMain()
{
    return __real_main();
}

// Stands in for standard output as stdio drives it: text is held until a
// flush, and each flush with text is one write. The writes numbered in
// failingWrites (from 1) fail as a device does: errno is set and their text
// is lost.
class FakeStdout : public std::streambuf {
public:
    explicit FakeStdout(std::set<int> failingWrites = {}) : failingWrites_(std::move(failingWrites))
    {
    }

    [[nodiscard]] const std::string& written() const { return written_; }
    [[nodiscard]] const std::vector<std::size_t>& writeSizes() const { return writeSizes_; }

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
        const bool fails = failingWrites_.contains(++writes_);
        if (!fails) {
            written_ += pending_;
            writeSizes_.push_back(pending_.size());
        }
        pending_.clear();
        if (fails) {
            errno = EIO;
            return -1;
        }
        return 0;
    }

private:
    std::set<int> failingWrites_;
    int writes_ = 0;
    std::string pending_;
    std::string written_;
    std::vector<std::size_t> writeSizes_;
};

// Refuses every character, as a full device does, leaving errnoOnWrite in errno.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(int errnoOnWrite) : errno_(errnoOnWrite) {}

protected:
    int_type overflow(int_type /*unused*/) override
    {
        errno = errno_;
        return traits_type::eof();
    }

private:
    int errno_;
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

TEST(ProgramOutput, WritesTwoLinesFlushingAfterEach)
{
    FakeStdout out;
    std::stringbuf err;
    const Redirect coutToOut(std::cout, out);
    const Redirect cerrToErr(std::cerr, err);

    EXPECT_EQ(programMain(), 0);

    EXPECT_EQ(out.written(), "Value before : 1.5\nValue after : 2.5\n");
    // The first line is flushed on its own, before the increment runs.
    EXPECT_EQ(out.writeSizes(), (std::vector<std::size_t>{19, 18}));
    EXPECT_EQ(err.str(), "");
}

TEST(ProgramOutput, WriteErrorIsReportedWithTheSystemsReason)
{
    FailingBuffer out(ENOSPC);
    std::stringbuf err;
    const Redirect coutToOut(std::cout, out);
    const Redirect cerrToErr(std::cerr, err);

    EXPECT_EQ(programMain(), 1);
    EXPECT_EQ(err.str(), "increment-demo: write error: No space left on device\n");
}

// A stream can fail with no system call behind it: then no reason, rather than "Success".
TEST(ProgramOutput, WriteErrorWithoutErrnoGivesNoReason)
{
    FailingBuffer out(0);
    std::stringbuf err;
    const Redirect coutToOut(std::cout, out);
    const Redirect cerrToErr(std::cerr, err);

    EXPECT_EQ(programMain(), 1);
    EXPECT_EQ(err.str(), "increment-demo: write error\n");
}

// One write fails and the other would succeed: the failure must neither be
// forgotten after the first line nor missed in the second.
struct PartialFailureCase {
    int failingWrite;
    const char* expectedOutput;
};

void PrintTo(const PartialFailureCase& testCase, std::ostream* out)
{
    *out << "write " << testCase.failingWrite << " fails";
}

class PartialFailure : public testing::TestWithParam<PartialFailureCase> {};

TEST_P(PartialFailure, ReportsItAndWritesNothingAfterIt)
{
    FakeStdout out({GetParam().failingWrite});
    std::stringbuf err;
    const Redirect coutToOut(std::cout, out);
    const Redirect cerrToErr(std::cerr, err);

    EXPECT_EQ(programMain(), 1);
    EXPECT_EQ(out.written(), GetParam().expectedOutput);
    EXPECT_EQ(err.str(), "increment-demo: write error: Input/output error\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, PartialFailure,
                         testing::Values(
                             // The stream stays failed: the second line is not written either.
                             PartialFailureCase{1, ""},
                             PartialFailureCase{2, "Value before : 1.5\n"}));

} // namespace
