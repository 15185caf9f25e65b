// The PDF object layer over qpdf. Built as C++17 (qpdf's headers); every qpdf call sits inside a try block,
// so that nothing leaves as an exception.
#include "pdfobjects/PdfObjects.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <malloc.h>
#include <set>
#include <unordered_set>

// The objects a document keeps in object streams, each parsed from its stream on its own when it is wanted and
// held only as long as the handles to it: qpdf, asked for one object of an object stream, parses every object of
// the stream and keeps them all until the document closes. A stream that is not plainly laid out (its header
// not 2 x /N numbers in increasing order of offset, an object number twice, an object that does not parse
// alone) is left to qpdf, as is every object outside object streams.
class PdfObjectStreams {
public:
    explicit PdfObjectStreams(QPDF& qpdf)
    {
        for (const auto& [id, entry] : qpdf.getXRefTable()) {
            if (entry.getType() == 2 && id.getGen() == 0)
                where_[id.getObj()] = entry.getObjStreamNumber();
        }
    }

    // Object `id` parsed from its object stream; an uninitialized handle when it is left to qpdf.
    QPDFObjectHandle Read(QPDF& qpdf, QPDFObjGen id)
    {
        const auto where = where_.find(id.getObj());
        if (id.getGen() != 0 || where == where_.end())
            return QPDFObjectHandle();
        const Stream& stream = Decoded(qpdf, where->second);
        const auto object = stream.objects.find(id.getObj());
        if (object == stream.objects.end())
            return QPDFObjectHandle();
        try {
            return QPDFObjectHandle::parse(&qpdf,
                stream.data.substr(object->second.first, object->second.second - object->second.first),
                "object stream " + std::to_string(where->second));
        } catch (std::exception&) {
            return QPDFObjectHandle();
        }
    }

private:
    struct Stream {
        int number = 0;
        std::string data;
        std::unordered_map<int, std::pair<size_t, size_t>> objects; // number -> its bytes, from and to
    };

    // The stream, decoded and its header read (no objects when it is not plainly laid out); the last few read
    // are kept.
    const Stream& Decoded(QPDF& qpdf, int number)
    {
        for (const Stream& stream : recent_) {
            if (stream.number == number)
                return stream;
        }
        if (recent_.size() == kRecent)
            recent_.pop_back();
        recent_.push_front(Stream{number, {}, {}});
        Stream& stream = recent_.front();
        try {
            QPDFObjectHandle object = qpdf.getObjectByID(number, 0);
            if (!object.isStream())
                return stream;
            QPDFObjectHandle dictionary = object.getDict();
            QPDFObjectHandle n = dictionary.getKey("/N");
            QPDFObjectHandle first = dictionary.getKey("/First");
            if (!dictionary.getKey("/Type").isNameAndEquals("/ObjStm") || !n.isInteger() || !first.isInteger() ||
                n.getIntValue() < 0 || first.getIntValue() < 0)
                return stream;
            std::shared_ptr<Buffer> data = object.getStreamData(qpdf_dl_generalized);
            std::string bytes(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            data.reset();
            const auto count = static_cast<uint64_t>(n.getIntValue());
            const auto start = static_cast<uint64_t>(first.getIntValue());
            if (start > bytes.size() || count > start)
                return stream;
            std::vector<std::pair<int, size_t>> header;
            size_t at = 0;
            const auto number = [&](uint64_t* value) {
                while (at < start && std::strchr(" \t\r\n\f", bytes[at]) != nullptr && bytes[at] != '\0')
                    ++at;
                if (at >= start || bytes[at] < '0' || bytes[at] > '9')
                    return false;
                *value = 0;
                while (at < start && bytes[at] >= '0' && bytes[at] <= '9') {
                    *value = *value * 10 + static_cast<uint64_t>(bytes[at++] - '0');
                    if (*value > INT32_MAX)
                        return false;
                }
                return true;
            };
            for (uint64_t i = 0; i < count; ++i) {
                uint64_t objectNumber = 0;
                uint64_t offset = 0;
                if (!number(&objectNumber) || !number(&offset) || offset > bytes.size() - start ||
                    (!header.empty() && start + offset <= header.back().second))
                    return stream;
                header.emplace_back(static_cast<int>(objectNumber), static_cast<size_t>(start + offset));
            }
            std::unordered_map<int, std::pair<size_t, size_t>> objects;
            for (size_t i = 0; i < header.size(); ++i) {
                const size_t to = i + 1 < header.size() ? header[i + 1].second : bytes.size();
                if (!objects.emplace(header[i].first, std::make_pair(header[i].second, to)).second)
                    return stream;
            }
            stream.data = std::move(bytes);
            stream.objects = std::move(objects);
        } catch (std::exception&) {
            stream.data.clear();
            stream.objects.clear();
        }
        return stream;
    }

    static constexpr size_t kRecent = 4;
    std::unordered_map<int, int> where_; // object number -> its object stream
    std::deque<Stream> recent_;
};

struct PdfObjectImpl {
    std::shared_ptr<QPDF> owner;
    QPDFObjectHandle handle;
    std::shared_ptr<PdfObjectStreams> streams; // the reader's, when it reads objects of object streams alone
    uint64_t id = 0; // an object read from its object stream: its number (<< 16)
};

struct PdfFileImpl {
    std::shared_ptr<QPDF> qpdf;
    std::vector<QPDFObjectHandle> pages; // from page `firstPage` on
    int64_t firstPage = 1;
    std::shared_ptr<PdfObjectStreams> streams;
};

namespace {

PdfObject Wrap(const std::shared_ptr<QPDF>& owner, QPDFObjectHandle handle)
{
    PdfObject object;
    object.impl = std::make_shared<PdfObjectImpl>();
    object.impl->owner = owner;
    object.impl->handle = std::move(handle);
    return object;
}

// A handle met in `from` (its reader, its way of reading object streams): an object of an object stream is
// read on its own.
PdfObject WrapFrom(const PdfObjectImpl& from, QPDFObjectHandle handle)
{
    PdfObject object;
    object.impl = std::make_shared<PdfObjectImpl>();
    object.impl->owner = from.owner;
    object.impl->streams = from.streams;
    if (from.streams && handle.isIndirect()) {
        const QPDFObjGen id = handle.getObjGen();
        QPDFObjectHandle read = from.streams->Read(*from.owner, id);
        if (read.isInitialized()) {
            handle = std::move(read);
            object.impl->id = static_cast<uint64_t>(static_cast<uint32_t>(id.getObj())) << 16;
        }
    }
    object.impl->handle = std::move(handle);
    return object;
}

// Keeps at most `limit` bytes; one more ends the reading at once by an exception, which qpdf lets through
// (or turns into a failed read), and `overflowed` tells which.
class LimitedPipeline : public Pipeline {
public:
    explicit LimitedPipeline(uint64_t limit) : Pipeline("limited", nullptr), limit_(limit) {}

