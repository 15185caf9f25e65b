// XML parser, W3C dates and UTF-8 decoding on arbitrary bytes. Whatever the input, XMLNode::Parse gives a
// tree or XError(-111) (nothing else thrown), the tree's links are consistent and are freed without
// recursion, ParseW3CDate returns (a time or -1, never a throw), and UTF8Decode never steps past the NUL.
#include "XError.h"
#include "XMLNode.h"
#include "XTextUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMaxInput = 1 << 20;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void WalkTree(const XMLNode& container)
{
    std::vector<const XMLNode*> work{&container};
    while (!work.empty()) {
        const XMLNode* node = work.back();
        work.pop_back();
        for (const XMLAttribute* a = node->attributes; a != nullptr; a = a->next) {
            // Every attribute's name is found, and nothing decodes to an embedded NUL.
            Check(XMLNode::GetAttribute(node, a->name.c_str()) != nullptr);
            Check(std::strlen(a->value.c_str()) == a->value.size());
        }
        (void)XMLNode::GetAttribute(node, "Name");
        if (node->text)
            Check(std::strlen(node->text->c_str()) == node->text->size());
        for (const XMLNode* child = node->firstChild; child != nullptr; child = child->nextSibling) {
            Check(child->parent == node);
            Check(!child->name.empty());
            work.push_back(child);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    std::vector<char> text(data, data + size);
    text.push_back('\0');

    {
        XMLNode container;
        try {
            XMLNode::Parse(&container, text.data(), size);
        } catch (const XError& e) {
            Check(e.code == -111);
        }
        WalkTree(container);
    }

    // A time or -1; it must return without throwing. Its reasons for -1 go to standard error, which is
    // silenced for the call so that the fuzzer's own output stays readable.
    std::fflush(stderr);
    const int savedStderr = dup(STDERR_FILENO);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedStderr >= 0 && devNull >= 0)
        dup2(devNull, STDERR_FILENO);
    (void)ParseW3CDate(text.data());
    std::fflush(stderr);
    if (savedStderr >= 0) {
        dup2(savedStderr, STDERR_FILENO);
        close(savedStderr);
    }
    if (devNull >= 0)
        close(devNull);

    const char* p = text.data();
    const char* end = text.data() + std::strlen(text.data());
    while (p < end) {
        uint32_t codePoint = 0;
        const int length = UTF8Decode(&codePoint, p);
        Check(length >= 1 && length <= 4 && p + length <= end);
        Check(length == 1 || codePoint != 0xFFFD || std::memcmp(p, "\xEF\xBF\xBD", 3) == 0);
        p += length;
    }
    return 0;
}
