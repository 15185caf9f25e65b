// The validated number fields on arbitrary text: every kind's typing and end rules and the page-list filter
// return without a fault, typing what typing left changes nothing more (a fixed point), and the page list
// keeps only its allowed characters.
#include "core/NumberFieldRules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int k = 0; k < kNumberFieldKindCount; ++k) {
        const auto kind = static_cast<NumberFieldKind>(k);
        const std::string typed = NumberFieldTyping(kind, text);
        Check(NumberFieldTyping(kind, typed) == typed);
        (void)NumberFieldEnd(kind, text);
        (void)NumberFieldEnd(kind, typed);
    }
    const std::string list = PageListFilter(text);
    Check(list.find_first_not_of("1234567890-,") == std::string::npos);
    Check(PageListFilter(list).size() <= list.size());
    (void)LeadingInteger(text);
    return 0;
}