    void write(unsigned char const* data, size_t length) override
    {
        uint64_t room = limit_ - bytes.size();
        if (length > room) {
            bytes.insert(bytes.end(), data, data + room);
            overflowed = true;
            throw std::length_error("stream longer than its limit");
        }
        bytes.insert(bytes.end(), data, data + length);
    }
    void finish() override {}

    std::vector<uint8_t> bytes;
    bool overflowed = false;

private:
    uint64_t limit_;
};

std::string FilterName(QPDFObjectHandle filter)
{
    if (!filter.isName())
        return "";
    std::string name = filter.getName();
    if (name == "/AHx")
        return "/ASCIIHexDecode";
    if (name == "/A85")
        return "/ASCII85Decode";
    if (name == "/LZW")
        return "/LZWDecode";
    if (name == "/Fl")
        return "/FlateDecode";
    if (name == "/RL")
        return "/RunLengthDecode";
    if (name == "/CCF")
        return "/CCITTFaxDecode";
    if (name == "/DCT")
        return "/DCTDecode";
    return name;
}

int64_t IntegerOr(QPDFObjectHandle dictionary, const char* key, int64_t fallback)
{
    if (!dictionary.isDictionary())
        return fallback;
    QPDFObjectHandle value = dictionary.getKey(key);
    return value.isInteger() ? value.getIntValue() : fallback;
}

bool BooleanOr(QPDFObjectHandle dictionary, const char* key, bool fallback)
{
    if (!dictionary.isDictionary())
        return fallback;
    QPDFObjectHandle value = dictionary.getKey(key);
    return value.isBool() ? value.getBoolValue() : fallback;
}

// Pipes the stream's data decoded by the general filters (qpdf_dl_specialized never decodes DCT) into a
// limited pipeline. True when qpdf filtered (or there was nothing to filter).
bool PipeLimited(QPDFObjectHandle stream, LimitedPipeline* pipeline, qpdf_stream_decode_level_e level, bool* readable)
{
    bool filtered = false;
    *readable = true;
    try {
        bool ok = stream.pipeStreamData(pipeline, &filtered, 0, level, true, false);
        if (!ok && !pipeline->overflowed)
            *readable = false;
    } catch (std::exception&) {
        if (!pipeline->overflowed)
            *readable = false;
    }
    return filtered;
}

} // namespace

PdfObject::PdfObject() = default;
PdfObject::~PdfObject() = default;
PdfObject::PdfObject(const PdfObject&) = default;
PdfObject& PdfObject::operator=(const PdfObject&) = default;

PdfObject::Kind PdfObject::GetKind() const
{
    if (!impl)
        return Kind::None;
    try {
        switch (impl->handle.getTypeCode()) {
        case ::ot_null: return Kind::Null;
        case ::ot_boolean: return Kind::Boolean;
        case ::ot_integer: return Kind::Integer;
        case ::ot_real: return Kind::Real;
        case ::ot_name: return Kind::Name;
        case ::ot_string: return Kind::String;
        case ::ot_array: return Kind::Array;
        case ::ot_dictionary: return Kind::Dictionary;
        case ::ot_stream: return Kind::Stream;
        case ::ot_uninitialized: return Kind::None;
        default: return Kind::Other;
        }
    } catch (std::exception&) {
        return Kind::None;
    }
}

bool PdfObject::IsNumber() const
{
    Kind kind = GetKind();
    return kind == Kind::Integer || kind == Kind::Real;
}

bool PdfObject::IsNamed(std::string_view name) const
{
    return IsName() && Name() == name;
}

std::string PdfObject::Name() const
{
    try {
        if (impl && impl->handle.isName()) {
            std::string name = impl->handle.getName();
            return name.empty() ? name : name.substr(1);
        }
    } catch (std::exception&) {}
    return "";
}

bool PdfObject::BooleanValue() const
{
    try {
        return impl && impl->handle.isBool() && impl->handle.getBoolValue();
    } catch (std::exception&) {
        return false;
    }
}

int64_t PdfObject::IntegerValue() const
{
    try {
        return impl && impl->handle.isInteger() ? impl->handle.getIntValue() : 0;
    } catch (std::exception&) {
        return 0;
    }
}

double PdfObject::NumberValue() const
{
    try {
        if (impl && impl->handle.isNumber())
            return impl->handle.getNumericValue();
    } catch (std::exception&) {}
    return 0;
}

std::string PdfObject::StringBytes() const
{
    try {
        if (impl && impl->handle.isString())
            return impl->handle.getStringValue();
    } catch (std::exception&) {}
    return "";
}

size_t PdfObject::ArraySize() const
{
    try {
        if (impl && impl->handle.isArray())
            return static_cast<size_t>(std::max(0, impl->handle.getArrayNItems()));
    } catch (std::exception&) {}
    return 0;
}

PdfObject PdfObject::ArrayItem(size_t index) const
{
    try {
        if (impl && impl->handle.isArray() && index < ArraySize())
            return WrapFrom(*impl, impl->handle.getArrayItem(static_cast<int>(index)));
    } catch (std::exception&) {}
    return PdfObject();
}

std::vector<double> PdfObject::Numbers(size_t limit) const
{
    std::vector<double> numbers;
    size_t count = std::min(ArraySize(), limit);
    for (size_t i = 0; i < count; ++i) {
        PdfObject item = ArrayItem(i);
        if (!item.IsNumber())
            break;
        numbers.push_back(item.NumberValue());
    }
    return numbers;
}

PdfObject PdfObject::Get(std::string_view key) const
{
    try {
        if (!impl)
            return PdfObject();
        QPDFObjectHandle dictionary = impl->handle.isStream() ? impl->handle.getDict() : impl->handle;
        if (!dictionary.isDictionary())
            return PdfObject();
        // getKey leaves the value unread (a missing key gives null): an object of an object stream is read alone.
        PdfObject value = WrapFrom(*impl, dictionary.getKey("/" + std::string(key)));
        if (value.impl->handle.isNull())
            return PdfObject();
        return value;
    } catch (std::exception&) {
        return PdfObject();
    }
}

std::vector<std::string> PdfObject::Keys() const
{
    std::vector<std::string> keys;
    try {
        if (!impl)
            return keys;
        QPDFObjectHandle dictionary = impl->handle.isStream() ? impl->handle.getDict() : impl->handle;
        if (!dictionary.isDictionary())
            return keys;
        for (const std::string& key : dictionary.getKeys()) // a sorted set: byte order
            keys.push_back(key.empty() ? key : key.substr(1));
    } catch (std::exception&) {
        keys.clear();
    }
    return keys;
}

PdfObject PdfObject::StreamDictionary() const
{
    try {
        if (impl && impl->handle.isStream())
            return WrapFrom(*impl, impl->handle.getDict());
    } catch (std::exception&) {}
    return PdfObject();
}

uint64_t PdfObject::Id() const
{
    if (impl && impl->id != 0)
        return impl->id;
    try {
        if (impl && impl->handle.isIndirect()) {
            QPDFObjGen id = impl->handle.getObjGen();
            return (static_cast<uint64_t>(static_cast<uint32_t>(id.getObj())) << 16) |
                static_cast<uint64_t>(static_cast<uint16_t>(id.getGen()));
        }
    } catch (std::exception&) {}
    return 0;
}

PdfStreamData CopyStreamData(const PdfObject& object, uint64_t maxBytes, uint64_t expectedBytes)
{
    PdfStreamData result;
    if (!object.impl)
        return result;
    try {
        QPDFObjectHandle stream = object.impl->handle;
        if (!stream.isStream())
            return result;
        QPDFObjectHandle dictionary = stream.getDict();
        QPDFObjectHandle filter = dictionary.getKey("/Filter");
        QPDFObjectHandle parms = dictionary.getKey("/DecodeParms");
        std::vector<QPDFObjectHandle> filters;
        std::vector<QPDFObjectHandle> parameters;
        if (filter.isArray()) {
            filters = filter.getArrayAsVector();
            if (parms.isArray())
                parameters = parms.getArrayAsVector();
        } else if (filter.isName()) {
            filters.push_back(filter);
            parameters.push_back(parms);
        } else if (!filter.isNull()) {
            result.format = PdfStreamFormat::Unsupported;
            return result;
        }
        parameters.resize(filters.size(), QPDFObjectHandle::newNull());
        std::string last = filters.empty() ? "" : FilterName(filters.back());
        PdfStreamFormat special = PdfStreamFormat::Raw;
        if (last == "/DCTDecode")
            special = PdfStreamFormat::JPEG;
        else if (last == "/JPXDecode")
            special = PdfStreamFormat::JPEG2000;
        else if (last == "/CCITTFaxDecode")
            special = PdfStreamFormat::CCITT;
        else if (last == "/JBIG2Decode")
            special = PdfStreamFormat::JBIG2;

        LimitedPipeline pipeline(maxBytes);
        try {
            pipeline.bytes.reserve(static_cast<size_t>(std::min(expectedBytes, maxBytes)));
        } catch (std::exception&) {} // the bytes then grow as they come
        bool readable = true;
        if (special == PdfStreamFormat::Raw) {
            bool filtered = PipeLimited(stream, &pipeline, qpdf_dl_specialized, &readable);
            if (!readable)
                return result;
            // A read stopped at the limit reports nothing reliable about filtering: the chain's names decide.
            bool general = std::all_of(filters.begin(), filters.end(), [](QPDFObjectHandle f) {
                std::string name = FilterName(f);
                return name == "/ASCIIHexDecode" || name == "/ASCII85Decode" || name == "/LZWDecode" ||
                    name == "/FlateDecode" || name == "/RunLengthDecode";
            });
            result.format = filtered || filters.empty() || (pipeline.overflowed && general)
                ? PdfStreamFormat::Raw
                : PdfStreamFormat::Unsupported;
        } else {
            QPDFObjectHandle lastParms = parameters.back();
            if (filters.size() == 1) {
                PipeLimited(stream, &pipeline, qpdf_dl_none, &readable);
                if (!readable)
                    return result;
            } else {
                // qpdf cannot decode the chain whole: the raw (decrypted) bytes go into a scratch stream
                // carrying only the filters before the last.
                LimitedPipeline raw(std::numeric_limits<uint64_t>::max());
                PipeLimited(stream, &raw, qpdf_dl_none, &readable);
                if (!readable)
                    return result;
                QPDF* owner = object.impl->owner.get();
                QPDFObjectHandle scratch = QPDFObjectHandle::newStream(
                    owner, std::string(reinterpret_cast<const char*>(raw.bytes.data()), raw.bytes.size()));
                std::vector<QPDFObjectHandle> prefix(filters.begin(), filters.end() - 1);
                std::vector<QPDFObjectHandle> prefixParms(parameters.begin(), parameters.end() - 1);
                std::string rawText(reinterpret_cast<const char*>(raw.bytes.data()), raw.bytes.size());
                raw.bytes.clear();
                raw.bytes.shrink_to_fit();
                scratch.replaceStreamData(
                    rawText, QPDFObjectHandle::newArray(prefix), QPDFObjectHandle::newArray(prefixParms));
                bool filtered = PipeLimited(scratch, &pipeline, qpdf_dl_specialized, &readable);
                scratch.replaceStreamData("", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
                if (!readable)
                    return result;
                if (!filtered) {
                    result.format = PdfStreamFormat::Unsupported;
                    return result;
                }
            }
            result.format = special;
            if (special == PdfStreamFormat::CCITT) {
                result.ccitt.k = IntegerOr(lastParms, "/K", 0);
                result.ccitt.columns = IntegerOr(lastParms, "/Columns", 1728);
                result.ccitt.rows = IntegerOr(lastParms, "/Rows", 0);
                result.ccitt.blackIs1 = BooleanOr(lastParms, "/BlackIs1", false);
                result.ccitt.encodedByteAlign = BooleanOr(lastParms, "/EncodedByteAlign", false);
                result.ccitt.endOfLine = BooleanOr(lastParms, "/EndOfLine", false);
                result.ccitt.endOfBlock = BooleanOr(lastParms, "/EndOfBlock", true);
            } else if (special == PdfStreamFormat::JBIG2 && lastParms.isDictionary()) {
                QPDFObjectHandle globals = lastParms.getKey("/JBIG2Globals");
                if (globals.isStream()) {
                    PdfStreamData globalData = CopyStreamData(WrapFrom(*object.impl, globals), maxBytes);
                    if (globalData.format != PdfStreamFormat::Raw || globalData.limitReached) {
                        result.format = PdfStreamFormat::Unreadable;
                        return result;
                    }
                    result.jbig2Globals = std::move(globalData.bytes);
                }
            }
        }
        result.bytes = std::move(pipeline.bytes);
        result.limitReached = pipeline.overflowed;
    } catch (std::exception&) {
        result = PdfStreamData();
    }
    return result;
}

PdfEncodedStreamData CopyEncodedStreamData(const PdfObject& object, uint64_t from, uint64_t maxBytes)
{
    // The window's whole pieces: those before `from` skipped, the reading stopped by an exception at the first
    // piece that does not fit.
    class WindowPipeline : public Pipeline {
    public:
        WindowPipeline(uint64_t from, uint64_t maxBytes) : Pipeline("window", nullptr), from_(from), max_(maxBytes) {}
        void write(unsigned char const* data, size_t length) override
        {
            if (length == 0)
                return;
            if (position_ < from_) {
                position_ += length;
                if (position_ > from_)
                    throw std::logic_error("a window that does not start at a piece"); // never from one reading
                return;
            }
            if (!bytes.empty() && bytes.size() + length > max_) {
                more = true;
                throw std::length_error("the window is full");
            }
            const auto piece = static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX));
            if (!pieces.empty() && pieces.back().length == piece && pieces.back().count < UINT32_MAX)
                ++pieces.back().count;
            else
                pieces.push_back({piece, 1});
            bytes.insert(bytes.end(), data, data + length);
            position_ += length;
        }
        void finish() override {}

        std::vector<uint8_t> bytes;
        std::vector<PdfEncodedPiece> pieces;
        bool more = false;

    private:
        uint64_t from_;
        uint64_t max_;
        uint64_t position_ = 0;
    };
    PdfEncodedStreamData result;
    if (!object.impl)
        return result;
    try {
        QPDFObjectHandle stream = object.impl->handle;
        if (!stream.isStream())
            return result;
        WindowPipeline pipeline(from, maxBytes);
        QPDFObjectHandle length = stream.getDict().getKey("/Length");
        if (length.isInteger() && length.getIntValue() > 0 && static_cast<uint64_t>(length.getIntValue()) > from) {
            try {
                pipeline.bytes.reserve(
                    static_cast<size_t>(std::min(maxBytes, static_cast<uint64_t>(length.getIntValue()) - from) + 64));
            } catch (std::exception&) {} // the bytes then grow as they come
        }
        bool ok = false;
        try {
            bool filtered = false;
            ok = stream.pipeStreamData(&pipeline, &filtered, 0, qpdf_dl_none, true, false);
        } catch (std::exception&) {
            ok = false;
        }
        result.more = pipeline.more;
        result.failed = !ok && !pipeline.more;
        result.readable = !(result.failed && pipeline.bytes.empty() && from == 0);
        result.bytes = std::move(pipeline.bytes);
        result.pieces = std::move(pipeline.pieces);
    } catch (std::exception&) {
        result = PdfEncodedStreamData();
    }
    return result;
}

