/*
 * Runs the page-element interpreter on small markup snippets, either through ElementRun or through
 * an XPSRenderState built by hand, and records every drawing call. The tests then compare the
 * recorded operation names, numbers, matrices and rectangles with expected values. Ops and
 * FirstCall reduce the recorder's call list to what the assertions need. The cases cover the call
 * brackets of each element kind, how alpha values combine, which transform wins, mask bounds,
 * matrices no device can use, named destinations, cancellation, opacity stack overflow, the work
 * budget and a few helpers. A deep-nesting case runs on a thread with a fixed 8 MiB stack. Each
 * run is also checked with EXPECT_PROTOCOL_OK.
 */
#include "XpsInterpTestSupport.h"

#include "XError.h"
#include "XPSDocument.h"
#include "XPSResourceDictionary.h"
#include "XProgressInfo.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using interptest::ElementRun;

// Keeps only the operation names, in call order, so a whole sequence can be checked with one
// EXPECT_EQ and printed readably when it fails.
std::vector<std::string> Ops(const RecordingDrawingContext& recorder)
{
    std::vector<std::string> ops;
    for (const RecordedCall& call : recorder.Calls())
        ops.push_back(call.op);
    return ops;
}

// Returns the first recorded call whose op matches, or nullptr when there is none, so callers
// assert non-null before reading its arguments.
const RecordedCall* FirstCall(const RecordingDrawingContext& recorder, const std::string& op)
{
    for (const RecordedCall& call : recorder.Calls()) {
        if (call.op == op)
            return &call;
    }
    return nullptr;
}

using Ops_ = std::vector<std::string>;

// One table row: name labels a failure, markup is passed to ElementRun::Run, and expected is the
// exact op sequence.
struct SequenceCase {
    const char* name;
    const char* markup;
    Ops_ expected;
};

