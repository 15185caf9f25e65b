/*
 * Tests the PDF function evaluator at two levels. Calculator programs run through RunProgram,
 * which calls InitCalculatorProgram, ParseCalculatorProgram and RunCalculatorProgram in that
 * order, then prints the stack bottom to top so each case can name the expected cells as a string.
 * Whole XPDFFunction objects are filled in field by field, passed through BuildCalculatorProgram
 * (type 4 only) and SetPDFFunctionOutputCount, and then evaluated. EvaluatePDFFunction writes
 * f->outputs and reports how many outputs it set and whether the run stopped. Sampled,
 * exponential, stitching and unknown types are covered, as are hostile inputs such as overflow,
 * zero divisors, deep nesting and a work budget.
 */
#include "engine/pdf/XPDFFunction.h"

#include "XLimits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

struct CalculatorRun {
    std::string stack; // bottom to top: "i:5", "r:5", "true"
    // Holds the return value of RunCalculatorProgram, which is false when a run is cut short, for
    // example at the stack limit or when the work budget runs out.
    bool completed = false;
    // Copied from the program after parsing; the parser sets it when nesting is too deep, as the
    // Hostile test expects.
    bool refused = false;
};

// The kind decides the prefix. Booleans print bare, integers print as "i:" and anything else
// prints as a real with %.6g, so 5.0 shows as "r:5" and an infinite result as "r:inf". A 64-byte
// buffer holds any long long and any %.6g value.
std::string FormatCell(const XPDFCalculatorCell& cell)
{
    char text[64];
    if (cell.kind == kCellBoolean) {
        return cell.boolean ? "true" : "false";
    }
    if (cell.kind == kCellInteger) {
        std::snprintf(text, sizeof text, "i:%lld", static_cast<long long>(cell.integer));
    } else {
        std::snprintf(text, sizeof text, "r:%.6g", cell.real);
    }
    return text;
}

