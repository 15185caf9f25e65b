#pragma once

#include "XDrawingContext.h"
#include "XGeometry.h"
#include "XPath.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One recorded call on a RecordingDrawingContext. Arguments are copied: a path or stroke state handed to the
// device may be freed or reused by the caller once the call returns.
struct RecordedCall {
    int index = 0; // 1-based position in the call sequence
    std::string op; // "ClipPath", "FillPath", ...
    std::shared_ptr<const XPath> path; // copy of the path argument, or null
    std::optional<XStrokeState> stroke; // copy of the stroke state argument
    std::vector<XMatrix> matrices; // every matrix argument, in argument order (null ones skipped)
    std::vector<std::optional<XRect>> rects; // every rectangle argument, in order (nullopt for a null pointer)
    std::optional<XPoint> point; // AddNamedDestination's position
    std::vector<double> numbers; // alpha, xstep, ystep, ... in argument order
    std::vector<int> ints; // evenOdd, stroke, flags, kinds, page number ... in argument order
    std::string name; // AddNamedDestination's bytes (by length, not NUL-terminated)
    const void* object = nullptr; // XText*, XShade* or XImage* argument, by identity
    const XColorSpace* colorSpace = nullptr;
    bool hasColour = false; // a colour pointer was given
    std::vector<double> colour; // its components, when colourComponents knows the space
    std::string line; // the call as one text line (see RecordingDrawingContext)
};

// A drawing device for tests: records every call as a RecordedCall and as one text line, and checks the
// calling protocol of the drawing interface with a stack of open scopes:
//   SaveState ... RestoreState;
//   ClipPath / ClipStrokePath / ClipText / ClipStrokeText / ClipImageMask ... PopClip, innermost first;
//   BeginMask, the mask brush, EndMask, the masked content, EndOpacityMask;
//   BeginTile ... EndTile; BeginGroup ... EndGroup.
// A closer that does not match the innermost open scope, a closer with nothing open, and any scope still
// open at Finish() are violations; so is every non-finite number in any argument, a null path or matrix
// where one is required, and (with checkSingularMatrices) a singular matrix. In raster mode PopClip may also
// close masked content, as the raster interpreter does.
//
// Text lines: the operation's name, then its arguments as name=value, numbers fixed at 4 decimals with
// trailing zeros dropped ("1", "0.5", "-2.25", "nan", "inf"); matrices [a,b,c,d,e,f]; rectangles
// {x1,y1,x2,y2} or null; paths [M0,0 L10,0 C.. Z]; objects of types the recorder cannot see into by identity
// ("text#1", "shade#2", "image#1", "cs#1": numbered in the order the device first meets each object) unless a
// describe hook is set. With keepObjects the names hold for real objects whose memory is reused: see there.
class RecordingDrawingContext : public XDrawingContext {
public:
    RecordingDrawingContext() = default;
    ~RecordingDrawingContext() override;

    // --- options ---
    bool rasterMode = false; // PopClip may close masked content
    bool checkSingularMatrices = false; // |a·d - b·c| <= 2^-23 is a violation
    int namedDestinationResult = 1; // what AddNamedDestination returns
    // Keep one reference on every shading, image and colour space the device is handed, from the first meeting
    // until Clear() or the device's end: a freed object's address, which the allocator may hand to the next
    // object, then cannot come back under the freed one's name. Only for real objects (whole pages rendered by
    // the interpreter), never for stand-ins the device cannot see into.
    bool keepObjects = false;

    // Hooks for the types this device cannot see into yet. Each returns the text written for the object
    // (replacing the identity name) and may call AddViolation. colourComponents gives the number of
    // components of a colour space, so that colours are copied, printed and checked for finiteness.
    std::function<std::string(XText*)> describeText;
    std::function<std::string(XShade*)> describeShade;
    std::function<std::string(XImage*)> describeImage;
    std::function<int(XColorSpace*)> colourComponents;

    // --- results ---
    const std::vector<RecordedCall>& Calls() const { return m_Calls; }
    std::vector<std::string> Lines() const;
    std::string Text() const; // every line, each ending in '\n'
    // Reports every scope still open as a violation (once) and returns true when no violation was found.
    bool Finish();
    const std::vector<std::string>& Violations() const { return m_Violations; }
    std::string ViolationText() const; // one violation per line
    void AddViolation(const std::string& text);
    void Clear(); // forgets calls, violations and open scopes

