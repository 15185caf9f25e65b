/*
 * Opens or truncates the output file, then hands its descriptor and path to the structure layer's
 * PDF surface constructor.
 */
#include "PdfSurfaces.h"

#include "cairo/PdfDocumentStructure.h"

#include <fcntl.h>

cairo_surface_t* CreatePdfSurfaceAtPath(const char* path, double widthPoints, double heightPoints)
{
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    return pdf_surface_create(fd, path, widthPoints, heightPoints);
}
