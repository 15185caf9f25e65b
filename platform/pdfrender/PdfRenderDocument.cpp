#include "PdfRenderDocument.h"

#include "CairoHandles.h"
#include "PlatformIO.h"
#include "PlatformLibrary.h"
#include "PlatformPdfSurface.h"
#include "canvas/Canvas.h"
#include "textprint/StyledText.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// poppler-glib (and the GLib functions its objects need) loaded on first use, so that a process that opens no
// PDF document does not load it and the dozen libraries it brings at start-up. The types are poppler's own.
struct Poppler {
    decltype(&poppler_document_new_from_fd) documentNewFromFd;
    decltype(&poppler_document_get_n_pages) documentGetNPages;
    decltype(&poppler_document_get_page) documentGetPage;
    decltype(&poppler_error_quark) errorQuark;
    decltype(&poppler_page_get_crop_box) pageGetCropBox;
    decltype(&poppler_page_get_size) pageGetSize;
    decltype(&poppler_page_get_text) pageGetText;
    decltype(&poppler_page_get_text_attributes) pageGetTextAttributes;
    decltype(&poppler_page_free_text_attributes) pageFreeTextAttributes;
    decltype(&poppler_page_get_text_layout) pageGetTextLayout;
    decltype(&poppler_page_render) pageRender;
    decltype(&poppler_page_render_for_printing) pageRenderForPrinting;
    decltype(&g_object_unref) objectUnref;
    decltype(&g_error_free) errorFree;
    decltype(&g_free) free;
    decltype(&g_utf8_to_utf16) utf8ToUtf16;
    decltype(&g_utf8_validate) utf8Validate;
    decltype(&g_utf8_make_valid) utf8MakeValid;
};

const Poppler* LoadPoppler()
{
    static Poppler poppler;
    // The GLib functions come through the library's own dependencies.
    PlatformFunctionFinder finder(PlatformOpenLibrary(VELLUMAX_POPPLER_GLIB_SONAME));
    finder.Find("poppler_document_new_from_fd", poppler.documentNewFromFd);
    finder.Find("poppler_document_get_n_pages", poppler.documentGetNPages);
    finder.Find("poppler_document_get_page", poppler.documentGetPage);
    finder.Find("poppler_error_quark", poppler.errorQuark);
    finder.Find("poppler_page_get_crop_box", poppler.pageGetCropBox);
    finder.Find("poppler_page_get_size", poppler.pageGetSize);
    finder.Find("poppler_page_get_text", poppler.pageGetText);
    finder.Find("poppler_page_get_text_attributes", poppler.pageGetTextAttributes);
    finder.Find("poppler_page_free_text_attributes", poppler.pageFreeTextAttributes);
    finder.Find("poppler_page_get_text_layout", poppler.pageGetTextLayout);
    finder.Find("poppler_page_render", poppler.pageRender);
    finder.Find("poppler_page_render_for_printing", poppler.pageRenderForPrinting);
    finder.Find("g_object_unref", poppler.objectUnref);
    finder.Find("g_error_free", poppler.errorFree);
    finder.Find("g_free", poppler.free);
    finder.Find("g_utf8_to_utf16", poppler.utf8ToUtf16);
    finder.Find("g_utf8_validate", poppler.utf8Validate);
    finder.Find("g_utf8_make_valid", poppler.utf8MakeValid);
    if (!finder.Loaded("PDF documents cannot be opened: poppler-glib not found\n"))
        return nullptr;
    return &poppler; // the library stays loaded for the life of the process
}

// The loaded functions, or null when poppler-glib cannot be loaded. Every call below that takes a poppler
// object comes after a document was opened, so the functions are there.
const Poppler* GetPoppler()
{
    static const Poppler* const loaded = LoadPoppler();
    return loaded;
}

