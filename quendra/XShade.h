#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "XGeometry.h"

class XColorSpace;
class XPixelMap;
struct XCompressedData;

// Shading types; they follow PDF shading types 2 and 3 (0, 1), 4 to 7 (3 to 6) and 1 (7).
enum XShadeType : int32_t {
    kShadeLinear = 0,
    kShadeRadial = 1,
    kShadeMesh = 2, // cannot be painted or bounded (-132)
    kShadeFreeFormMesh = 3,
    kShadeLatticeMesh = 4,
    kShadeCoonsMesh = 5,
    kShadeTensorMesh = 6,
    kShadeFunctionGrid = 7,
};

// The XPS SpreadMethod values; read by the back-ends that draw gradients natively.
enum XSpreadMethod : int32_t {
    kSpreadPad = 1,
    kSpreadRepeat = 2,
    kSpreadReflect = 3,
};

// One colour stop: offset, then the colour components, alpha at index (component count + 1).
struct XShadeStop {
    double v[34];
};

// A point of a triangle with its values: the colour components, or one position (0 .. 1) in the colour
// table when the shading uses one. Gradient vertices always carry their position (0 at the start, 1 at the
// end); a gradient painted without m_UseFunction takes its table from the stops.
struct XShadeVertex {
    double x = 0;
    double y = 0;
    double v[33] = {};
};

// Receives the triangles a shading turns into, in the space of the drawing call.
using XShadeTriangleSink = std::function<void(const XShadeVertex&, const XShadeVertex&, const XShadeVertex&)>;

// A smooth colour fill: linear and radial gradients (the XPS gradient brushes), triangle and patch meshes
// and sampled-function grids. Reference-counted (1 at construction; Release destroys at 0). Back-ends that
// draw gradients natively read the geometry, stops and spread method; Paint rasterises any paintable type
// into a pixel map by turning it into triangles.
//
// Guarantees: a shading never produces more than XLimits::kMaxShadeTriangles triangles per Paint or
// GetBounds; a mesh that would is refused with -132 before anything is drawn. Non-finite vertices never
// reach the rasteriser.
class XShade {
public:
    XShade();
    ~XShade();
    XShade(const XShade&) = delete;
    XShade& operator=(const XShade&) = delete;

    void Init();
    void SetGeometry(double x0, double y0, double r0, double x1, double y1, double r1);
    void Release();

    // The shading's box under m_Matrix then `matrix`, intersected with the box of every triangle vertex for
    // the mesh types (infinite for gradients). -132 for type 2 and unknown types.
    XRect GetBounds(const XMatrix* matrix);

    // Rasterises the shading under m_Matrix then `matrix` into `destination`, inside `area`.
    void Paint(const XMatrix* matrix, XPixelMap* destination, const XIRect* area);

    // Hands every triangle of the shading, under m_Matrix then `matrix`, to `sink`. Throws -132 for type 2
    // and unknown types, and when the triangles would exceed `budget` (before any is handed on).
    void EmitTriangles(const XMatrix* matrix, const XShadeTriangleSink& sink, uint64_t budget);

    // Writes the shading's description to standard error.
    void Print() const;

    // The colour (`components` values, then alpha) at `position` of `count` stops: linear between the stops
    // around it, the end stop's beyond the ends, the later stop's where offsets are equal.
    static void StopColorAt(const XShadeStop* stops, int64_t count, int32_t components, double position, double* out);

    // Number of values per vertex: 1 with the colour table, else the colour space's component count.
    int32_t ValueCount() const;

    XRect m_BBox{};
    XColorSpace* m_ColorSpace = nullptr; // counted reference
    XMatrix m_Matrix{};
    XMatrix m_FunctionMatrix{};
    int32_t m_UseBackdrop = 0;
    double m_Backdrop[32] = {};
    int32_t m_UseFunction = 0;
    double m_Function[256][33] = {};
    double m_StopCount = 0;
    std::unique_ptr<XShadeStop[]> m_Stops;
    int32_t m_Type = kShadeLinear;
    int32_t m_Refs = 1;

    // Linear and radial gradients.
    int32_t m_Extend[2] = {0, 0};
    double m_X0 = 0, m_Y0 = 0, m_R0 = 0, m_X1 = 0, m_Y1 = 0, m_R1 = 0;

    // Meshes (types 3 to 6). m_Data is not owned.
    const XCompressedData* m_Data = nullptr;
    int32_t m_VerticesPerRow = 0;
    int32_t m_BitsPerFlag = 0;
    int32_t m_BitsPerCoordinate = 0;
    int32_t m_BitsPerComponent = 0;
    double m_XMin = 0, m_XMax = 0, m_YMin = 0, m_YMax = 0;
    double m_ComponentMin[32] = {};
    double m_ComponentMax[32] = {};

    // Sampled-function grid (type 7). m_Samples is not owned: (columns + 1) x (rows + 1) vertex values, row
    // by row, ValueCount() each.
    int32_t m_Columns = 0;
    int32_t m_Rows = 0;
    double m_DomainX0 = 0, m_DomainY0 = 0, m_DomainX1 = 0, m_DomainY1 = 0;
    const double* m_Samples = nullptr;

    int32_t m_SpreadMethod = kSpreadPad;

private:
    void EmitLinear(const XMatrix& m, const XShadeTriangleSink& sink);
    void EmitRadial(const XMatrix& m, const XShadeTriangleSink& sink);
    void EmitFreeForm(const XMatrix& m, const XShadeTriangleSink& sink);
    void EmitLattice(const XMatrix& m, const XShadeTriangleSink& sink);
    void EmitCoons(const XMatrix& m, const XShadeTriangleSink& sink);
    void EmitTensor(const XMatrix& m, const XShadeTriangleSink& sink);
    void EmitPatches(const XMatrix& m, const XShadeTriangleSink& sink, bool tensor);
    void EmitFunctionGrid(const XMatrix& m, const XShadeTriangleSink& sink);
    void Dispatch(const XMatrix& m, const XShadeTriangleSink& sink);
};
