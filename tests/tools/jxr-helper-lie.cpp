// Stand-in for vellumax-jxr-helper that exits with status 0 after a reply that does not hold together. The
// first byte of its input picks the lie:
//   'a' samples shorter than the header says      'b' samples longer than the header says
//   'c' a channel count of 2                      'd' a size above the pixel limit on the command line
//   'e' a wrong magic number                      'f' no reply at all
//   'g' a width of 0                              'h' width x height overflowing 32 bits, few samples
//   anything else: a correct 2 x 1 gray reply
#include "jxr/JXRProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv)
{
    char lie = 0;
    if (read(STDIN_FILENO, &lie, 1) != 1)
        return 1;
    const uint64_t limit = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
    JXRReplyHeader header{kJXRReplyMagic, kJXRReplyVersion, 2, 1, 1, 72.0f, 72.0f};
    size_t samples = 2;
    switch (lie) {
    case 'a': samples = 1; break;
    case 'b': samples = 3; break;
    case 'c':
        header.channels = 2;
        samples = 4;
        break;
    case 'd':
        header.width = static_cast<uint32_t>(limit + 1);
        samples = 0;
        break;
    case 'e': header.magic ^= 1; break;
    case 'f': return 0;
    case 'g':
        header.width = 0;
        samples = 0;
        break;
    case 'h':
        header.width = 0x10000;
        header.height = 0x10001;
        samples = 16;
        break;
    default: break;
    }
    std::vector<uint8_t> reply(sizeof header + samples, 0x80);
    const auto* h = reinterpret_cast<const uint8_t*>(&header);
    std::copy(h, h + sizeof header, reply.begin());
    if (write(kJXRReplyFd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
        return 1;
    return 0;
}