// poppler's words for a refusal go to `reason` when given.
PopplerDocument* OpenPoppler(
    int fd, const std::optional<std::string>& password, bool& encrypted, std::string* reason = nullptr)
{
    encrypted = false;
    const Poppler* poppler = GetPoppler();
    if (!poppler) {
        if (reason)
            *reason = "the PDF library (poppler) cannot be loaded";
        return nullptr;
    }
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        if (reason)
            *reason = std::strerror(errno);
        return nullptr;
    }
    GError* error = nullptr;
    // poppler owns `copy` from here on, whether it opens or not.
    PopplerDocument* document = poppler->documentNewFromFd(copy, password ? password->c_str() : nullptr, &error);
    if (!document && error) {
        encrypted = error->domain == poppler->errorQuark() && error->code == POPPLER_ERROR_ENCRYPTED;
        if (reason && error->message)
            *reason = error->message;
    }
    if (error)
        poppler->errorFree(error);
    return document;
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

// poppler's page text, owned: valid UTF-8 in poppler's own buffer when it is (the usual case), else a valid
// copy (a damaged sequence becomes U+FFFD).
class PopplerText {
public:
    PopplerText(const Poppler& poppler, char* text) : m_Poppler(poppler), m_Text(text)
    {
        if (!m_Text)
            return;
        const char* end = nullptr;
        if (!poppler.utf8Validate(m_Text, -1, &end)) {
            char* valid = poppler.utf8MakeValid(m_Text, -1);
            poppler.free(m_Text);
            m_Text = valid;
            end = valid ? valid + std::strlen(valid) : nullptr;
        }
        if (m_Text)
            m_Size = static_cast<size_t>(end - m_Text);
    }
    ~PopplerText() { m_Poppler.free(m_Text); }
    PopplerText(const PopplerText&) = delete;
    PopplerText& operator=(const PopplerText&) = delete;

    std::string_view View() const { return {m_Text ? m_Text : "", m_Size}; }

private:
    const Poppler& m_Poppler;
    char* m_Text = nullptr;
    size_t m_Size = 0;
};

// The style of one attribute run: the font name less a subset tag ("ABCDEF+"), weight and slant read from it.
TextStyle StyleOfAttributes(const PopplerTextAttributes& attributes)
{
    TextStyle style;
    std::string_view name = attributes.font_name ? attributes.font_name : "";
    if (name.size() > 7 && name[6] == '+' &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        name.remove_prefix(7);
    style.family = std::string(name);
    auto has = [&](std::string_view word) { return name.find(word) != std::string_view::npos; };
    style.bold = has("Bold") || has("Black") || has("Heavy");
    style.italic = has("Italic") || has("Oblique");
    style.underline = attributes.is_underlined != FALSE;
    if (std::isfinite(attributes.font_size) && attributes.font_size > 0)
        style.size = attributes.font_size;
    style.red = static_cast<uint8_t>(attributes.color.red >> 8);
    style.green = static_cast<uint8_t>(attributes.color.green >> 8);
    style.blue = static_cast<uint8_t>(attributes.color.blue >> 8);
    return style;
}

} // namespace

PdfRenderDocument::PdfRenderDocument(int fd, void* document, std::optional<std::string> password)
    : m_Fd(fd), m_Document(document), m_Password(std::move(password))
{}

PdfRenderDocument::~PdfRenderDocument()
{
    if (m_Document)
        GetPoppler()->objectUnref(m_Document);
    if (m_Fd >= 0)
        close(m_Fd);
}