// Element markup -> the calls it makes, the brackets of each element kind included.
TEST(XpsInterpreter, CallSequenceTable)
{
    // Rows pin these rules: an ImageBrush mask sits between BeginMask and EndMask and is closed by
    // EndOpacityMask; a solid colour mask folds into alpha with no mask calls; a zero-thickness
    // stroke attribute is dropped, but a stroke brush still clips with ClipStrokePath; a Path
    // without Data and a mask element of an unknown name emit only the outer brackets; and
    // elements that are not drawn emit nothing at all.
    const SequenceCase cases[] = {
        {"path with clip, opacity, image mask, fill and stroke",
            R"(<Path Data="M0,0 L10,0 L10,10 Z" Clip="M0,0 L5,5 L0,5 Z" Opacity="0.5" Fill="#FF0000" Stroke="#0000FF">
              <Path.OpacityMask><ImageBrush/></Path.OpacityMask></Path>)",
            {"SaveState", "ClipPath", "BeginMask", "ClipPath", "PopClip", "EndMask", "FillPath", "StrokePath",
                "EndOpacityMask", "PopClip", "RestoreState"}},
        {"canvas mask painted over the area, no clip inside the mask",
            R"(<Canvas Clip="M0,0 L5,5 L0,5 Z" Opacity="0.5"><Canvas.OpacityMask><ImageBrush/></Canvas.OpacityMask>
              <Path Data="M0,0 L10,0 L10,10 Z" Fill="#FF0000"/></Canvas>)",
            {"SaveState", "ClipPath", "BeginMask", "EndMask", "SaveState", "FillPath", "RestoreState", "EndOpacityMask",
                "PopClip", "RestoreState"}},
        {"solid colour mask: no mask calls",
            R"(<Path Data="M0,0 L10,0 L10,10 Z" Fill="#FF0000">
              <Path.OpacityMask><SolidColorBrush Opacity="0.5" Color="#80000000"/></Path.OpacityMask></Path>)",
            {"SaveState", "FillPath", "RestoreState"}},
        {"fill attribute then fill brush",
            R"(<Path Data="M0,0 L10,0 L10,10 Z" Fill="#FF0000"><Path.Fill><ImageBrush/></Path.Fill></Path>)",
            {"SaveState", "FillPath", "ClipPath", "PopClip", "RestoreState"}},
        {"zero thickness stroke attribute: no stroke",
            R"(<Path Data="M0,0 L10,0" Stroke="#FF0000" StrokeThickness="0"/>)", {"SaveState", "RestoreState"}},
        {"zero thickness stroke brush still clips to the stroke",
            R"(<Path Data="M0,0 L10,0" StrokeThickness="0"><Path.Stroke><ImageBrush/></Path.Stroke></Path>)",
            {"SaveState", "ClipStrokePath", "PopClip", "RestoreState"}},
        {"path without data", R"(<Path Fill="#FF0000" Clip="M0,0 L1,1 L0,1 Z" Opacity="0.5"/>)",
            {"SaveState", "RestoreState"}},
        {"mask of another name is ignored",
            R"(<Canvas Opacity="0.5"><Canvas.OpacityMask><Foo/></Canvas.OpacityMask></Canvas>)",
            {"SaveState", "RestoreState"}},
        {"clip element", R"(<Canvas><Canvas.Clip><PathGeometry Figures="M0,0 L1,1 L0,1 Z"/></Canvas.Clip></Canvas>)",
            {"SaveState", "ClipPath", "PopClip", "RestoreState"}},
        {"alternate content: the fallback's first child only",
            R"(<mc:AlternateContent><mc:Choice Requires="xps foo"><Path Data="M0,0 L1,1" Fill="#FF0000"/></mc:Choice>
              <mc:Fallback><Path Data="M0,0 L1,1" Fill="#00FF00"/><Path Data="M0,0 L1,1" Fill="#0000FF"/></mc:Fallback>
            </mc:AlternateContent>)",
            {"SaveState", "FillPath", "RestoreState"}},
        {"alternate content without a branch", R"(<mc:AlternateContent><mc:Choice/></mc:AlternateContent>)", {}},
        {"other elements draw nothing", R"(<Canvas.Resources/>)", {}},
        {"glyphs without attributes", R"(<Glyphs/>)", {"SaveState", "RestoreState"}},
    };
    // Each case gets a fresh ElementRun, so no state or recorded calls carry over between rows,
    // and a failure prints the full recorder text.
    for (const SequenceCase& c : cases) {
        ElementRun run;
        run.Run(c.markup);
        EXPECT_EQ(Ops(run.recorder), c.expected) << c.name << "\n" << run.recorder.Text();
        EXPECT_PROTOCOL_OK(run.recorder);
    }
}