PdfFile::~PdfFile() = default;

namespace {

// Pages first..last of the tree under the catalog's /Pages, in order. A node met again (a cycle) and nodes
// deeper than kMaxTreeDepth are passed over; a node whose /Count is missing or negative is read.
std::vector<QPDFObjectHandle> ListPages(QPDF& qpdf, int64_t first, int64_t last)
{
    constexpr size_t kMaxTreeDepth = 128; // page trees are a few levels deep; a deeper one is hostile
    struct Frame {
        QPDFObjectHandle kids;
        int index = 0;
    };
    std::vector<QPDFObjectHandle> pages;
    std::set<QPDFObjGen> seen;
    std::vector<Frame> stack;
    QPDFObjectHandle root = qpdf.getRoot().getKey("/Pages");
    if (root.isDictionary() && root.getKey("/Kids").isArray()) {
        seen.insert(root.getObjGen());
        stack.push_back({root.getKey("/Kids"), 0});
    }
    int64_t position = 0; // pages passed
    while (!stack.empty() && position < last) {
        Frame& frame = stack.back();
        if (frame.index >= frame.kids.getArrayNItems()) {
            stack.pop_back();
            continue;
        }
        QPDFObjectHandle kid = frame.kids.getArrayItem(frame.index++);
        if (!kid.isDictionary())
            continue;
        QPDFObjectHandle kids = kid.getKey("/Kids");
        if (!kids.isArray()) {
            if (++position >= first)
                pages.push_back(kid);
            continue;
        }
        if (stack.size() >= kMaxTreeDepth || !seen.insert(kid.getObjGen()).second)
            continue;
        QPDFObjectHandle count = kid.getKey("/Count");
        if (count.isInteger() && count.getIntValue() >= 0 && count.getIntValue() < first - position) {
            position += count.getIntValue();
            continue;
        }
        stack.push_back({kids, 0});
    }
    return pages;
}

} // namespace

