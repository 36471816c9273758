/* The floor for any program that writes two lines: the same two write(2)
 * calls as increment-demo, with no stream library behind them. Linked as
 * a static-pie, as increment-demo is by default, by bench/startup.sh. */

#include <unistd.h>

int main(void)
{
    static const char before[] = "Value before : 1.5\n";
    static const char after[] = "Value after : 2.5\n";
    if (write(1, before, sizeof before - 1) != (ssize_t)(sizeof before - 1) ||
        write(1, after, sizeof after - 1) != (ssize_t)(sizeof after - 1)) {
        return 1;
    }
    return 0;
}
