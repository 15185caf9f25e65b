// Stand-in for vellumax-jxr-helper that never finishes, as jxrlib may on a damaged codestream.
#include <unistd.h>

int main()
{
    for (;;)
        pause();
}