namespace {

// Opens `path` with qpdf and lists its pages with `listPages` (the whole document, or a window of it starting at
// page `firstPage`). Null, with the status and qpdf's words, when qpdf refuses the file.
std::shared_ptr<PdfFileImpl> OpenFile(const std::string& path, const std::string& password, int64_t firstPage,
    const std::function<std::vector<QPDFObjectHandle>(QPDF&)>& listPages, PdfOpenStatus* status, std::string* reason)
{
    PdfOpenStatus ignored;
    if (!status)
        status = &ignored;
    *status = PdfOpenStatus::Failed;
    try {
        auto qpdf = std::make_shared<QPDF>();
        qpdf->setSuppressWarnings(true);
        qpdf->processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
        auto impl = std::make_shared<PdfFileImpl>();
        impl->qpdf = qpdf;
        impl->firstPage = firstPage;
        impl->pages = listPages(*qpdf);
        *status = PdfOpenStatus::Opened;
        return impl;
    } catch (QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            *status = PdfOpenStatus::Locked;
        if (reason)
            *reason = e.getMessageDetail();
    } catch (std::exception& e) {
        if (reason)
            *reason = e.what();
    }
    return nullptr;
}

} // namespace

std::unique_ptr<PdfFile> PdfFile::Open(
    const std::string& path, const std::string& password, PdfOpenStatus* status, std::string* reason)
{
    return FromImpl(OpenFile(
        path, password, 1, [](QPDF& qpdf) { return qpdf.getAllPages(); }, status, reason));
}