std::unique_ptr<PdfRenderDocument> PdfRenderDocument::Open(
    const std::string& path, PdfOpenStatus* status, std::string* reason)
{
    PdfOpenStatus ignored;
    if (!status)
        status = &ignored;
    *status = PdfOpenStatus::Failed;
    if (path.empty() || path.find('\0') != std::string::npos) {
        if (reason)
            *reason = "no file name";
        return nullptr;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (reason)
            *reason = std::string("the file cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    return OpenDescriptor(fd, status, reason);
}

std::unique_ptr<PdfRenderDocument> PdfRenderDocument::OpenData(
    const uint8_t* data, size_t length, PdfOpenStatus* status, std::string* reason)
{
    PdfOpenStatus ignored;
    if (!status)
        status = &ignored;
    *status = PdfOpenStatus::Failed;
    if (!data || length == 0) {
        if (reason)
            *reason = "no bytes";
        return nullptr;
    }
    const int fd = memfd_create("pdf", MFD_CLOEXEC);
    if (fd < 0 || PlatformWriteAll(fd, data, length) != PlatformIOResult::kDone || lseek(fd, 0, SEEK_SET) != 0) {
        if (reason)
            *reason = std::string("the bytes cannot be held: ") + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    return OpenDescriptor(fd, status, reason);
}

std::unique_ptr<PdfRenderDocument> PdfRenderDocument::OpenDescriptor(int fd, PdfOpenStatus* status, std::string* reason)
{
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (reason)
            *reason = "not a regular file";
        close(fd);
        return nullptr;
    }
    bool encrypted = false;
    std::string words;
    PopplerDocument* document = OpenPoppler(fd, std::nullopt, encrypted, &words);
    if (!document && !encrypted) {
        if (reason)
            *reason = words.empty() ? "not a PDF file that can be read" : words;
        close(fd);
        return nullptr;
    }
    *status = document ? PdfOpenStatus::Opened : PdfOpenStatus::Locked;
    return std::unique_ptr<PdfRenderDocument>(new PdfRenderDocument(fd, document, std::nullopt));
}

std::unique_ptr<PdfRenderDocument> PdfRenderDocument::OpenFd(int fd, PdfOpenStatus* status, std::string* reason)
{
    PdfOpenStatus ignored;
    if (!status)
        status = &ignored;
    *status = PdfOpenStatus::Failed;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        if (reason)
            *reason = std::strerror(errno);
        return nullptr;
    }
    return OpenDescriptor(copy, status, reason);
}

std::string PdfRenderDocument::PasswordRefusal(const std::string& password) const
{
    bool encrypted = false;
    std::string words;
    PopplerDocument* document = OpenPoppler(m_Fd, password, encrypted, &words);
    if (document) {
        GetPoppler()->objectUnref(document);
        return {};
    }
    return words.empty() ? "the password does not open the document" : words;
}

bool PdfRenderDocument::Unlock(const std::string& password)
{
    bool encrypted = false;
    PopplerDocument* document = OpenPoppler(m_Fd, password, encrypted);
    if (!document)
        return false;
    if (m_Document)
        GetPoppler()->objectUnref(m_Document);
    m_Document = document;
    m_Password = password;
    return true;
}

bool PdfRenderDocument::AcceptsPassword(const std::string& password) const
{
    bool encrypted = false;
    PopplerDocument* document = OpenPoppler(m_Fd, password, encrypted);
    if (!document)
        return false;
    GetPoppler()->objectUnref(document);
    return true;
}

std::unique_ptr<PdfRenderDocument> PdfRenderDocument::Reopen() const
{
    if (!m_Document)
        return nullptr;
    const int fd = fcntl(m_Fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    bool encrypted = false;
    PopplerDocument* document = OpenPoppler(fd, m_Password, encrypted);
    if (!document) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<PdfRenderDocument>(new PdfRenderDocument(fd, document, m_Password));
}

int PdfRenderDocument::PageCount() const
{
    return m_Document ? GetPoppler()->documentGetNPages(static_cast<PopplerDocument*>(m_Document)) : 0;
}

void* PdfRenderDocument::GetPage(int n) const
{
    if (!m_Document || n < 1 || n > PageCount())
        return nullptr;
    return GetPoppler()->documentGetPage(static_cast<PopplerDocument*>(m_Document), n - 1);
}

std::optional<PdfRenderPageBox> PdfRenderDocument::PageBox(int n) const
{
    auto* page = static_cast<PopplerPage*>(GetPage(n));
    if (!page)
        return std::nullopt;
    PopplerRectangle crop{};
    GetPoppler()->pageGetCropBox(page, &crop);
    PdfRenderPageBox box;
    box.x0 = crop.x1;
    box.y0 = crop.y1;
    box.x1 = crop.x2;
    box.y1 = crop.y2;
    GetPoppler()->pageGetSize(page, &box.width, &box.height);
    GetPoppler()->objectUnref(page);
    return box;
}

long PdfRenderDocument::PageTextLength(int n) const
{
    auto* page = static_cast<PopplerPage*>(GetPage(n));
    if (!page)
        return -1;
    long units = 0;
    if (char* text = GetPoppler()->pageGetText(page)) {
        glong count = 0;
        if (gunichar2* utf16 = GetPoppler()->utf8ToUtf16(text, -1, nullptr, &count, nullptr)) {
            units = count;
            GetPoppler()->free(utf16);
        }
        GetPoppler()->free(text);
    }
    GetPoppler()->objectUnref(page);
    return units;
}

std::optional<std::string> PdfRenderDocument::PageText(int n) const
{
    auto* page = static_cast<PopplerPage*>(GetPage(n));
    if (!page)
        return std::nullopt;
    const PopplerText text(*GetPoppler(), GetPoppler()->pageGetText(page));
    GetPoppler()->objectUnref(page);
    return std::string(text.View());
}

namespace {

// Byte offset of each character of poppler's text (valid UTF-8: a character starts at every byte that is not a
// continuation byte), and the text's size last.
std::vector<size_t> CharacterOffsets(std::string_view text)
{
    std::vector<size_t> offsets;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            offsets.push_back(i);
    }
    offsets.push_back(text.size());
    return offsets;
}

bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\t';
}

// The rule of PdfTextWideGaps over valid UTF-8 `text` and one box per character given by `boxAt(i)` (left, top,
// right, bottom): `mark(character, byte)` is called, in text order, for each character the gap goes before.
// Nothing is marked when `boxCount` is not the number of characters. `wordGaps` is scratch space. Each line is
// walked twice over its bytes: once for its word gaps (their median), once for the gaps against it.
template <typename BoxAt, typename Mark>
void MarkWideGaps(std::string_view text, size_t boxCount, BoxAt boxAt, Mark mark, std::vector<double>& wordGaps)
{
    size_t count = 0;
    for (const char c : text)
        count += IsContinuation(c) ? 0 : 1;
    if (boxCount != count)
        return;
    size_t lineByte = 0; // where the line starts
    size_t lineCharacter = 0; // its first character's index
    while (lineByte < text.size()) {
        size_t lineEnd = text.find('\n', lineByte);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        // The gaps across the line's spaces: a space with a character other than a blank on each side.
        wordGaps.clear();
        size_t character = lineCharacter;
        bool spaceAfterWord = false; // the character before is a space that follows one other than a blank
        bool word = false; // the character before is not a blank
        for (size_t b = lineByte; b < lineEnd; ++b) {
            const char c = text[b];
            if (IsContinuation(c))
                continue;
            const bool blank = IsBlank(c);
            if (!blank && spaceAfterWord)
                wordGaps.push_back(boxAt(character).x0 - boxAt(character - 2).x1);
            spaceAfterWord = c == ' ' && word;
            word = !blank;
            ++character;
        }
        double median = 0;
        if (!wordGaps.empty()) {
            std::nth_element(
                wordGaps.begin(), wordGaps.begin() + static_cast<std::ptrdiff_t>(wordGaps.size() / 2), wordGaps.end());
            median = std::max(0.0, wordGaps[wordGaps.size() / 2]);
        }
        character = lineCharacter;
        word = false;
        for (size_t b = lineByte; b < lineEnd; ++b) {
            const char c = text[b];
            if (IsContinuation(c))
                continue;
            const bool blank = IsBlank(c);
            if (!blank && word) {
                const PdfTextBox before = boxAt(character - 1);
                const double gap = boxAt(character).x0 - before.x1;
                const double em = before.y1 - before.y0;
                // The cheap comparisons first: most pairs are letters of one word.
                if (gap >= em / 2 && em > 0 && gap > 2 * median && std::isfinite(gap) && std::isfinite(em))
                    mark(character, b);
            }
            word = !blank;
            ++character;
        }
        lineByte = lineEnd + 1;
        lineCharacter = character + 1; // past the line break
    }
}

} // namespace