// Colour alpha bytes become fractions of 255 and multiply with every opacity in force, whether
// from an element, a mask or a brush.
TEST(XpsInterpreter, AlphaOfColours)
{
    {
        ElementRun run;
        run.Run(R"(<Canvas Opacity="0.5"><Path Data="M0,0 L1,1" Fill="#80FF0000"/></Canvas>)");
        const RecordedCall* fill = FirstCall(run.recorder, "FillPath");
        ASSERT_NE(fill, nullptr);
        // Fill alpha 0x80 is 128/255 and the Canvas opacity is 0.5, giving 0.5 * 128 / 255 ≈
        // 0.251.
        EXPECT_DOUBLE_EQ(fill->numbers.at(0), 0.5 * 128 / 255.0);
        // The colour carries only the three channels, scaled to 0..1; alpha travels separately in
        // numbers[0].
        EXPECT_EQ(fill->colour, (std::vector<double>{1, 0, 0}));
        // The Canvas opacity push must be popped by the end of the run, or later siblings would
        // inherit it.
        EXPECT_EQ(run.state.opacityDepth, 0);
    }
    {
        ElementRun run;
        // A solid colour mask has no mask calls; its brush opacity 0.5 and colour alpha 128/255
        // multiply with the element's 0.8, giving 0.8 * 0.5 * 128 / 255 ≈ 0.201.
        run.Run(R"(<Path Data="M0,0 L1,1" Fill="#FF0000" Opacity="0.8">
                     <Path.OpacityMask><SolidColorBrush Opacity="0.5" Color="#80000000"/></Path.OpacityMask></Path>)");
        const RecordedCall* fill = FirstCall(run.recorder, "FillPath");
        ASSERT_NE(fill, nullptr);
        EXPECT_DOUBLE_EQ(fill->numbers.at(0), 0.8 * 0.5 * 128 / 255.0);
        EXPECT_EQ(run.state.opacityDepth, 0);
    }
    {
        // brush opacities multiply into their colour
        ElementRun run;
        run.Run(R"(<Path Data="M0,0 L1,1"><Path.Fill><SolidColorBrush Color="#FF00FF00" Opacity="0.25"/></Path.Fill>
                     <Path.Stroke><SolidColorBrush Color="#800000FF" Opacity="0.5"/></Path.Stroke></Path>)");
        EXPECT_EQ(Ops(run.recorder), (Ops_{"SaveState", "FillPath", "StrokePath", "RestoreState"}));
        // The colour alpha is 0xFF, so only the brush opacity remains: 1 * 0.25 = 0.25.
        EXPECT_DOUBLE_EQ(FirstCall(run.recorder, "FillPath")->numbers.at(0), 0.25);
        // 128/255 from the colour times the brush opacity 0.5 ≈ 0.251.
        EXPECT_DOUBLE_EQ(FirstCall(run.recorder, "StrokePath")->numbers.at(0), 0.5 * 128 / 255.0);
        EXPECT_PROTOCOL_OK(run.recorder);
    }
}

// Both runs record into one recorder, so the two FillPath matrices come out in run order: the Path
// first, then the Canvas child.
TEST(XpsInterpreter, RenderTransformPrecedence)
{
    ElementRun run;
    // Path: the attribute wins over the property element
    run.Run(R"(<Path Data="M0,0 L1,1" Fill="#FF0000" RenderTransform="2,0,0,2,0,0">
                 <Path.RenderTransform><MatrixTransform Matrix="3,0,0,3,0,0"/></Path.RenderTransform></Path>)");
    // Canvas: the property element wins; the element matrix applies before the incoming one
    run.Run(R"(<Canvas RenderTransform="2,0,0,2,0,0">
                 <Canvas.RenderTransform><MatrixTransform Matrix="3,0,0,3,0,0"/></Canvas.RenderTransform>
                 <Path Data="M0,0 L1,1" Fill="#FF0000" RenderTransform="1,0,0,1,5,0"/></Canvas>)");
    // Collects the first matrix argument of every FillPath in order.
    std::vector<XMatrix> fills;
    for (const RecordedCall& call : run.recorder.Calls()) {
        if (call.op == "FillPath")
            fills.push_back(call.matrices.at(0));
    }
    ASSERT_EQ(fills.size(), 2u);
    // The Path's attribute scale of 2 is used and its property-element scale of 3 is ignored.
    EXPECT_EQ(fills[0], (XMatrix{2, 0, 0, 2, 0, 0}));
    // The child's translate of 5 is applied first and the Canvas scale of 3 after it: x' = 3 * (x
    // + 5) = 3x + 15, so tx is 15 and the Canvas attribute scale of 2 plays no part.
    EXPECT_EQ(fills[1], (XMatrix{3, 0, 0, 3, 15, 0}));
    EXPECT_PROTOCOL_OK(run.recorder);
}

// A stroke-only Path with a mask: the BeginMask rectangle is taken from the element's bounds,
// which grow to cover the thickness-2 stroke, not just the bare line from (0,0) to (10,10).
TEST(XpsInterpreter, BoundsOfStrokeAndFill)
{
    ElementRun run;
    // the mask area is the element's bounds: the stroke geometry widened by the stroke
    run.Run(R"(<Path Data="M0,0 L10,0 L10,10" Stroke="#FF0000" StrokeThickness="2">
                 <Path.OpacityMask><ImageBrush/></Path.OpacityMask></Path>)");
    const RecordedCall* mask = FirstCall(run.recorder, "BeginMask");
    ASSERT_NE(mask, nullptr);
    // The expected rectangle fixes exactly how far those bounds grow for this stroke.
    EXPECT_EQ(mask->rects.at(0), (XRect{-2, -2, 12, 12}));
    EXPECT_PROTOCOL_OK(run.recorder);
}

// A matrix no device can use: nothing is drawn between SaveState and RestoreState and children are skipped.
TEST(XpsInterpreter, SingularAndNonFiniteMatrices)
{
    // One matrix for each way of being unusable: all zero; a determinant of only 1e-13, below the
    // limit XPSUsableMatrix accepts; and a determinant of 1e400, which overflows a double.
    for (const char* transform : {"0,0,0,0,0,0", "1,0,0,1e-13,0,0", "1e200,0,0,1e200,0,0"}) {
        ElementRun run;
        run.Run(
            std::string(R"(<Path Data="M0,0 L1,1" Fill="#FF0000" Clip="M0,0 L1,1" Opacity="0.5" RenderTransform=")") +
            transform + R"("><Path.OpacityMask><ImageBrush/></Path.OpacityMask></Path>)");
        run.Run(std::string(R"(<Canvas Clip="M0,0 L1,1" RenderTransform=")") + transform +
            R"("><Path Data="M0,0 L1,1" Fill="#FF0000"/></Canvas>)");
        // For both elements, the clip, the mask, the opacity and any child fills are all skipped;
        // only the outer save and restore remain.
        EXPECT_EQ(Ops(run.recorder), (Ops_{"SaveState", "RestoreState", "SaveState", "RestoreState"})) << transform;
        EXPECT_PROTOCOL_OK(run.recorder);
        // The skipped Opacity must leave the opacity depth balanced.
        EXPECT_EQ(run.state.opacityDepth, 0);
    }
}

// Named destinations are matched against a linked list of targets through a cursor the render
// state receives by address.
TEST(XpsInterpreter, NamedDestinationsAtTheElement)
{
    XPSLinkTarget first;
    first.SetName("other");
    first.pageIndex = 0;
    first.next = std::make_unique<XPSLinkTarget>();
    XPSLinkTarget* target = first.next.get();
    target->SetName("here");
    target->pageIndex = 0;
    target->next = std::make_unique<XPSLinkTarget>();
    target->next->SetName("here");
    target->next->pageIndex = 1; // another page: never matched here
    // The interpreter receives &cursor, so it can move the cursor along the list as it matches
    // names.
    XPSLinkTarget* cursor = &first;

    interptest::Package package;
    RecordingDrawingContext recorder;
    interptest::PrepareRecorder(recorder);
    // The null arguments leave out everything except the archive and the target cursor, which is
    // all this test needs.
    XPSRenderState state(&package.archive, nullptr, nullptr, nullptr, nullptr, &cursor);
    state.SetDrawingContext(&recorder);
    auto tree = interptest::ParseMarkup(R"(<Canvas>
        <Path Name="here" Data="M2,3 L10,20" Fill="#FF0000"/>
        <Path Name="here" Data="M0,0 L1,1" Fill="#FF0000" RenderTransform="0,0,0,0,0,0"/></Canvas>)");
    // The page matrix scales by 2; the base "/" and the 100x100 page rectangle are passed just as
    // a page walk would pass them.
    RunPageElement(&state, nullptr, tree->firstChild, XRect{0, 0, 100, 100}, "/", XMatrix{2, 0, 0, 2, 0, 0});
    // Both "here" Paths emit AddNamedDestination, and the second one does so even though its
    // singular transform skips its fill.
    EXPECT_EQ(Ops(recorder),
        (Ops_{"SaveState", "SaveState", "AddNamedDestination", "FillPath", "RestoreState", "SaveState",
            "AddNamedDestination", "RestoreState", "RestoreState"}));
    const RecordedCall* named = FirstCall(recorder, "AddNamedDestination");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->name, "here");
    // The element's point (2,3) mapped by the scale-2 page matrix gives (4,6).
    EXPECT_EQ(named->point, XPoint(4, 6));
    // Only the page-0 "here" target counts as written, and it counts once even though two elements
    // carry that name.
    EXPECT_EQ(target->written, 1);
    EXPECT_EQ(first.written, 0);
    EXPECT_EQ(target->next->written, 0);
    EXPECT_PROTOCOL_OK(recorder);
}

// Sets the cancel word when the device sees its n-th FillPath.
class CancellingRecorder : public RecordingDrawingContext {
public:
    // Shared with the render state's progress, so setting cancel here is seen by the interpreter
    // between children.
    XProgressInfo* progress = nullptr;
    // Counts down once per fill; at the default of 1, the first fill cancels.
    int cancelAtFill = 1;
    void FillPath(const XPath* path, int evenOdd, const XMatrix* m, XColorSpace* colorSpace, const double* colour,
        double alpha) override
    {
        // Records the call before cancelling, so the fill that triggers the cancel still appears
        // in the trace.
        RecordingDrawingContext::FillPath(path, evenOdd, m, colorSpace, colour, alpha);
        if (--cancelAtFill == 0)
            progress->cancel = 1;
    }
};

// Cancelling during the first child skips the second child, but the open brackets are still closed
// in order: EndOpacityMask, PopClip and RestoreState.
TEST(XpsInterpreter, CancelBetweenCanvasChildrenClosesTheBrackets)
{
    interptest::Package package;
    CancellingRecorder recorder;
    interptest::PrepareRecorder(recorder);
    XProgressInfo progress;
    recorder.progress = &progress;
    XPSRenderState state(&package.archive, nullptr, nullptr, nullptr, nullptr, nullptr);
    state.progress = &progress;
    state.SetDrawingContext(&recorder);
    auto tree = interptest::ParseMarkup(R"(<Canvas Clip="M0,0 L9,9 L0,9 Z" Opacity="0.5">
        <Canvas.OpacityMask><ImageBrush/></Canvas.OpacityMask>
        <Path Data="M0,0 L1,1" Fill="#FF0000"/><Path Data="M0,0 L1,1" Fill="#00FF00"/></Canvas>)");
    RunPageElement(&state, nullptr, tree->firstChild, XRect{0, 0, 10, 10}, "/", XMatrix::Identity());
    EXPECT_EQ(Ops(recorder),
        (Ops_{"SaveState", "ClipPath", "BeginMask", "EndMask", "SaveState", "FillPath", "RestoreState",
            "EndOpacityMask", "PopClip", "RestoreState"}));
    EXPECT_PROTOCOL_OK(recorder);
    // once cancelled, nothing more is drawn
    RunPageElement(&state, nullptr, tree->firstChild, XRect{0, 0, 10, 10}, "/", XMatrix::Identity());
    // 10 is the length of the sequence above; a second walk with cancel already set adds no calls,
    // not even brackets.
    EXPECT_EQ(recorder.Calls().size(), 10u);
}

// 70 nested Canvases of opacity 0.5: pushes past the stack are counted and consumed by their pops, so a Path
// inside the 60th Canvas after the inner chain fills with 0.5^60.
TEST(XpsInterpreter, OpacityStackOverflowKeepsSiblingsRight)
{
    // The first Path sits inside all 70 Canvases; ten closing tags then leave the second Path
    // inside 60 of them.
    std::string markup;
    for (int i = 0; i < 70; ++i)
        markup += "<Canvas Opacity=\"0.5\">";
    markup += "<Path Data=\"M0,0 L1,1\" Fill=\"#FF0000\"/>";
    for (int i = 70; i > 60; --i)
        markup += "</Canvas>";
    markup += "<Path Data=\"M0,0 L1,1\" Fill=\"#FF0000\"/>";
    for (int i = 60; i > 0; --i)
        markup += "</Canvas>";
    ElementRun run;
    run.Run(markup);
    std::vector<double> alphas;
    for (const RecordedCall& call : run.recorder.Calls()) {
        if (call.op == "FillPath")
            alphas.push_back(call.numbers.at(0));
    }
    ASSERT_EQ(alphas.size(), 2u);
    // Only 63 pushes fit on the stack, so the innermost fill gets 0.5^63; the 7 further pushes are
    // only counted.
    EXPECT_DOUBLE_EQ(alphas[0], std::pow(0.5, 63)); // the 64th push and later are skipped
    // Of the ten pops, the first 7 consume the overflow count and the other 3 pop real entries: 63
    // - 3 = 60, hence 0.5^60.
    EXPECT_DOUBLE_EQ(alphas[1], std::pow(0.5, 60));
    EXPECT_EQ(run.state.opacityDepth, 0);
    // The depth and the overflow count both return to zero once every Canvas has closed.
    EXPECT_EQ(run.state.opacityOverflow, 0);
    EXPECT_PROTOCOL_OK(run.recorder);
}

// A budget of 10 work units is spent on the Canvas and the first nine Paths; everything after is
// skipped, but open brackets are still closed, as with a cancel.
TEST(XpsInterpreter, WorkBudgetSkipsTheRestLikeACancel)
{
    ElementRun run;
    run.state.workBudget = 10;
    std::string markup = "<Canvas Opacity=\"0.5\" Clip=\"M0,0 L9,9 L0,9 Z\">";
    for (int i = 0; i < 20; ++i)
        markup += "<Path Data=\"M0,0 L1,1\" Fill=\"#FF0000\"/>";
    markup += "</Canvas>";
    // Stderr is captured across both runs to check that the budget message is printed only once.
    testing::internal::CaptureStderr();
    run.Run(markup);
    // The second run on the same state finds the budget spent: it adds no fills and prints no
    // second message.
    run.Run(markup);
    const std::string messages = testing::internal::GetCapturedStderr();
    int fills = 0;
    for (const RecordedCall& call : run.recorder.Calls())
        fills += call.op == "FillPath";
    EXPECT_EQ(fills, 9); // the Canvas and nine Paths
    // workDone stops at the budget and does not grow during the second run.
    EXPECT_EQ(run.state.workDone, 10u);
    EXPECT_PROTOCOL_OK(run.recorder);
    EXPECT_NE(messages.find("budget"), std::string::npos);
    EXPECT_EQ(messages.find("budget"), messages.rfind("budget")) << "one message per page";
}

// Checks small helpers directly: the visual re-entry guard, element clips, the mask brush kind of
// a null node, and the matrix usability limit.
TEST(XpsInterpreter, SmallOperations)
{
    ElementRun run;
    auto tree = interptest::ParseMarkup("<Canvas/>");
    const XMLNode* element = tree->firstChild;
    {
        // The first guard inserts the element into activeVisuals and reports that it entered.
        XPSActiveVisualGuard outer(&run.state, element);
        EXPECT_TRUE(outer.entered());
        // A second guard for an element that is already active does not enter, and does not add a
        // duplicate entry.
        XPSActiveVisualGuard inner(&run.state, element); // a visual drawing itself again
        EXPECT_FALSE(inner.entered());
        EXPECT_EQ(run.state.activeVisuals.count(element), 1u);
    }
    // Leaving the scope removes the element, and the inner guard does not remove it a second time.
    EXPECT_TRUE(run.state.activeVisuals.empty());

    // a clip without text or element clips to an empty path; the non-zero rule of the geometry is kept
    PushElementClip(&run.state, nullptr, XMatrix::Identity(), nullptr, nullptr);
    run.recorder.PopClip();
    // "F1" selects the non-zero rule, so ints[0] (the evenOdd flag) is 0.
    PushElementClip(&run.state, nullptr, XMatrix::Identity(), "F1 M0,0 L1,0 L1,1 Z", nullptr);
    run.recorder.PopClip();
    // Two ClipPath and PopClip pairs: the clips are calls 0 and 2.
    ASSERT_EQ(run.recorder.Calls().size(), 4u);
    EXPECT_EQ(run.recorder.Calls()[0].line, "ClipPath path=[] rect=null evenOdd=1 m=[1,0,0,1,0,0]");
    EXPECT_EQ(run.recorder.Calls()[2].ints.at(0), 0);

    EXPECT_EQ(XPSMaskBrushKind(nullptr), 0);
    // Determinant 4e-12 is accepted, while 1e-7 * 1e-6 = 1e-13 on the next line is rejected; a NaN
    // entry or a determinant of 1e400 is rejected as well.
    EXPECT_TRUE(XPSUsableMatrix(XMatrix{2e-6, 0, 0, 2e-6, 0, 0}));
    EXPECT_FALSE(XPSUsableMatrix(XMatrix{1e-7, 0, 0, 1e-6, 0, 0}));
    EXPECT_FALSE(XPSUsableMatrix(XMatrix{1, 0, 0, 1, std::nan(""), 0}));
    EXPECT_FALSE(XPSUsableMatrix(XMatrix{1e200, 0, 0, 1e200, 0, 0})); // the determinant overflows
    EXPECT_PROTOCOL_OK(run.recorder);
}

// Runs `f` on a thread with an 8 MiB stack (the size std::thread cannot choose).
void RunOnThread(const std::function<void()>& f)
{
    // A raw pthread is used because std::thread offers no way to set the stack size.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 8u << 20 is 8,388,608 bytes.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 8u << 20), 0);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer pthread_create
    // needs; it calls the std::function through the void* argument.
    auto entry = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // pthread_create takes a non-const void*; the function is only called, never changed.
    ASSERT_EQ(pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&f)), 0);
    // Joining before returning keeps f, which the caller owns, alive for as long as the thread
    // uses it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// 100,000 levels of either Canvas or AlternateContent/Fallback: the interpreter stops descending