std::unique_ptr<PdfFile> PdfFile::OpenPages(const std::string& path, const std::string& password, int64_t first,
    int64_t last, PdfOpenStatus* status, std::string* reason)
{
    const int64_t firstPage = std::max<int64_t>(first, 1);
    return FromImpl(OpenFile(
        path, password, firstPage, [&](QPDF& qpdf) { return ListPages(qpdf, firstPage, last); }, status, reason));
}

std::unique_ptr<PdfFile> PdfFile::FromImpl(std::shared_ptr<PdfFileImpl> impl)
{
    if (!impl)
        return nullptr;
    std::unique_ptr<PdfFile> file(new PdfFile());
    file->impl = std::move(impl);
    return file;
}

int64_t PdfFile::PageCount() const
{
    return impl->firstPage - 1 + static_cast<int64_t>(impl->pages.size());
}

PdfObject PdfFile::Page(int64_t number) const
{
    if (number < impl->firstPage || number > PageCount())
        return PdfObject();
    return Wrap(impl->qpdf, impl->pages[static_cast<size_t>(number - impl->firstPage)]);
}

namespace {

PdfObject ResourcesOf(const PdfObject& page)
{
    try {
        if (!page.impl || !page.impl->handle.isDictionary())
            return PdfObject();
        if (page.impl->streams && !page.impl->handle.isStream()) {
            // The page's own, read as any value is (qpdf's look-up below would read it through qpdf).
            PdfObject own = page.Get("Resources");
            if (!own.IsNone())
                return own.IsDictionary() ? own : PdfObject();
        }
        QPDFPageObjectHelper helper(page.impl->handle);
        QPDFObjectHandle resources = helper.getAttribute("/Resources", false);
        if (!resources.isDictionary())
            return PdfObject();
        return WrapFrom(*page.impl, resources);
    } catch (std::exception&) {
        return PdfObject();
    }
}

} // namespace

