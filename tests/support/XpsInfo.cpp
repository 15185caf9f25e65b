/*
 * Produces a JSON report of an XPS document: XpsInfo opens a file and hands the document to
 * XpsInfoOfDocument. For an opened document, that function loads every page, the outline, the core
 * properties and the required-resource counts, and turns each failure into an error code instead
 * of letting it escape. The report is then written field by field in a fixed order with two-space
 * indentation, so its text is stable from run to run. Every string goes through JsonString, which
 * re-decodes the UTF-8 so that malformed input still produces UTF-8 output.
 */
#include "XpsInfo.h"

#include "XDestination.h"
#include "XError.h"
#include "XPSDocument.h"
#include "XPSPage.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <new>
#include <vector>

namespace {

void AppendUTF8(std::string& out, uint32_t code)
{
    // Encodes a code point as 1 to 4 bytes; U+20AC gives E2 82 AC. Its only caller passes values
    // from DecodeUTF8, which never yields surrogates or values above U+10FFFF.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Decodes one well-formed UTF-8 sequence at `i`; U+FFFD and one byte for anything else.
uint32_t DecodeUTF8(const std::string& text, size_t& i)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t length = 0;
    uint32_t code = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, minimum = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut short by the end of the text yields one replacement and moves on by a single
    // byte.
    if (i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800, so it gives U+FFFD,
    // and the two 80 bytes then give one replacement each.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        // Advancing by one byte on any failure lets a valid sequence that starts at the next byte
        // still decode.
        ++i;
        return 0xFFFD;
    }
    i += length;
    return code;
}

std::string Number(int64_t value)
{
    return std::to_string(value);
}

std::string Number(double value)
{
    char buffer[64];
    // to_chars writes the shortest text that reads back as the same double, regardless of the
    // locale, so 793.7 prints as "793.7".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string OptionalString(const std::optional<std::string>& text)
{
    return text ? JsonString(*text) : "null";
}

std::string Destination(const XDestination* destination)
{
    if (!destination)
        return "null";
    std::string out = "{\"kind\":" + Number(static_cast<int64_t>(destination->kind)) + ",\"name\":";
    // URI destinations report their URI under name, with page, x and y null.
    if (destination->kind == XDestinationKindURI) {
        auto uri = static_cast<const XURIDestination*>(destination);
        out += uri->uri ? JsonString(uri->uri.get()) : "null";
        return out + ",\"page\":null,\"x\":null,\"y\":null}";
    }
    const char* name = nullptr;
    if (destination->kind == XDestinationKindNamed)
        name = static_cast<const XNamedDestination*>(destination)->name.get();
    out += name ? JsonString(name) : "null";
    // Other kinds are read as XGotoDestination for page and leftTop; only named destinations also
    // report a name.
    auto go = static_cast<const XGotoDestination*>(destination);
    out += ",\"page\":" + Number(static_cast<int64_t>(go->page)) + ",\"x\":" + Number(go->leftTop.x) +
        ",\"y\":" + Number(go->leftTop.y) + "}";
    return out;
}

// The outline tree as nested arrays, written with an explicit stack: any depth.
void WriteOutline(std::string& out, const XOutlineItem* head)
{
    // open holds the ancestors whose children array is still open, and first says whether the next
    // item needs a leading comma. An item A with child B and sibling C gives
    // [{A...,"children":[{B...,"children":[]}]},{C...,"children":[]}].
    std::vector<const XOutlineItem*> open;
    const XOutlineItem* item = head;
    bool first = true;
    out += "[";
    for (;;) {
        if (item) {
            if (!first)
                out += ",";
            out += "{\"title\":";
            out += item->title ? JsonString(item->title.get()) : "null";
            out += ",\"topLevel\":" + Number(static_cast<int64_t>(item->topLevel));
            out += ",\"dest\":" + Destination(item->destination.get());
            out += ",\"children\":[";
            // Descending leaves the item's object open; it is closed when the walk comes back up
            // from its last child.
            if (item->firstChild) {
                open.push_back(item);
                item = item->firstChild.get();
                first = true;
                continue;
            }
            out += "]}";
            item = item->nextSibling.get();
            first = false;
            continue;
        }
        // At the end of a sibling chain the parent's children array and object are closed and the
        // walk continues with the parent's next sibling; an empty stack ends the walk.
        if (open.empty())
            break;
        const XOutlineItem* parent = open.back();
        open.pop_back();
        out += "]}";
        item = parent->nextSibling.get();
        first = false;
    }
    out += "]";
}

// Runs the action and returns 0 when it completes, the error's code for an XError, and -202 for an
// allocation failure. Other exceptions propagate to the caller.
template <typename F>
int32_t Try(F&& action)
{
    try {
        action();
    } catch (const XError& error) {
        return error.code;
    } catch (const std::bad_alloc&) {
        return -202;
    }
    return 0;
}

} // namespace

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        uint32_t code = DecodeUTF8(text, i);
        switch (code) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (code < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(code));
                out += buffer;
            } else {
                AppendUTF8(out, code);
            }
        }
    }
    return out + "\"";
}