std::vector<bool> PdfTextWideGaps(std::string_view text, const std::vector<PdfTextBox>& boxes)
{
    const size_t count = CharacterOffsets(text).size() - 1;
    std::vector<bool> marks(count, false);
    std::vector<double> wordGaps;
    MarkWideGaps(
        text, boxes.size(), [&](size_t i) { return boxes[i]; }, [&](size_t i, size_t) { marks[i] = true; }, wordGaps);
    return marks;
}

namespace {

// Where gap marks go in a page's text (PdfTextWideGaps).
struct PageTextReading {
    // The characters the gap goes before, in text order: their indices and byte offsets. Empty when gaps were
    // not asked for or poppler gave no layout.
    std::vector<size_t> gapCharacters;
    std::vector<size_t> gapBytes;
};

// Whether two characters other than blanks follow each other somewhere in `text`: the only places a gap mark
// can go (a page of blanks or single characters needs no layout).
bool HasJoinedCharacters(std::string_view text)
{
    bool word = false; // the character before is not a blank
    for (const char c : text) {
        if (IsContinuation(c))
            continue;
        const bool blank = IsBlank(c);
        if (!blank && word)
            return true;
        word = !blank;
    }
    return false;
}

// Where the gap marks of `text` go, from the page's layout.
void ReadWideGaps(const Poppler& poppler, PopplerPage* page, std::string_view text, PageTextReading& reading)
{
    if (!HasJoinedCharacters(text))
        return;
    PopplerRectangle* boxes = nullptr;
    guint boxCount = 0;
    if (!poppler.pageGetTextLayout(page, &boxes, &boxCount))
        return;
    const auto boxAt = [boxes](size_t i) { return PdfTextBox{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2}; };
    std::vector<double> wordGaps;
    MarkWideGaps(
        text, boxCount, boxAt,
        [&](size_t character, size_t byte) {
            reading.gapCharacters.push_back(character);
            reading.gapBytes.push_back(byte);
        },
        wordGaps);
    poppler.free(boxes);
}

} // namespace