// past a depth limit, skips the buried Path, and still draws the sibling that follows.
TEST(XpsInterpreter, DeepNestingIsCut)
{
    const int levels = 100'000;
    for (const char* kind : {"canvas", "alternate"}) {
        std::string markup;
        const bool canvas = std::string(kind) == "canvas";
        const std::string open = canvas ? "<Canvas>" : "<mc:AlternateContent><mc:Fallback>";
        const std::string close = canvas ? "</Canvas>" : "</mc:Fallback></mc:AlternateContent>";
        // Room for every opening and closing tag, plus about 200 bytes for the inner Path and the
        // outer wrapper.
        markup.reserve(levels * (open.size() + close.size()) + 200);
        for (int i = 0; i < levels; ++i)
            markup += open;
        markup += "<Path Data=\"M0,0 L1,1\" Fill=\"#FF0000\"/>";
        for (int i = 0; i < levels; ++i)
            markup += close;
        // a sibling after the deep chain is still drawn
        markup = "<Canvas>" + markup + "<Path Data=\"M0,0 L1,1\" Fill=\"#00FF00\"/></Canvas>";
        std::string messages;
        std::vector<std::string> ops;
        bool ok = false;
        // The markup is parsed and walked on a thread whose stack size is fixed at 8 MiB, not the
        // default; results are copied out through references.
        RunOnThread([&] {
            ElementRun run;
            testing::internal::CaptureStderr();
            run.Run(markup);
            messages = testing::internal::GetCapturedStderr();
            ops = Ops(run.recorder);
            ok = run.recorder.Finish();
            // The nesting counter must return to zero after the cut, or later pages would start
            // deeper than they really are.
            EXPECT_EQ(run.state.nestingDepth, 0);
        });
        EXPECT_TRUE(ok) << kind;
        ASSERT_GE(ops.size(), 3u);
        // The last call is the outer Canvas's RestoreState, so the one before it is the sibling
        // Path's RestoreState.
        EXPECT_EQ(ops[ops.size() - 2], "RestoreState");
        int fills = 0;
        for (const std::string& op : ops)
            fills += op == "FillPath";
        EXPECT_EQ(fills, 1) << kind << ": only the sibling";
        // A single "nested" message for the whole run, even though the chain goes far past the
        // limit.
        EXPECT_NE(messages.find("nested"), std::string::npos) << kind;
        EXPECT_EQ(messages.find("nested"), messages.rfind("nested")) << "one message per page";
    }
}

} // namespace
