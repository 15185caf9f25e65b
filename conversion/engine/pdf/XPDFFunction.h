#pragma once

// PDF functions (ISO 32000-1 §7.10): sampled (type 0), exponential (type 2), stitching (type 3) and PostScript
// calculator (type 4). A record is filled from a function dictionary or stream, a calculator program is parsed
// into an operation tree once, and each evaluation leaves its results in `outputs`. No evaluation faults on
// short arrays or hostile programs: missing values take defaults, and a calculator run that would exceed the
// stack, the nesting depth or the caller's work budget stops and says so.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class PdfObject;

// One operation of a calculator procedure.
struct XPDFCalculatorOp {
    double realValue = 0;
    int64_t intValue = 0;
    std::vector<XPDFCalculatorOp> thenBranch;
    std::vector<XPDFCalculatorOp> elseBranch;
    int32_t kind = 0; // kCalculatorInteger, kCalculatorReal or kCalculatorOperator
    int32_t opcode = -1; // index in the operator table; -1 for a name not in it
};

inline constexpr int32_t kCalculatorInteger = 1;
inline constexpr int32_t kCalculatorReal = 2;
inline constexpr int32_t kCalculatorOperator = 3;

// The operator table's names in byte order; an opcode is an index in it.
inline constexpr int kCalculatorOperatorCount = 42;
extern const char* const kCalculatorOperators[kCalculatorOperatorCount];
// The opcode of `name` by bisection of the table; -1 when it is not there.
int32_t CalculatorOpcode(std::string_view name);

struct XPDFCalculatorProgram {
    std::vector<uint8_t> text;
    uint64_t length = 0;
    uint64_t position = 0;
    std::vector<XPDFCalculatorOp> procedure; // the top-level procedure
    bool refused = false; // nested deeper than kMaxCalculatorDepth: the program runs nothing and fails
    bool valid = false; // the text began with "{" and reached its "}": a program that sets outputs
};

// Text and length, position 0, no procedure yet.
void InitCalculatorProgram(XPDFCalculatorProgram* program, const uint8_t* text, uint64_t length);
// Parses the program's text from its position (PostScript calculator syntax, ISO 32000-1 §7.10.5). A text not
// beginning with "{", or ending before its "}", is an empty program. Tokens over 99 characters are consumed
// whole and cut to 99; a byte starting no token is skipped.
void ParseCalculatorProgram(XPDFCalculatorProgram* program);

struct XPDFCalculatorCell {
    double real = 0;
    int32_t kind = 0; // 0 boolean, 1 integer, 2 real
    int64_t integer = 0;
    uint8_t boolean = 0;
};

inline constexpr int32_t kCellBoolean = 0;
inline constexpr int32_t kCellInteger = 1;
inline constexpr int32_t kCellReal = 2;

// The operand stack: room for 100 cells at the start, never more than kMaxCalculatorStack; a push past that
// sets `overflowed`, which stops the run.
class XPDFCalculatorStack {
public:
    XPDFCalculatorStack(); // start: room for 100, empty

    void PushReal(double value);
    void PushInteger(int64_t value);
    void PushBoolean(bool value);
    void Push(const XPDFCalculatorCell& cell);
    // Pop the top cell when it is a number (an integer as a real), an integer, or a boolean; false (nothing
    // popped, `value` untouched) otherwise.
    bool PopNumber(double* value);
    bool PopInteger(int64_t* value);
    bool PopBoolean(bool* value);
    void DropTop();
    void Clear();
    bool IsEmpty() const { return top < 0; }
    bool TopIsInteger() const;
    bool TopIsReal() const;
    bool TopTwoAreIntegers() const;
    bool TopTwoAreNumbers() const;
    bool FewerThan(int64_t n) const { return top + 1 < n; }
    bool TopKindIsOneOf(int32_t kind1, int32_t kind2) const;
    int64_t Depth() const { return top + 1; }

    std::vector<XPDFCalculatorCell> cells; // cells[0..top]
    int64_t top = -1;
    bool overflowed = false;
};

// Work left for calculator runs (executed operations); a run that spends it stops.
struct XPDFWorkBudget {
    uint64_t remaining = UINT64_MAX;
};

// Runs a parsed program on a given stack. False when a limit stopped it (stack, budget) or the program was
// refused.
bool RunCalculatorProgram(const XPDFCalculatorProgram& program, XPDFCalculatorStack* stack, XPDFWorkBudget* budget);

struct XPDFFunction {
    XPDFFunction();
    ~XPDFFunction();
    XPDFFunction(const XPDFFunction&) = delete;
    XPDFFunction& operator=(const XPDFFunction&) = delete;

    std::vector<uint8_t> streamData; // sample table or program text
    int64_t streamLength = 0;
    int32_t functionType = -1;
    uint8_t bitsPerSample = 0;
    // Arrays absent from the dictionary, or empty there, are empty.
    std::vector<double> domain;
    std::vector<double> range;
    std::vector<double> size;
    std::vector<double> encode;
    std::vector<double> decode;
    std::vector<double> c0;
    std::vector<double> c1;
    double exponent = 0;
    std::vector<double> bounds;
    std::vector<std::unique_ptr<XPDFFunction>> functions;
    uint16_t functionCount = 0;
    // Half the length of /Range; without /Range the length of /C1, else of /C0, else 1 (types 2 and 3: that
    // of the first sub-function).
    uint16_t outputCount = 0;
    int16_t boundsCount = 0;
    std::vector<double> outputs; // results of the last evaluation
    std::unique_ptr<XPDFCalculatorProgram> program;
};

// Makes `outputs` hold `outputCount` values (0 at first); setters of the uncalled initialisers.
void InitPDFFunction(XPDFFunction* function);
void InitPDFFunctionAgain(XPDFFunction* function);
void SetPDFFunctionType(XPDFFunction* function, int32_t type);
void SetPDFFunctionN(XPDFFunction* function, int64_t n);
void SetPDFFunctionDecode(XPDFFunction* function, const std::vector<double>& decode);
// Derives outputCount from the arrays read and sizes `outputs`.
void SetPDFFunctionOutputCount(XPDFFunction* function);
// Parses the calculator program of a type-4 record from its stream data.
void BuildCalculatorProgram(XPDFFunction* function);

// Deepest stitching (sub-functions of sub-functions) read and evaluated.
inline constexpr int kMaxStitchingDepth = 8;

// Reads a function from a dictionary or a stream (its data decoded, at most kMaxPdfStreamBytes); null when
// the object is neither, the stream cannot be read or stitching nests deeper than kMaxStitchingDepth. A
// calculator's program is built. Keys are read in the order FunctionType, Domain, Range, BitsPerSample,
// Encode, Decode, Size, C0, C1, Bounds, Functions, N.
std::unique_ptr<XPDFFunction> ReadPDFFunction(const PdfObject& object, int depth = 0);

struct XPDFEvaluation {
    int outputsSet = 0; // how many of the outputs this evaluation set
    bool stopped = false; // a limit stopped the calculator, or its program was refused
};

// Evaluates the function on `inputCount` inputs. Results are the first `outputCount` entries of `outputs`;
// outputs the evaluation did not set keep their previous values.
XPDFEvaluation EvaluatePDFFunction(
    XPDFFunction* function, const double* inputs, int inputCount, XPDFWorkBudget* budget);
