// The exercise: write swap. After swap(&x, &y), x holds the value y had, and
// y the value x had. Like incrementMe, swap gets only the two addresses.
// The README's command builds it with its checker and says what is still
// wrong.

void swap(double* a, double* b)
{
    // Your code here.
}