    // Number formatting of the text lines, for golden texts written by hand.
    static std::string FormatNumber(double v);
    static std::string FormatMatrix(const XMatrix& m);
    static std::string FormatRect(const XRect* r);
    static std::string FormatPath(const XPath& path);

    // --- XDrawingContext ---
    void ClipPath(const XPath* path, const XRect* rect, int evenOdd, const XMatrix* m) override;
    void FillPath(const XPath* path, int evenOdd, const XMatrix* m, XColorSpace* colorSpace, const double* colour,
        double alpha) override;
    void StrokePath(const XPath* path, const XStrokeState* stroke, const XMatrix* m, XColorSpace* colorSpace,
        const double* colour, double alpha) override;
    void ClipStrokePath(const XPath* path, const XRect* rect, const XStrokeState* stroke, const XMatrix* m) override;
    void FillText(XText* text, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha) override;
    void StrokeText(XText* text, const XStrokeState* stroke, const XMatrix* m, XColorSpace* colorSpace,
        const double* colour, double alpha) override;
    void ClipText(XText* text, const XMatrix* m, int accumulate) override;
    void ClipStrokeText(XText* text, const XStrokeState* stroke, const XMatrix* m) override;
    void IgnoreText(XText* text, const XMatrix* m) override;
    void FillShade(XShade* shade, const XMatrix* m, int stroke, double alpha) override;
    void FillImage(XImage* image, const XMatrix* m, int stroke, double alpha) override;
    void ClipImageMask(XImage* image, const XRect* rect, const XMatrix* m) override;
    void BeginMask(
        const XRect* area, int luminosity, XColorSpace* colorSpace, const double* colour, int brushKind) override;
    void PopClip() override;
    void FillImageMask(
        XImage* image, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha) override;
    void EndMask() override;
    void BeginGroup(const XRect* area, int isolated, int knockout, int blendMode, double alpha) override;
    void EndGroup() override;
    void BeginTile(const XRect* area, const XRect* view, const XMatrix* matrix, const XMatrix* inverse, int tileMode,
        double xstep, double ystep, int flag, int stroke) override;
    void EndTile() override;
    void SaveState() override;
    void RestoreState() override;
    void EndOpacityMask() override;
    int AddNamedDestination(const char* name, size_t length, int pageNumber, const XPoint* position) override;
    void ConcatTransform(const XMatrix* m) override;
    void SetTransform(const XMatrix* m) override;

private:
    enum class Scope { State, Clip, MaskDefinition, MaskedContent, Tile, Group };
    struct OpenScope {
        Scope kind;
        int openedBy; // call index
        std::string op;
    };
    class CallBuilder;

    RecordedCall& Begin(const char* op);
    void Open(Scope kind);
    // Closes the innermost scope when it is one of `accepted`; otherwise reports a violation.
    void Close(std::initializer_list<Scope> accepted);
    std::string Identity(const char* kind, const void* object);
    // One reference on each reference-counted object the device is handed, taken when it first meets it.
    void Keep(XShade* shade);
    void Keep(XImage* image);
    void Keep(XColorSpace* colorSpace);
    void ReleaseKept();
    static const char* ScopeName(Scope kind);

    std::vector<RecordedCall> m_Calls;
    std::vector<OpenScope> m_Open;
    std::vector<std::string> m_Violations;
    std::map<std::pair<std::string, const void*>, int> m_Identities;
    std::map<std::string, int> m_IdentityCounts;
    std::map<const void*, std::function<void()>> m_Kept; // the releases of the references Keep took
    bool m_Finished = false;
};

// Expects that the recorder saw no protocol violation (calling Finish() first) and prints them otherwise.
#define EXPECT_PROTOCOL_OK(recorder)                                                                                   \
    do {                                                                                                               \
        const bool protocolOk_ = (recorder).Finish();                                                                  \
        EXPECT_TRUE(protocolOk_) << "drawing protocol violations:\n"                                                   \
                                 << (recorder).ViolationText() << "calls:\n"                                           \
                                 << (recorder).Text();                                                                 \
    } while (0)
