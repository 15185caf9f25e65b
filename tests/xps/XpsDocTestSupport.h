/*
 * Opens an XPSDocument over package bytes held in the same object, so a test reaches the document
 * through -> and reads opened to learn whether OpenStream succeeded.
 */
#pragma once

#include "XMemoryStream.h"
#include "XPSDocument.h"
#include "XpsBuilder.h"

#include <memory>
#include <string>

// A document opened over the bytes of a builder package, kept alive together with them.
struct OpenedXps {
    // Declared before document, so it is destroyed after it; the memory stream is built over this
    // string's data.
    std::string bytes;
    std::unique_ptr<XPSDocument> document = std::make_unique<XPSDocument>();
    bool opened = false;

    XPSDocument* operator->() const { return document.get(); }
};

inline std::unique_ptr<OpenedXps> OpenBytes(std::string bytes)
{
    auto result = std::make_unique<OpenedXps>();
    result->bytes = std::move(bytes);
    result->opened = result->document->OpenStream(
        new XMemoryStream(reinterpret_cast<const uint8_t*>(result->bytes.data()), result->bytes.size()));
    return result;
}

inline std::unique_ptr<OpenedXps> OpenXps(const XpsBuilder& builder)
{
    return OpenBytes(builder.bytes());
}