PdfObject PdfFile::PageResources(const PdfObject& page) const
{
    return ResourcesOf(page);
}

namespace {

// Bytes of the heap in use (glibc's count): what a reader's objects cost is seen as the heap's growth.
uint64_t HeapInUse()
{
    return mallinfo2().uordblks;
}

constexpr uint64_t kStretchesPerOpening = 4;

// Whether a reader opened when the heap held `heapAtOpen` bytes, having read `read` pages, gives way.
bool ReaderSpent(uint64_t heapAtOpen, int64_t read, uint64_t stretchBytes, int64_t stretchPages)
{
    if (read >= stretchPages)
        return true;
    const uint64_t heap = HeapInUse();
    return heap > heapAtOpen && heap - heapAtOpen > stretchBytes;
}

std::shared_ptr<QPDF> ProcessFile(const std::string& path, const std::string& password)
{
    auto qpdf = std::make_shared<QPDF>();
    qpdf->setSuppressWarnings(true);
    qpdf->processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
    return qpdf;
}

uint64_t IdOf(QPDFObjGen id)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(id.getObj())) << 16) |
        static_cast<uint64_t>(static_cast<uint16_t>(id.getGen()));
}

QPDFObjGen ObjGenOf(uint64_t id)
{
    return QPDFObjGen(static_cast<int>(id >> 16), static_cast<int>(id & 0xffff));
}

// The object `handle` refers to, read alone when it is in an object stream.
QPDFObjectHandle ReadAlone(PdfObjectStreams& streams, QPDF& qpdf, QPDFObjectHandle handle)
{
    if (!handle.isIndirect())
        return handle;
    QPDFObjectHandle read = streams.Read(qpdf, handle.getObjGen());
    return read.isInitialized() ? read : handle;
}

// A reader of the page tree's walk, handed on to the pages' reading.
struct PagesReader {
    std::shared_ptr<QPDF> qpdf;
    std::shared_ptr<PdfObjectStreams> streams;
    uint64_t heapAtOpen = 0;
    int64_t read = 0; // pages read through it
};

// `node` is indirect, `object` what it refers to.
bool IsPlainNode(QPDFObjectHandle node, QPDFObjectHandle object)
{
    return node.isIndirect() && object.isDictionary() && object.getKey("/Kids").isArray() &&
        object.getKey("/Type").isNameAndEquals("/Pages");
}

// The pages of a plain page tree, depth first, into `pages`: the tree read from `qpdf` on, each reader given up for
// a new one once it made the heap grow by more than `stretchBytes` or read `stretchPages` pages. False when the
// tree is not plain (PdfPageSequence's words).
bool ListPlainPages(PagesReader* reader, const std::string& path, const std::string& password, uint64_t stretchBytes,
    int64_t stretchPages, std::vector<uint64_t>* pages, int64_t* readers)
{
    constexpr size_t kMaxTreeDepth = 128;
    struct Frame {
        QPDFObjGen node;
        QPDFObjectHandle kids;
        int index = 0;
    };
    std::vector<Frame> stack;
    std::unordered_set<uint64_t> seen; // nodes and pages
    std::shared_ptr<QPDF>& qpdf = reader->qpdf;
    std::shared_ptr<PdfObjectStreams>& streams = reader->streams;
    uint64_t& heapAtOpen = reader->heapAtOpen;
    int64_t& read = reader->read;
    streams = std::make_shared<PdfObjectStreams>(*qpdf);
    heapAtOpen = HeapInUse();
    read = 0;
    {
        QPDFObjectHandle root = qpdf->getRoot().getKey("/Pages");
        QPDFObjectHandle object = ReadAlone(*streams, *qpdf, root);
        if (!IsPlainNode(root, object))
            return false;
        seen.insert(IdOf(root.getObjGen()));
        stack.push_back({root.getObjGen(), object.getKey("/Kids"), 0});
    }
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.index >= frame.kids.getArrayNItems()) {
            stack.pop_back();
            continue;
        }
        if (read > 0 && ReaderSpent(heapAtOpen, read, stretchBytes, stretchPages)) {
            for (Frame& open : stack)
                open.kids = QPDFObjectHandle();
            streams.reset();
            qpdf.reset();
            qpdf = ProcessFile(path, password);
            streams = std::make_shared<PdfObjectStreams>(*qpdf);
            ++*readers;
            heapAtOpen = HeapInUse();
            read = 0;
            for (Frame& open : stack)
                open.kids = ReadAlone(*streams, *qpdf, qpdf->getObjectByObjGen(open.node)).getKey("/Kids");
        }
        QPDFObjectHandle kid = frame.kids.getArrayItem(frame.index++);
        if (!kid.isIndirect() || !seen.insert(IdOf(kid.getObjGen())).second)
            return false;
        QPDFObjectHandle object = ReadAlone(*streams, *qpdf, kid);
        if (!object.isDictionary())
            return false;
        if (object.hasKey("/Kids")) {
            if (!IsPlainNode(kid, object) || stack.size() >= kMaxTreeDepth)
                return false;
            stack.push_back({kid.getObjGen(), object.getKey("/Kids"), 0});
        } else {
            if (!object.getKey("/Type").isNameAndEquals("/Page"))
                return false;
            pages->push_back(IdOf(kid.getObjGen()));
            ++read;
        }
    }
    return true;
}

} // namespace

PdfPageSequence::~PdfPageSequence() = default;

