// The program's main, called in-process with cout (and cerr) pointed at
// recording buffers, to see what it writes and when it flushes.

#include <cerrno>
#include <cstddef>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// main.cpp's main, renamed by objcopy; main has no C++ name mangling.
extern "C" int incrementDemoMain();

namespace {

// Keeps what is written, and how much had been written at each flush that had
// new text to pass on (a flush with nothing new writes nothing).
class RecordingBuffer : public std::stringbuf {
public:
    [[nodiscard]] const std::vector<std::size_t>& flushedSizes() const { return flushed_; }

protected:
    int sync() override
    {
        const std::size_t size = str().size();
        if (flushed_.empty() || flushed_.back() != size) {
            flushed_.push_back(size);
        }
        return 0;
    }

private:
    std::vector<std::size_t> flushed_;
};

// Refuses every write, as a full device does, leaving errnoOnWrite in errno.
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
    RecordingBuffer out;
    std::stringbuf err;
    const Redirect coutToOut(std::cout, out);
    const Redirect cerrToErr(std::cerr, err);

    EXPECT_EQ(incrementDemoMain(), 0);

    EXPECT_EQ(out.str(), "Value before : 1.5\nValue after : 2.5\n");
    // The first line is flushed on its own, before the increment runs.
    EXPECT_EQ(out.flushedSizes(), (std::vector<std::size_t>{19, 37}));
    EXPECT_EQ(err.str(), "");
}

TEST(ProgramOutput, WriteErrorIsReportedWithTheSystemsReason)
{
    FailingBuffer out(ENOSPC);
    std::stringbuf err;
    const Redirect coutToOut(std::cout, out);
    const Redirect cerrToErr(std::cerr, err);

    EXPECT_EQ(incrementDemoMain(), 1);
    EXPECT_EQ(err.str(), "increment-demo: write error: No space left on device\n");
}

// A stream can fail with no system call behind it: then no reason, rather than "Success".
TEST(ProgramOutput, WriteErrorWithoutErrnoGivesNoReason)
{
    FailingBuffer out(0);
    std::stringbuf err;
    const Redirect coutToOut(std::cout, out);
    const Redirect cerrToErr(std::cerr, err);

    EXPECT_EQ(incrementDemoMain(), 1);
    EXPECT_EQ(err.str(), "increment-demo: write error\n");
}

} // namespace