// The default budget of UINT64_MAX leaves a run unlimited, so only cases that pass a small budget
// can stop on work.
CalculatorRun RunProgram(const std::string& text, std::vector<double> inputs = {}, uint64_t budget = UINT64_MAX)
{
    XPDFCalculatorProgram program;
    InitCalculatorProgram(&program, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ParseCalculatorProgram(&program);
    XPDFCalculatorStack stack;
    // Inputs are pushed as reals in order, so the first input lies at the bottom. An input of 0.6
    // enters as a real before "dup 0.5 gt" compares it.
    for (double input : inputs) {
        stack.PushReal(input);
    }
    XPDFWorkBudget work{budget};
    CalculatorRun run;
    run.completed = RunCalculatorProgram(program, &stack, &work);
    run.refused = program.refused;
    // A program that leaves nothing yields "", which is what the cases for malformed programs
    // expect.
    for (int64_t i = 0; i < stack.Depth(); ++i) {
        if (i)
            run.stack += ' ';
        run.stack += FormatCell(stack.cells[static_cast<size_t>(i)]);
    }
    return run;
}

struct CalculatorCase {
    const char* name;
    std::string program;
    std::vector<double> inputs;
    // The expected stack, formatted the same way FormatCell and RunProgram print it.
    const char* stack;
};

TEST(PdfCalculator, Table)
{
    const CalculatorCase cases[] = {
        {"int add stays an integer", "{ 2 3 add }", {}, "i:5"},
        {"a real operand makes a real", "{ 2 3.0 add }", {}, "r:5"},
        {"idiv", "{ 7 2 idiv }", {}, "i:3"},
        {"mod takes the first operand's sign", "{ -7 2 mod }", {}, "i:-1"},
        {"atan in degrees", "{ 1 1 atan }", {}, "r:45"},
        {"atan keeps -180..180", "{ -1 -1 atan }", {}, "r:-135"},
        {"sin in degrees", "{ 90 sin }", {}, "r:1"},
        {"bitshift right", "{ 8 -2 bitshift }", {}, "i:2"},
        {"bitshift left", "{ 1 3 bitshift }", {}, "i:8"},
        {"roll 3 1", "{ 1 2 3 3 1 roll }", {}, "i:3 i:1 i:2"},
        {"roll 3 -1", "{ 1 2 3 3 -1 roll }", {}, "i:2 i:3 i:1"},
        {"unknown name skipped", "{ 1 foo 2 }", {}, "i:1 i:2"},
        {"no opening brace: empty program", "1 2 add", {}, ""},
        {"eq of integers", "{ 1 2 eq }", {}, "false"},
        {"eq of int and real", "{ 2 2.0 eq }", {}, "true"},
        {"ifelse true branch", "{ dup 0.5 gt { pop 1 } { pop 0 } ifelse }", {0.6}, "i:1"},
        {"ifelse false branch", "{ dup 0.5 gt { pop 1 } { pop 0 } ifelse }", {0.4}, "i:0"},
        // ifelse over a non-boolean pops nothing: the boolean register keeps the value the if left.
        {"ifelse keeps the boolean register", "{ true { 1 } if 5 { 2 } { 3 } ifelse }", {}, "i:1 i:5 i:2"},
        {"boolean register starts false", "{ 5 { 2 } { 3 } ifelse }", {}, "i:5 i:3"},
        {"a missing operand keeps the register", "{ add }", {}, "r:0"},
        {"exch", "{ 1 2 exch }", {}, "i:2 i:1"},
        {"copy and index", "{ 1 2 2 copy 3 index }", {}, "i:1 i:2 i:1 i:2 i:1"},
        {"copy beyond the depth does nothing", "{ 1 5 copy }", {}, "i:1"},
        {"ceiling leaves an integer", "{ 3 ceiling 2.5 floor }", {}, "i:3 r:2"},
        {"round half away from zero", "{ 2.5 round -2.5 round 2.7 truncate }", {}, "r:3 r:-3 r:2"},
        {"cvi and cvr", "{ -3.7 cvi 4 cvr }", {}, "i:-3 r:4"},
        {"and or xor not on integers", "{ 12 10 and 12 10 or 12 10 xor 0 not }", {}, "i:8 i:14 i:6 i:-1"},
        {"and on booleans", "{ true false and true not }", {}, "false false"},
        {"comparisons", "{ 2 1 gt 1 1 ge 1.5 2 lt 3 2 le }", {}, "true true true false"},
        {"abs and neg", "{ -4 abs -2.5 abs 3 neg }", {}, "i:4 r:2.5 i:-3"},
        {"sqrt ln log exp", "{ 16 sqrt 1 ln 100 log 2 10 exp }", {}, "r:4 r:0 r:2 r:1024"},
        {"pop on empty", "{ pop pop 7 }", {}, "i:7"},
        {"bare if runs its empty branch", "{ true if 1 }", {}, "i:1"},
        {"an if not followed by if empties the procedure", "{ 1 { 2 } 3 }", {}, ""},
    };
    // Every case must both complete and leave exactly the listed cells.
    for (const CalculatorCase& c : cases) {
        CalculatorRun run = RunProgram(c.program, c.inputs);
        EXPECT_TRUE(run.completed) << c.name;
        EXPECT_EQ(run.stack, c.stack) << c.name;
    }
}

// With input 0.5 the program "{ 0 exch 1 }" goes [0.5], then [0.5 0], then exch gives [0 0.5], and
// pushing 1 gives [0 0.5 1]. The six /Range entries call for three outputs, so all three are
// taken.
TEST(PdfCalculator, ThreeOutputsFromOneInput)
{
    XPDFFunction f;
    f.functionType = 4;
    f.domain = {0, 1};
    f.range = {0, 1, 0, 1, 0, 1};
    std::string text = "{ 0 exch 1 }";
    f.streamData.assign(text.begin(), text.end());
    // The program must be built from streamData, and the output count set, before evaluation. Each
    // change to streamData needs another BuildCalculatorProgram.
    BuildCalculatorProgram(&f);
    SetPDFFunctionOutputCount(&f);
    double input = 0.5;
    XPDFEvaluation result = EvaluatePDFFunction(&f, &input, 1, nullptr);
    EXPECT_EQ(result.outputsSet, 3);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(f.outputs, (std::vector<double>{0, 0.5, 1}));

    // A program that does not begin with "{" leaves the outputs as they were.
    f.outputs = {7, 8, 9};
    // Without a leading brace the built program is empty, so evaluation sets no outputs and the
    // earlier values stay.
    text = "0 exch 1";
    f.streamData.assign(text.begin(), text.end());
    BuildCalculatorProgram(&f);
    result = EvaluatePDFFunction(&f, &input, 1, nullptr);
    EXPECT_EQ(result.outputsSet, 0);
    EXPECT_EQ(f.outputs, (std::vector<double>{7, 8, 9}));

    // Opcodes are indices into kCalculatorOperators, and a name must match exactly: "ifels" is not
    // taken as a prefix of "ifelse" and gives -1.
    EXPECT_EQ(CalculatorOpcode("abs"), 0);
    EXPECT_EQ(CalculatorOpcode("xor"), 41);
    EXPECT_EQ(CalculatorOpcode("ifelse"), 21);
    EXPECT_EQ(CalculatorOpcode("ifels"), -1);
    // Every entry in the table maps back to its own index.
    for (int i = 0; i < kCalculatorOperatorCount; ++i) {
        EXPECT_EQ(CalculatorOpcode(kCalculatorOperators[i]), i);
    }
}

TEST(PdfCalculator, Hostile)
{
    // The cases build INT64_MIN as "1 63 bitshift", and several results are expected to wrap to
    // that value.
    const char* int64Min = "i:-9223372036854775808";
    // Both strings are far longer than a token may be. The number is cut to 99 digits and then
    // saturates, while the name is dropped and the 1 after it still runs.
    std::string longNumber(200, '7');
    std::string longName(200, 'q');
    const CalculatorCase cases[] = {
        {"idiv by zero", "{1 0 idiv}", {}, "i:0"},
        {"mod by zero", "{1 0 mod}", {}, "i:0"},
        {"INT64_MIN idiv -1 wraps", "{ 1 63 bitshift -1 idiv }", {}, int64Min},
        {"INT64_MIN mod -1", "{ 1 63 bitshift -1 mod }", {}, "i:0"},
        {"neg of INT64_MIN wraps", "{ 1 63 bitshift neg }", {}, int64Min},
        {"add overflow wraps", "{ 1 62 bitshift dup add }", {}, int64Min},
        {"mul overflow wraps", "{ 1 62 bitshift 4 mul }", {}, "i:0"},
        {"abs of INT32_MIN", "{ -2147483648 abs }", {}, "i:2147483648"},
        {"a literal beyond 32 bits saturates", "{ 99999999999 }", {}, "i:2147483647"},
        {"a negative literal saturates", "{ -99999999999999999999999 }", {}, "i:-2147483648"},
        {"tab starts no token", "{\t1}", {}, "i:1"},
        {"no closing brace: empty program", "{ 1 2", {}, ""},
        {"a 200-character number is cut to 99", "{ " + longNumber + " }", {}, "i:2147483647"},
        {"a 200-character name is skipped", "{ " + longName + " 1 }", {}, "i:1"},
        {"left shift past the width", "{ 1 99 bitshift }", {}, "i:0"},
        {"right shift past the width", "{ -1 -40 bitshift }", {}, "i:0"},
        {"right shift of the low 32 bits", "{ -1 -1 bitshift }", {}, "i:2147483647"},
        {"1e999 is a number and a name", "{ 1e999 cvi }", {}, "i:1 i:999"},
        {"cvi of infinity saturates", "{ 10 400 exp cvi }", {}, "i:9223372036854775807"},
        {"cvi of 1e300 saturates", "{ 10 300 exp neg cvi }", {}, int64Min},
        {"cvi of NaN", "{ -1 sqrt cvi }", {}, "i:0"},
        {"roll by a huge count", "{ 1 2 3 3 9223372036854775807 roll }", {}, "i:3 i:1 i:2"},
        {"index out of range", "{ 1 -1 index 1 index }", {}, "i:1"},
        {"div by zero", "{ 1 0 div 0 0 div cvi }", {}, "r:inf i:0"},
    };
    for (const CalculatorCase& c : cases) {
        CalculatorRun run = RunProgram(c.program, c.inputs);
        EXPECT_TRUE(run.completed) << c.name;
        EXPECT_EQ(run.stack, c.stack) << c.name;
    }

    // Doubling the stack each step stops at the stack limit instead of growing without end.
    std::string doubling = "{ 1";
    for (int64_t n = 1; n <= 1073741824; n *= 2) {
        doubling.append(" ").append(std::to_string(n)).append(" copy");
    }
    doubling += " }";
    CalculatorRun run = RunProgram(doubling);
    EXPECT_FALSE(run.completed);

    // 10^5 nested procedures are refused by the parser without deep recursion.
    run = RunProgram(std::string(100000, '{'));
    EXPECT_TRUE(run.refused);
    EXPECT_FALSE(run.completed);
    // Every level is closed with "} if", so the program is well formed and only its depth, five
    // beyond kMaxCalculatorDepth plus the outer brace, causes the refusal.
    std::string nested = "{ true ";
    for (int i = 0; i < XLimits::kMaxCalculatorDepth + 5; ++i) {
        nested += "{ true ";
    }
    for (int i = 0; i < XLimits::kMaxCalculatorDepth + 5; ++i) {
        nested += "} if ";
    }
    nested += "}";
    EXPECT_TRUE(RunProgram(nested).refused);

    // The work budget stops an endless-looking program; the tint fails rather than giving a cut result.
    run = RunProgram("{ 1 2 add 3 add 4 add }", {}, 3);
    EXPECT_FALSE(run.completed);

    XPDFFunction f;
    f.functionType = 4;
    f.domain = {0, 1};
    f.range = {0, 1};
    // As a type 4 function, the same doubling program reports stopped with no outputs set, rather
    // than partial values.
    f.streamData.assign(doubling.begin(), doubling.end());
    BuildCalculatorProgram(&f);
    SetPDFFunctionOutputCount(&f);
    double input = 0.5;
    XPDFEvaluation result = EvaluatePDFFunction(&f, &input, 1, nullptr);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.outputsSet, 0);
}

