// Stand-in for vellumax-jxr-helper that dies of SIGABRT after writing part of a reply, as jxrlib does on a
// failed assertion.
#include "jxr/JXRProtocol.h"

#include <cstdlib>
#include <unistd.h>

int main()
{
    const JXRReplyHeader header{kJXRReplyMagic, kJXRReplyVersion, 1, 1, 1, 96.0f, 96.0f};
    if (write(kJXRReplyFd, &header, sizeof header) < 0)
        return 1;
    std::abort();
}
