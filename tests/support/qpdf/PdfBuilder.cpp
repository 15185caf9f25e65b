// The test PDF writer; qpdf only for encryption and the stream baseline (C++17, qpdf's headers).
#include "PdfBuilder.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <exception>
#include <set>

PdfBuilder::PdfBuilder() = default;

int PdfBuilder::Reserve()
{
    return m_Next++;
}

void PdfBuilder::Set(int id, const std::string& syntax)
{
    // Replaces any syntax already stored under the id.
    m_Objects[id] = syntax;
}

int PdfBuilder::Add(const std::string& syntax)
{
    int id = Reserve();
    Set(id, syntax);
    return id;
}

void PdfBuilder::SetStream(int id, const std::string& entries, const std::string& data)
{
    // /Length counts only the data bytes. The newlines around the data are outside the stream.
    m_Objects[id] =
        "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

int PdfBuilder::AddStream(const std::string& entries, const std::string& data)
{
    int id = Reserve();
    SetStream(id, entries, data);
    return id;
}

int PdfBuilder::AddPage(const std::string& entries, const std::string& content, const std::string& mediaBox)
{
    // The content stream is reserved before the page, so it takes the lower id. Every page names
    // object 2 as its parent, and Bytes writes that object.
    int contents = AddStream("", content);
    int page = Add("<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + " " + entries + " /Contents " +
        std::to_string(contents) + " 0 R >>");
    m_Pages.push_back(page);
    return page;
}

std::string PdfBuilder::Bytes() const
{
    // Works on a copy so the method stays const. Ids 1 and 2 are always overwritten with the
    // catalog and the page tree, whatever Set stored there.
    std::map<int, std::string> objects = m_Objects;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R " + m_CatalogEntries + " >>";
    std::string kids;
    for (int page : m_Pages)
        kids += std::to_string(page) + " 0 R ";
    objects[2] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(m_Pages.size()) + " " + m_PagesEntries + " >>";
    // The cross-reference table covers ids 0 to the highest id: objects 1 to 5 give size 6 and the
    // subsection header "0 6".
    int size = objects.empty() ? 1 : objects.rbegin()->first + 1;
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets(static_cast<size_t>(size), 0);
    for (const auto& [id, syntax] : objects) {
        offsets[static_cast<size_t>(id)] = out.size();
        out += std::to_string(id) + " 0 obj\n" + syntax + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(size) + "\n";
    char line[32];
    // Every entry is exactly 20 bytes (10 digits, space, 5 digits, space, letter, space, newline).
    // Ids with no object become free entries, and id 0 takes generation 65535.
    for (int id = 0; id < size; ++id) {
        auto found = objects.find(id);
        if (found == objects.end())
            std::snprintf(line, sizeof line, "%010d %05d f \n", 0, id == 0 ? 65535 : 0);
        else
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[static_cast<size_t>(id)]);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
        "\n%%EOF\n";
    return out;
}

namespace {

std::string EncryptBytes(
    const std::string& bytes, int revision, const std::string& userPassword, const std::string& ownerPassword)
{
    try {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processMemoryFile("builder.pdf", bytes.data(), bytes.size());
        QPDFWriter writer(qpdf);
        writer.setOutputMemory();
        // Streams are neither decoded nor recompressed, so apart from encryption their bytes stay
        // as the builder wrote them.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        const char* user = userPassword.c_str();
        const char* owner = ownerPassword.c_str();
        // Revision 6 and 4 select their own settings. Every other value falls through to revision
        // 3.
        if (revision == 6)
            writer.setR6EncryptionParameters(user, owner, true, true, true, true, true, true, qpdf_r3p_full, true);
        else if (revision == 4)
            writer.setR4EncryptionParametersInsecure(
                user, owner, true, true, true, true, true, true, qpdf_r3p_full, true, true);
        else
            writer.setR3EncryptionParametersInsecure(user, owner, true, true, true, true, true, true, qpdf_r3p_full);
        writer.write();
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (std::exception&) {
        return "";
    }
}

} // namespace

std::string PdfBuilder::Encrypted(int revision, const std::string& userPassword, const std::string& ownerPassword) const
{
    return EncryptBytes(Bytes(), revision, userPassword, ownerPassword);
}

std::string EncryptPdf(const std::string& pdf, const std::string& userPassword, const std::string& ownerPassword)
{
    return EncryptBytes(pdf, 6, userPassword, ownerPassword);
}

std::vector<uint8_t> QpdfStreamBytes(const std::filesystem::path& file, int id)
{
    try {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processFile(file.string().c_str());
        // Looks up the object with generation 0 and applies qpdf's generalized filters. An empty
        // result means either an error or an empty stream.
        std::shared_ptr<Buffer> data = qpdf.getObjectByID(id, 0).getStreamData(qpdf_dl_generalized);
        return std::vector<uint8_t>(data->getBuffer(), data->getBuffer() + data->getSize());
    } catch (std::exception&) {
        return {};
    }
}

namespace {

// Counts image XObjects under a resource dictionary, descending into each form's own /XObject
// resources. A missing key reaches here as a non-dictionary and counts 0.
int64_t CountImages(QPDFObjectHandle xobjects, std::set<QPDFObjGen>* path, int depth)
{
    if (!xobjects.isDictionary() || depth > 128)
        return 0;
    int64_t count = 0;
    for (const std::string& key : xobjects.getKeys()) {
        QPDFObjectHandle value = xobjects.getKey(key);
        if (!value.isStream())
            continue;
        QPDFObjectHandle subtype = value.getDict().getKey("/Subtype");
        if (subtype.isNameAndEquals("/Image")) {
            ++count;
        } else if (subtype.isNameAndEquals("/Form")) {
            QPDFObjGen id = value.getObjGen();
            // path holds only the forms on the current recursion chain, so a form that contains
            // itself is skipped. Because the form is erased on the way back, a form reached under
            // two names is counted twice: a form with 2 images, listed as both /A and /B, adds 4.
            if (path->count(id))
                continue;
            path->insert(id);
            count += CountImages(value.getDict().getKey("/Resources").getKey("/XObject"), path, depth + 1);
            path->erase(id);
        }
    }
    return count;
}

} // namespace

int64_t QpdfReachableImageCount(const std::filesystem::path& file)
{
    try {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processFile(file.string().c_str());
        int64_t count = 0;
        for (QPDFObjectHandle page : qpdf.getAllPages()) {
            QPDFPageObjectHelper helper(page);
            std::set<QPDFObjGen> path;
            // Each page starts with an empty chain, and its /Resources may come from the page tree
            // when the page itself has none.
            count += CountImages(helper.getAttribute("/Resources", false).getKey("/XObject"), &path, 0);
        }
        return count;
    } catch (std::exception&) {
        // -1 tells a failure apart from a file with no images.
        return -1;
    }
}
