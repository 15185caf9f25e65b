// The store answer's value scanner on arbitrary bytes. Whatever the input, bytes that are UTF-8 are scanned for
// "bundleId" and "trackId" without reading past the text, without looping forever on a broken "\u" escape,
// and the value, when found, is never longer than the text and converts back to UTF-8.
#include "core/MacAppStoreRating.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr size_t kMaxInput = 1 << 20;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const std::optional<std::u16string> text =
        UTF8ToUTF16Strict(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!text)
        return 0;
    for (std::u16string_view key : {std::u16string_view(u"bundleId"), std::u16string_view(u"trackId")}) {
        const std::optional<std::u16string> value = MacAppStoreRating::valueForKey_inJSON(key, *text);
        if (value) {
            Check(value->size() <= text->size());
            Check(UTF16ToUTF8Lenient(*value).size() <= 3 * value->size());
        }
    }
    return 0;
}