std::string XpsInfoOfDocument(XPSDocument& document, bool opened, const std::string& label)
{
    std::vector<int32_t> loadErrors;
    int32_t outlineError = 0;
    int32_t coreError = 0;
    std::map<std::string, int32_t> resources;
    // A document that failed to open is reported without loading anything, so every loadError and
    // the outline and core error fields stay 0.
    if (opened) {
        for (XPSPage* page = document.pages.get(); page; page = page->next.get()) {
            // The page is made the document's current page before its Load runs.
            document.currentPage = page;
            // Errors are collected by page position, so the pages loop below can match them up.
            loadErrors.push_back(Try([&] { page->Load(); }));
        }
        outlineError = Try([&] { document.LoadOutline(); });
        coreError = Try([&] { document.ReadCoreProperties(); });
        (void)Try([&] { document.CountRequiredResources(resources, 1, document.pageCount); });
    }

    std::string out = "{\n";
    out += "  \"file\": " + JsonString(label) + ",\n";
    out += std::string("  \"opened\": ") + (opened ? "true" : "false") + ",\n";
    out += "  \"error\": " + Number(static_cast<int64_t>(document.lastError())) + ",\n";
    out += "  \"pageCount\": " + Number(static_cast<int64_t>(document.pageCount)) + ",\n";
    out += "  \"fixedDocuments\": [";
    bool first = true;
    for (XPSFixedDocument* fixed = document.fixedDocuments.get(); fixed; fixed = fixed->next.get()) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        out += "{\"part\": " + JsonString(fixed->partName) +
            ", \"structure\": " + OptionalString(fixed->structurePartName) + "}";
    }
    // Empty lists print as [] on the same line; non-empty ones put each element on its own
    // indented line and close on a line of their own.
    out += first ? "],\n" : "\n  ],\n";
    out += "  \"pages\": [";
    first = true;
    size_t position = 0;
    for (XPSPage* page = document.pages.get(); page; page = page->next.get(), ++position) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        // The bounds check gives 0 to pages that have no collected error, as on an unopened
        // document.
        int32_t loadError = position < loadErrors.size() ? loadErrors[position] : 0;
        out += "{\"index\": " + Number(static_cast<int64_t>(page->index)) + ", \"part\": " + JsonString(page->name) +
            ", \"width\": " + Number(static_cast<int64_t>(page->width)) +
            ", \"height\": " + Number(static_cast<int64_t>(page->height)) +
            ", \"loadError\": " + Number(static_cast<int64_t>(loadError)) + "}";
    }
    out += first ? "],\n" : "\n  ],\n";
    out += "  \"linkTargets\": [";
    first = true;
    for (XPSLinkTarget* target = document.linkTargets.get(); target; target = target->next.get()) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        out += "{\"name\": " + JsonString(target->name) +
            ", \"page\": " + Number(static_cast<int64_t>(target->pageIndex)) + "}";
    }
    out += first ? "],\n" : "\n  ],\n";
    out += "  \"outline\": ";
    // null when the document has no outline.
    if (document.outline)
        WriteOutline(out, document.outline.get());
    else
        out += "null";
    out += ",\n";
    out += "  \"outlineError\": " + Number(static_cast<int64_t>(outlineError)) + ",\n";
    out += "  \"coreProperties\": ";
    if (const XPSCoreProperties* core = document.coreProperties.get()) {
        out += "{";
        out += "\"title\": " + OptionalString(core->title);
        out += ", \"subject\": " + OptionalString(core->subject);
        out += ", \"creator\": " + OptionalString(core->creator);
        out += ", \"contentStatus\": " + OptionalString(core->contentStatus);
        out += ", \"category\": " + OptionalString(core->category);
        out += ", \"created\": " + OptionalString(core->created);
        out += ", \"modified\": " + OptionalString(core->modified);
        // The time fields are written as integers, unlike the text fields beside them.
        out += ", \"createdTime\": " + Number(static_cast<int64_t>(core->createdTime));
        out += ", \"modifiedTime\": " + Number(static_cast<int64_t>(core->modifiedTime));
        out += ", \"version\": " + OptionalString(core->version);
        out += ", \"revision\": " + OptionalString(core->revision);
        out += ", \"lastModifiedBy\": " + OptionalString(core->lastModifiedBy);
        out += ", \"lastPrinted\": " + OptionalString(core->lastPrinted);
        out += ", \"lastPrintedTime\": " + Number(static_cast<int64_t>(core->lastPrintedTime));
        out += ", \"contentType\": " + OptionalString(core->contentType);
        out += ", \"description\": " + OptionalString(core->description);
        out += ", \"identifier\": " + OptionalString(core->identifier);
        out += ", \"keywords\": " + OptionalString(core->keywords);
        out += ", \"language\": " + OptionalString(core->language);
        out += "}";
    } else {
        out += "null";
    }
    out += ",\n";
    out += "  \"corePropertiesError\": " + Number(static_cast<int64_t>(coreError)) + ",\n";
    out += "  \"requiredResources\": {";
    first = true;
    // std::map iterates its names in sorted order, so this object does not depend on the order in
    // which the pages use the resources.
    for (const auto& [name, count] : resources) {
        out += first ? "" : ", ";
        first = false;
        out += JsonString(name) + ": " + Number(static_cast<int64_t>(count));
    }
    out += "}\n}\n";
    return out;
}

std::string XpsInfo(const std::filesystem::path& file, const std::string& label, int* exitCode)
{
    XPSDocument document;
    bool opened = document.Open(file);
    // exitCode is optional; when given, it is 0 for an opened document and 1 otherwise, and the
    // report is returned in both cases.
    if (exitCode)
        *exitCode = opened ? 0 : 1;
    return XpsInfoOfDocument(document, opened, label);
}
