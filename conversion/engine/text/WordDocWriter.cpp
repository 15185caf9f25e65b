/*
 * Makes a Word 97-2003 document by writing the styled text as OpenDocument text into a private
 * temporary file. The office program converts that file, and the bytes it returns must carry the
 * OLE2 signature. ScratchFile owns the temporary file for one WriteDOC call and its destructor
 * removes it on every return path, the out-of-memory one included.
 */
#include "engine/text/WordDocWriter.h"

#include "engine/text/OfficeDocuments.h"
#include "engine/text/OfficeTextWriters.h"

#include "KVLUtil.h"
#include "PlatformIO.h"
#include "PlatformOffice.h"

#include <unistd.h>

#include <new>

namespace {

// A private (0600) temporary file, removed when this goes.
class ScratchFile {
public:
    // A failed creation leaves the descriptor at -1, which makes Write return false.
    explicit ScratchFile(const char* extension) { m_Fd = CreatePrivateTemporaryFile(extension, &m_Path); }
    ~ScratchFile()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
        if (!m_Path.empty())
            ::unlink(m_Path.c_str());
    }
    // Not copyable, so only one object closes the descriptor and unlinks the path.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Every byte must be written and flushed with fsync before the path is handed to the
    // converter; any failure gives false.
    bool Write(const std::string& bytes)
    {
        return m_Fd >= 0 && PlatformWriteAll(m_Fd, bytes.data(), bytes.size()) == PlatformIOResult::kDone &&
            ::fsync(m_Fd) == 0;
    }
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
    int m_Fd = -1;
};

} // namespace

bool CanWriteDOC()
{
    return !PlatformOfficeProgram().empty();
}

std::optional<std::string> WriteDOC(const StyledText& text, std::string* error)
{
    try {
        const std::optional<std::string> odt = WriteODT(text);
        if (!odt) {
            *error = "the OpenDocument text cannot be made";
            return std::nullopt;
        }
        ScratchFile scratch(".odt");
        if (!scratch.Write(*odt)) {
            *error = "no temporary file can be written for LibreOffice";
            return std::nullopt;
        }
        std::string doc;
        // kNoProgram replaces the message with kWordNeedsOffice, while kFailed keeps the reason
        // the converter put in `error`.
        switch (PlatformOfficeConvert(scratch.Path(), "doc:MS Word 97", "doc", &doc, error)) {
        case PlatformOfficeStatus::kDone: break;
        case PlatformOfficeStatus::kNoProgram: *error = kWordNeedsOffice; return std::nullopt;
        case PlatformOfficeStatus::kFailed: return std::nullopt;
        }
        // A converter that reports success is still refused unless its output starts as an OLE2
        // compound file.
        if (!PlatformHasOle2Signature(doc)) {
            *error = "LibreOffice did not write a Word document";
            return std::nullopt;
        }
        return doc;
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to write the Word document";
        return std::nullopt;
    }
}