// Sets only /Domain, /C0, /C1 and /N and leaves /Range empty, so SetPDFFunctionOutputCount must
// derive the count from C0 and C1.
std::unique_ptr<XPDFFunction> Exponential(std::vector<double> c0, std::vector<double> c1, double n)
{
    auto f = std::make_unique<XPDFFunction>();
    f->functionType = 2;
    f->domain = {0, 1};
    f->c0 = std::move(c0);
    f->c1 = std::move(c1);
    f->exponent = n;
    SetPDFFunctionOutputCount(f.get());
    return f;
}

// Returns NaN when the function has no outputs, so a missing output cannot pass for a number.
double EvaluateOne(XPDFFunction* f, double x, int* set = nullptr)
{
    XPDFEvaluation result = EvaluatePDFFunction(f, &x, 1, nullptr);
    if (set) {
        *set = result.outputsSet;
    }
    return f->outputs.empty() ? NAN : f->outputs[0];
}

TEST(PdfFunction, Types)
{
    // Sampled at 4 bits: two samples per byte, high nibble first (0, 15, 5, 10).
    XPDFFunction sampled;
    // Four 4-bit samples are read as s / 15. Input x picks sample index 3x, so 0, 1/3, 2/3 and 1
    // select 0, 15, 5 and 10.
    sampled.functionType = 0;
    sampled.bitsPerSample = 4;
    sampled.domain = {0, 1};
    sampled.range = {0, 1};
    sampled.size = {4};
    sampled.streamData = {0x0F, 0x5A};
    SetPDFFunctionOutputCount(&sampled);
    EXPECT_DOUBLE_EQ(EvaluateOne(&sampled, 0), 0);
    EXPECT_DOUBLE_EQ(EvaluateOne(&sampled, 1.0 / 3), 1);
    EXPECT_DOUBLE_EQ(EvaluateOne(&sampled, 2.0 / 3), 5.0 / 15);
    EXPECT_DOUBLE_EQ(EvaluateOne(&sampled, 1), 10.0 / 15);
    EXPECT_DOUBLE_EQ(EvaluateOne(&sampled, 7), 10.0 / 15); // clipped to the domain
    // /Decode maps the samples; /Range clips the result.
    sampled.decode = {1, 0};
    sampled.range = {0, 0.5};
    EXPECT_DOUBLE_EQ(EvaluateOne(&sampled, 0), 0.5);
    EXPECT_DOUBLE_EQ(EvaluateOne(&sampled, 1), 1 - 10.0 / 15);
    // A short table reads 0 past its end.
    sampled.decode.clear();
    sampled.range = {0, 1};
    // The single byte 0xFF gives samples 15 and 15. Index 2 lies past the data and reads 0.
    sampled.streamData = {0xFF};
    EXPECT_DOUBLE_EQ(EvaluateOne(&sampled, 1.0 / 3), 1);
    EXPECT_DOUBLE_EQ(EvaluateOne(&sampled, 2.0 / 3), 0);
    // Bits per sample outside the allowed set, or a /Size product that overflows, evaluate nothing.
    int set = -1;
    sampled.bitsPerSample = 3;
    EvaluateOne(&sampled, 0, &set);
    EXPECT_EQ(set, 0);
    sampled.bitsPerSample = 8;
    sampled.domain = {0, 1, 0, 1, 0, 1};
    // Three sizes of 2^32 multiply to 2^96 samples, a product too large to index.
    sampled.size = {4294967296.0, 4294967296.0, 4294967296.0};
    EvaluateOne(&sampled, 0, &set);
    EXPECT_EQ(set, 0);
    // Two inputs, the first varying fastest.
    sampled.domain = {0, 1, 0, 1};
    sampled.size = {2, 2};
    // With the first input varying fastest, index = i0 + 2·i1, so (1,0) selects 20 and (0,1)
    // selects 30. With 8 bits and no /Decode, the samples map onto /Range [0 255] unchanged.
    sampled.streamData = {10, 20, 30, 40};
    sampled.range = {0, 255};
    double xy[2] = {1, 0};
    EvaluatePDFFunction(&sampled, xy, 2, nullptr);
    EXPECT_NEAR(sampled.outputs[0], 20, 1e-9);
    xy[0] = 0;
    xy[1] = 1;
    EvaluatePDFFunction(&sampled, xy, 2, nullptr);
    EXPECT_NEAR(sampled.outputs[0], 30, 1e-9);

    // Exponential with N 2.5.
    auto exponential = Exponential({0}, {1}, 2.5);
    // Type 2 computes C0 + x^N·(C1 - C0), which here is 0.5^2.5.
    EXPECT_NEAR(EvaluateOne(exponential.get(), 0.5), std::pow(0.5, 2.5), 1e-12);
    // Neither /Range nor /C0 nor /C1: one output (gray = t), not none.
    auto bare = Exponential({}, {}, 1);
    EXPECT_EQ(bare->outputCount, 1);
    EXPECT_DOUBLE_EQ(EvaluateOne(bare.get(), 0.3, &set), 0.3);
    EXPECT_EQ(set, 1);
    // Only /C0: its length.
    auto onlyC0 = Exponential({0, 0, 0}, {}, 1);
    EXPECT_EQ(onlyC0->outputCount, 3);

    // Stitching with /Bounds [0.5] /Encode [0 1 1 0] (ISO 32000-1 §7.10.4).
    XPDFFunction stitching;
    stitching.functionType = 3;
    stitching.domain = {0, 1};
    stitching.bounds = {0.5};
    // Bounds 0.5 sends [0, 0.5) to the first function and [0.5, 1] to the second. Encode [0 1]
    // maps 0.25 to t = 0.5, giving 0.5. Encode [1 0] maps 0.75 to t = 0.5, and the second function
    // gives 0.5·0.5 = 0.25.
    stitching.encode = {0, 1, 1, 0};
    stitching.functions.push_back(Exponential({0}, {1}, 1));
    stitching.functions.push_back(Exponential({0}, {0.5}, 1));
    stitching.functionCount = 2;
    SetPDFFunctionOutputCount(&stitching);
    EXPECT_EQ(stitching.outputCount, 1);
    EXPECT_DOUBLE_EQ(EvaluateOne(&stitching, 0), 0);
    EXPECT_DOUBLE_EQ(EvaluateOne(&stitching, 0.25), 0.5);
    EXPECT_DOUBLE_EQ(EvaluateOne(&stitching, 0.5), 0.5); // second function, encoded to 1
    EXPECT_DOUBLE_EQ(EvaluateOne(&stitching, 0.75), 0.25);
    EXPECT_DOUBLE_EQ(EvaluateOne(&stitching, 1), 0);

    // Stitching nested deeper than the limit evaluates nothing.
    std::unique_ptr<XPDFFunction> chain = Exponential({0}, {1}, 1);
    // The loop runs kMaxStitchingDepth + 1 times, wrapping that many stitching layers around the
    // exponential.
    for (int depth = 0; depth <= kMaxStitchingDepth; ++depth) {
        auto outer = std::make_unique<XPDFFunction>();
        outer->functionType = 3;
        outer->domain = {0, 1};
        outer->encode = {0, 1};
        outer->functions.push_back(std::move(chain));
        outer->functionCount = 1;
        SetPDFFunctionOutputCount(outer.get());
        chain = std::move(outer);
    }
    EvaluateOne(chain.get(), 0.5, &set);
    EXPECT_EQ(set, 0);

    // An unknown type leaves the outputs.
    XPDFFunction unknown;
    unknown.functionType = 7;
    // A /Range of two entries gives one output slot, so outputs[0] exists before evaluation.
    unknown.range = {0, 1};
    SetPDFFunctionOutputCount(&unknown);
    unknown.outputs[0] = 0.25;
    EXPECT_DOUBLE_EQ(EvaluateOne(&unknown, 0.9, &set), 0.25);
    EXPECT_EQ(set, 0);

    // The uncalled setters.
    SetPDFFunctionType(&unknown, 2);
    SetPDFFunctionN(&unknown, 2);
    SetPDFFunctionDecode(&unknown, {1, 0});
    // After the type and N change, the function evaluates as exponential with N 2. With no C0 or
    // C1 it follows the gray = t rule, so 0.5 gives 0.25.
    InitPDFFunctionAgain(&unknown);
    EXPECT_EQ(unknown.functionType, 2);
    EXPECT_DOUBLE_EQ(unknown.exponent, 2);
    EXPECT_EQ(unknown.decode, (std::vector<double>{1, 0}));
    EXPECT_DOUBLE_EQ(EvaluateOne(&unknown, 0.5), 0.25);
}

} // namespace
