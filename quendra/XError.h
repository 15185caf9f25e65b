#pragma once

#include <cstdint>
#include <exception>

#include "XErrorCodes.h"

// The one exception type of the libraries. It carries the library's integer failure code (nearly always
// negative, named in XErrorCodes.h); callers switch on `code`, never on a message.
class XError : public std::exception {
public:
    explicit XError(int32_t c) noexcept : code(c) {}
    const char* what() const noexcept override { return "XError"; }

    int32_t code;
};