std::optional<std::string> PdfRenderDocument::PageTextWithGaps(int n, std::string_view gap) const
{
    auto* page = static_cast<PopplerPage*>(GetPage(n));
    if (!page)
        return std::nullopt;
    const Poppler& poppler = *GetPoppler();
    const PopplerText taken(poppler, poppler.pageGetText(page));
    const std::string_view text = taken.View();
    PageTextReading reading;
    ReadWideGaps(poppler, page, text, reading);
    poppler.objectUnref(page);
    std::string result;
    result.reserve(text.size() + reading.gapBytes.size() * gap.size());
    size_t copied = 0; // bytes of the page's text already in `result`
    for (const size_t at : reading.gapBytes) {
        result.append(text, copied, at - copied);
        result += gap;
        copied = at;
    }
    result.append(text, copied, std::string_view::npos);
    return result;
}

std::optional<StyledText> PdfRenderDocument::PageStyledText(int n) const
{
    return PageStyledTextWithGaps(n, std::string_view());
}

std::optional<StyledText> PdfRenderDocument::PageStyledTextWithGaps(int n, std::string_view gap) const
{
    auto* page = static_cast<PopplerPage*>(GetPage(n));
    if (!page)
        return std::nullopt;
    const Poppler& poppler = *GetPoppler();
    const PopplerText taken(poppler, poppler.pageGetText(page));
    const std::string_view text = taken.View();
    PageTextReading reading;
    if (!gap.empty())
        ReadWideGaps(poppler, page, text, reading);
    // The attribute run (an index into `styles`) covering each character; -1 = none.
    const std::vector<size_t> offsets = CharacterOffsets(text);
    const long count = static_cast<long>(offsets.size()) - 1;
    std::vector<int> covering(static_cast<size_t>(count), -1);
    std::vector<TextStyle> styles;
    GList* attributes = GetPoppler()->pageGetTextAttributes(page);
    for (GList* item = attributes; item; item = item->next) {
        const auto* run = static_cast<const PopplerTextAttributes*>(item->data);
        if (!run)
            continue;
        // Character offsets, both ends inclusive.
        const long first = std::max<long>(run->start_index, 0);
        const long last = std::min<long>(run->end_index, count - 1);
        if (first > last)
            continue;
        styles.push_back(StyleOfAttributes(*run));
        std::fill(covering.begin() + first, covering.begin() + last + 1, static_cast<int>(styles.size()) - 1);
    }
    GetPoppler()->pageFreeTextAttributes(attributes);
    GetPoppler()->objectUnref(page);

    const TextStyle plain;
    StyledText styled;
    styled.paragraphs.emplace_back();
    int current = -2; // the style index of the last run of the paragraph; -2 = no run yet
    size_t nextGap = 0; // the first of reading.gapCharacters not reached yet
    for (long i = 0; i < count; ++i) {
        const size_t from = offsets[static_cast<size_t>(i)];
        const size_t to = offsets[static_cast<size_t>(i) + 1];
        if (text[from] == '\n') {
            styled.paragraphs.emplace_back();
            current = -2;
            continue;
        }
        const int index = covering[static_cast<size_t>(i)];
        std::vector<StyledRun>& runs = styled.paragraphs.back().runs;
        // A gap mark ends the run before it (it takes that run's style).
        if (nextGap < reading.gapCharacters.size() && reading.gapCharacters[nextGap] == static_cast<size_t>(i)) {
            ++nextGap;
            if (!runs.empty())
                runs.back().text += gap;
        }
        if (index != current || runs.empty()) {
            runs.push_back({std::string(), index < 0 ? plain : styles[static_cast<size_t>(index)]});
            current = index;
        }
        runs.back().text.append(text, from, to - from);
    }
    return styled;
}