std::unique_ptr<PdfPageSequence> PdfPageSequence::Open(const std::string& path, const std::string& password,
    uint64_t stretchBytes, int64_t stretchPages, PdfOpenStatus* status, std::string* reason)
{
    std::unique_ptr<PdfPageSequence> sequence(new PdfPageSequence());
    sequence->path_ = path;
    sequence->password_ = password;
    sequence->stretchBytes_ = stretchBytes;
    sequence->stretchPages_ = std::max<int64_t>(stretchPages, 1);
    PagesReader reader;
    bool plain = false;
    try {
        const uint64_t heapBefore = HeapInUse();
        std::shared_ptr<QPDF> qpdf = ProcessFile(path, password);
        ++sequence->readersOpened_;
        // What a reader holds from its opening on (its table of objects) is read again by every reader: a stretch
        // several times as large keeps that small against the work of the stretch.
        const uint64_t heapAfter = HeapInUse();
        if (heapAfter > heapBefore)
            sequence->stretchBytes_ =
                std::max(sequence->stretchBytes_, kStretchesPerOpening * (heapAfter - heapBefore));
        reader.qpdf = std::move(qpdf);
        plain = ListPlainPages(&reader, path, password, sequence->stretchBytes_, sequence->stretchPages_,
            &sequence->pages_, &sequence->readersOpened_);
    } catch (std::exception&) {
        plain = false;
    }
    if (plain && !sequence->pages_.empty()) {
        // The walk's last reader reads on.
        auto impl = std::make_shared<PdfFileImpl>();
        impl->qpdf = std::move(reader.qpdf);
        impl->streams = std::move(reader.streams);
        sequence->file_ = PdfFile::FromImpl(std::move(impl));
        sequence->heapAtOpen_ = reader.heapAtOpen;
        sequence->pagesRead_ = reader.read;
        if (status)
            *status = PdfOpenStatus::Opened;
        return sequence;
    }
    reader = PagesReader();
    // Read whole, as PdfFile::Open reads it (and refuses it).
    sequence->pages_.clear();
    sequence->pages_.shrink_to_fit();
    sequence->whole_ = true;
    sequence->file_ = PdfFile::Open(path, password, status, reason);
    if (!sequence->file_)
        return nullptr;
    ++sequence->readersOpened_;
    return sequence;
}

int64_t PdfPageSequence::PageCount() const
{
    return whole_ ? file_->PageCount() : static_cast<int64_t>(pages_.size());
}

PdfObject PdfPageSequence::Page(int64_t number)
{
    if (whole_)
        return file_->Page(number);
    if (number < 1 || number > PageCount())
        return PdfObject();
    if (file_ && ReaderSpent(heapAtOpen_, pagesRead_, stretchBytes_, stretchPages_))
        file_.reset(); // closes once the objects read through it are let go
    try {
        if (!file_) {
            auto impl = std::make_shared<PdfFileImpl>();
            impl->qpdf = ProcessFile(path_, password_);
            impl->streams = std::make_shared<PdfObjectStreams>(*impl->qpdf);
            file_ = PdfFile::FromImpl(std::move(impl));
            ++readersOpened_;
            heapAtOpen_ = HeapInUse();
            pagesRead_ = 0;
        }
        ++pagesRead_;
        PdfObjectImpl reader;
        reader.owner = file_->impl->qpdf;
        reader.streams = file_->impl->streams;
        return WrapFrom(reader, reader.owner->getObjectByObjGen(ObjGenOf(pages_[static_cast<size_t>(number - 1)])));
    } catch (std::exception&) {
        return PdfObject();
    }
}

PdfObject PdfPageSequence::PageResources(const PdfObject& page) const
{
    return ResourcesOf(page);
}

bool PopDictionaryOperand(PdfScanState* state)
{
    if (state->operands.empty() || !state->operands.back().IsDictionary())
        return false;
    state->operands.pop_back();
    return true;
}

namespace {

std::string FullImageKey(const std::string& key)
{
    static const char* const kPairs[][2] = {{"/BPC", "/BitsPerComponent"}, {"/CS", "/ColorSpace"}, {"/D", "/Decode"},
        {"/DP", "/DecodeParms"}, {"/F", "/Filter"}, {"/H", "/Height"}, {"/I", "/Interpolate"}, {"/IM", "/ImageMask"},
        {"/L", "/Length"}, {"/W", "/Width"}};
    for (const auto& pair : kPairs) {
        if (key == pair[0])
            return pair[1];
    }
    return key;
}

QPDFObjectHandle FullFilter(QPDFObjectHandle value)
{
    if (value.isName())
        return QPDFObjectHandle::newName(FilterName(value));
    if (value.isArray()) {
        std::vector<QPDFObjectHandle> items;
        for (QPDFObjectHandle item : value.getArrayAsVector())
            items.push_back(item.isName() ? QPDFObjectHandle::newName(FilterName(item)) : item);
        return QPDFObjectHandle::newArray(items);
    }
    return value;
}

// Counts decoded content bytes as LimitedPipeline keeps them (a newline after each stream while there is room)
// and looks for a word that is exactly "ID" between whitespace or delimiters. A word inside a string or a
// comment counts too: a page found so is parsed in full.
class InlineImageProbe : public LimitedPipeline {
public:
    explicit InlineImageProbe(uint64_t limit) : LimitedPipeline(limit), limit_(limit) {}

    void write(unsigned char const* data, size_t length) override
    {
        if (length > limit_ - count_) {
            overflowed = true;
            throw std::length_error("content longer than its limit");
        }
        count_ += length;
        for (size_t i = 0; i < length; ++i)
            Take(data[i]);
    }
    void EndStream()
    {
        Take('\n');
        if (count_ < limit_)
            ++count_;
    }

