// The checker of the exercise in swap.cpp: it calls swap with the addresses
// of two doubles, as main calls incrementMe, and says in a sentence what swap
// did to them. It exits 0 where swap exchanged them, and 1 where it did not.

#include <iostream>

using std::cout;

// The learner's function, in swap.cpp.
void swap(double* a, double* b);

namespace {

// Whether swap(&x, &y) exchanges x and y; where it does not, what it did.
bool swaps(double first, double second)
{
    double x = first;
    double y = second;
    swap(&x, &y);
    if (x == second && y == first) {
        return true;
    }
    cout << "Not yet: x was " << first << " and y was " << second << ", and after swap(&x, &y)\n"
         << "x is " << x << " and y is " << y << ".\n";
    if (x == first && y == second) {
        cout << "Nothing changed. swap must write to the doubles themselves, *a and *b.\n"
                "Swapping copies of their values, or the pointers a and b, changes\n"
                "only swap's own variables, which are gone when it returns.\n";
    } else if (x == y) {
        cout << "Both hold the same value: one was written over before its old\n"
                "value was kept. Keep one of them in a local double first.\n";
    }
    return false;
}

} // namespace

int main()
{
    // A second pair, so that a swap that writes the first pair's values,
    // whatever it is given, does not pass.
    constexpr double firstX = 1.5;
    constexpr double firstY = 2.5;
    constexpr double secondX = -4.0;
    constexpr double secondY = 8.25;
    if (!swaps(firstX, firstY) || !swaps(secondX, secondY)) {
        return 1;
    }
    cout << "Right: swap(&x, &y) exchanged x and y through their addresses.\n";
    return 0;
}