bool PdfRenderDocument::RenderPage(int n, double scale, uint8_t* buffer, int width, int height, int stride) const
{
    if (!buffer || width < 1 || height < 1 || width > kCairoMaxSide || height > kCairoMaxSide ||
        stride != cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width) || !(scale > 0) || scale > 1e6)
        return false;
    auto* page = static_cast<PopplerPage*>(GetPage(n));
    if (!page)
        return false;
    CairoSurfaceHandle surface(cairo_image_surface_create_for_data(buffer, CAIRO_FORMAT_ARGB32, width, height, stride));
    bool ok = cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        CairoContextHandle cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), scale, scale);
        GetPoppler()->pageRender(page, cr.get());
        ok = cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
    }
    cairo_surface_flush(surface.get());
    ok = ok && cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS;
    GetPoppler()->objectUnref(page);
    return ok;
}

std::string PdfRenderDocument::RedrawIntoPdf() const
{
    const int count = PageCount();
    if (count < 1)
        return {};
    std::string pdf;
    CairoSurfaceHandle surface(PlatformCreatePdfStreamSurface(AppendBytes, &pdf, 612, 792));
    CairoContextHandle cr(cairo_create(surface.get()));
    bool ok = true;
    for (int n = 1; n <= count && ok; ++n) {
        auto* page = static_cast<PopplerPage*>(GetPage(n));
        if (!page) {
            ok = false;
            break;
        }
        double width = 0, height = 0;
        GetPoppler()->pageGetSize(page, &width, &height);
        // A box cairo cannot take (non-finite or below a point) gets no page of its own size.
        if (!(width >= 1 && height >= 1 && width <= 14400 && height <= 14400)) {
            GetPoppler()->objectUnref(page);
            ok = false;
            break;
        }
        cairo_pdf_surface_set_size(surface.get(), width, height);
        cairo_save(cr.get());
        // The clip first: set after drawing it would clip nothing.
        cairo_rectangle(cr.get(), 0, 0, width, height);
        cairo_clip(cr.get());
        GetPoppler()->pageRenderForPrinting(page, cr.get());
        cairo_restore(cr.get());
        cairo_show_page(cr.get());
        GetPoppler()->objectUnref(page);
        ok = cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
    }
    cr.reset();
    cairo_surface_finish(surface.get());
    if (!ok || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return {};
    return pdf;
}