    bool found = false;

private:
    void Take(unsigned char c)
    {
        const bool boundary = c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '(' ||
            c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' || c == '%';
        if (boundary) {
            found = found || (wordLength_ == 2 && word_[0] == 'I' && word_[1] == 'D');
            wordLength_ = 0;
            return;
        }
        if (wordLength_ < 2)
            word_[wordLength_] = c;
        if (wordLength_ < 3)
            ++wordLength_;
    }

    uint64_t limit_;
    uint64_t count_ = 0;
    unsigned char word_[2] = {0, 0};
    int wordLength_ = 0;
};

class InlineImageScanner : public QPDFObjectHandle::ParserCallbacks {
public:
    InlineImageScanner(
        QPDF* qpdf, const std::shared_ptr<QPDF>& owner, const std::function<void(const PdfObject&)>& callback)
        : qpdf_(qpdf), owner_(owner), callback_(callback)
    {}

    void handleObject(QPDFObjectHandle object, size_t, size_t) override
    {
        if (object.isOperator()) {
            std::string op = object.getOperatorValue();
            if (op == "BI") {
                state_.operands.clear();
            } else if (op == "ID") {
                pairs_ = state_.operands;
                state_.operands.clear();
                return;
            } else if (op == "EI") {
                Deliver();
            }
            state_.operands.clear();
            return;
        }
        if (object.isInlineImage()) {
            data_ = object.getInlineImageValue();
            haveData_ = true;
            return;
        }
        state_.operands.push_back(Wrap(owner_, object));
    }

    void handleEOF() override {}

private:
    void Deliver()
    {
        if (!haveData_)
            return;
        haveData_ = false;
        QPDFObjectHandle dictionary = QPDFObjectHandle::newDictionary();
        for (size_t i = 0; i + 1 < pairs_.size(); i += 2) {
            QPDFObjectHandle key = pairs_[i].impl->handle;
            if (!key.isName())
                continue;
            std::string full = FullImageKey(key.getName());
            QPDFObjectHandle value = pairs_[i + 1].impl->handle;
            dictionary.replaceKey(full, full == "/Filter" ? FullFilter(value) : value);
        }
        pairs_.clear();
        // The data ends with the white-space byte before EI.
        if (!data_.empty() && std::strchr(" \t\r\n\f", data_.back()) != nullptr && data_.back() != '\0')
            data_.pop_back();
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(qpdf_, data_);
        data_.clear();
        for (const std::string& key : dictionary.getKeys())
            stream.getDict().replaceKey(key, dictionary.getKey(key));
        callback_(Wrap(owner_, stream));
    }

    QPDF* qpdf_;
    std::shared_ptr<QPDF> owner_;
    const std::function<void(const PdfObject&)>& callback_;
    PdfScanState state_;
    std::vector<PdfObject> pairs_;
    std::string data_;
    bool haveData_ = false;
};

} // namespace

PdfScanStatus ScanInlineImages(
    const PdfObject& page, uint64_t maxBytes, const std::function<void(const PdfObject& image)>& callback)
{
    try {
        if (!page.impl || !page.impl->handle.isDictionary())
            return PdfScanStatus::Failed;
        QPDFObjectHandle contents = WrapFrom(*page.impl, page.impl->handle.getKey("/Contents")).impl->handle;
        std::vector<QPDFObjectHandle> streams;
        if (contents.isArray())
            streams = contents.getArrayAsVector();
        else
            streams.push_back(contents);
        // A first pass holds nothing: the content's length against the limit, and whether an ID operator (the
        // start of an inline image's data) is there at all. Most pages have none and are not parsed.
        InlineImageProbe probe(maxBytes);
        for (QPDFObjectHandle stream : streams) {
            if (!stream.isStream())
                continue;
            bool readable = true;
            PipeLimited(stream, &probe, qpdf_dl_specialized, &readable);
            if (probe.overflowed)
                return PdfScanStatus::TooLarge;
            probe.EndStream();
        }
        if (!probe.found)
            return PdfScanStatus::Scanned;
        // The page's own content streams, decoded under one limit (qpdf's own content piping would hand
        // over the whole decoded content in one write).
        LimitedPipeline pipeline(maxBytes);
        for (QPDFObjectHandle stream : streams) {
            if (!stream.isStream())
                continue;
            bool readable = true;
            PipeLimited(stream, &pipeline, qpdf_dl_specialized, &readable);
            if (pipeline.overflowed)
                return PdfScanStatus::TooLarge;
            if (pipeline.bytes.size() < maxBytes)
                pipeline.write(reinterpret_cast<const unsigned char*>("\n"), 1);
        }
        // The content and the images found in it are streams of a scratch document of their own: a new stream of
        // the page's document would have qpdf read every object of that document first (to number the stream),
        // and keep the content and each image until the document closes.
        auto scratch = std::make_shared<QPDF>();
        scratch->emptyPDF();
        std::string text(reinterpret_cast<const char*>(pipeline.bytes.data()), pipeline.bytes.size());
        pipeline.bytes.clear();
        pipeline.bytes.shrink_to_fit();
        QPDFObjectHandle content = QPDFObjectHandle::newStream(scratch.get(), text);
        text.clear();
        InlineImageScanner scanner(scratch.get(), scratch, callback);
        QPDFObjectHandle::parseContentStream(content, &scanner);
        return PdfScanStatus::Scanned;
    } catch (std::exception&) {
        return PdfScanStatus::Failed;
    }
}
