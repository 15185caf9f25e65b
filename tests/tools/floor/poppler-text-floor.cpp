// poppler-text-floor FILE OUT: the least a poppler-glib program does to write a PDF's text: open FILE, take each
// page's text (poppler_page_get_text) and write it to OUT, pages parted by a line break. It links poppler-glib
// and nothing of ours, so its CPU time and peak RSS are the floor that pdf2text's are measured against
// (bench/compare-engine-roads text). Exit status 0 when the text was written, 1 when FILE cannot be opened as a
// PDF or OUT cannot be written, 2 for bad arguments.
#include <poppler.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: poppler-text-floor FILE OUT\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "poppler-text-floor: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    GError* error = nullptr;
    PopplerDocument* document = poppler_document_new_from_fd(fd, nullptr, &error); // takes fd
    if (!document) {
        std::fprintf(stderr, "poppler-text-floor: %s: %s\n", argv[1], error ? error->message : "not a PDF");
        if (error)
            g_error_free(error);
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::fprintf(stderr, "poppler-text-floor: %s: %s\n", argv[2], std::strerror(errno));
        g_object_unref(document);
        return 1;
    }
    const int pages = poppler_document_get_n_pages(document);
    for (int i = 0; i < pages; ++i) {
        PopplerPage* page = poppler_document_get_page(document, i);
        if (!page)
            continue;
        if (char* text = poppler_page_get_text(page)) {
            std::fputs(text, out);
            std::fputc('\n', out);
            g_free(text);
        }
        g_object_unref(page);
    }
    g_object_unref(document);
    const bool written = std::fclose(out) == 0;
    if (!written)
        std::fprintf(stderr, "poppler-text-floor: %s: %s\n", argv[2], std::strerror(errno));
    return written ? 0 : 1;
}
