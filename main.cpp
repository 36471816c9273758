// increment-demo: a routine changes its caller's variable through the
// variable's address. main prints a double, hands its address to incrementMe,
// and prints it again.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

using std::cerr;
using std::cout;
using std::endl;
using std::strerror;
using std::string;

// Adds one to the int at ptr, which must point at a live, writable int.
// INT_MAX wraps to INT_MIN: signed overflow is undefined, so the sum is taken
// in unsigned arithmetic, where it wraps, and converted back, which C++20
// defines as two's complement.
void incrementMe(int* ptr)
{
    *ptr = static_cast<int>(static_cast<unsigned int>(*ptr) + 1U);
}

// Adds one to the double at ptr, in place, with ordinary IEEE 754 rounding.
// ptr must point at a live, writable double. Nothing checks it: a null or
// dangling ptr is undefined behaviour, and usually a crash.
void incrementMe(double* ptr)
{
    *ptr += 1.0;
}

namespace {

// A failed write leaves cout failed and errno set by the system call. Like the
// standard Unix tools, say so on standard error and exit non-zero rather than
// report success. The flush comes first so that nothing is left to fail
// unnoticed at exit.
int exitStatusOfOutput()
{
    if (!cout.flush().fail()) {
        return 0;
    }
    const int error = errno;
    string message = "increment-demo: write error";
    if (error != 0) {
        message += ": ";
        message += strerror(error);
    }
    message += '\n';
    // One insertion is one write: the line cannot be torn apart by another
    // process writing to the same standard error.
    cerr << message;
    return 1;
}

} // namespace

int main()
{
    double myDouble = 1.5;

    // endl, not '\n': it also flushes, so each line is out before the next step.
    cout << "Value before : " << myDouble << endl;
    incrementMe(&myDouble);
    cout << "Value after : " << myDouble << endl;

    return exitStatusOfOutput();
}
