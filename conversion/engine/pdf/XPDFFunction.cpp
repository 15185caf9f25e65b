/*
 * Reads PDF function objects and evaluates them: sampled (type 0), exponential (type 2), stitching
 * (type 3) and PostScript calculator (type 4). ReadPDFFunction builds an XPDFFunction from a
 * dictionary or stream, reads stitching sub-functions recursively, sizes `outputs` and, for type
 * 4, tokenizes the stream bytes into a tree of operations whose if/ifelse branches hold their own
 * procedures. EvaluatePDFFunction dispatches on functionType and writes results into the
 * function's `outputs`, reporting how many were set and whether work stopped. Calculator runs use
 * a bounded stack and one work budget, which branches and stitched sub-functions share. A function
 * must be read (or have its fields set, then SetPDFFunctionOutputCount and BuildCalculatorProgram
 * called) before it is evaluated.
 */
#include "engine/pdf/XPDFFunction.h"
#include "engine/pdf/PdfLimits.h"

#include "XLimits.h"
#include "pdfobjects/PdfObjects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

// The names are in ascending byte order, which the binary search in CalculatorOpcode relies on,
// and each Opcode value is its name's index here, so a new name goes into both lists at the same
// place.
const char* const kCalculatorOperators[kCalculatorOperatorCount] = {"abs", "add", "and", "atan", "bitshift", "ceiling",
    "copy", "cos", "cvi", "cvr", "div", "dup", "eq", "exch", "exp", "false", "floor", "ge", "gt", "idiv", "if",
    "ifelse", "index", "le", "ln", "log", "lt", "mod", "mul", "ne", "neg", "not", "or", "pop", "roll", "round", "sin",
    "sqrt", "sub", "true", "truncate", "xor"};

namespace {

// Each value equals the index of its name in kCalculatorOperators, so a CalculatorOpcode result
// compares directly against these.
enum Opcode : int32_t {
    kAbs,
    kAdd,
    kAnd,
    kAtan,
    kBitshift,
    kCeiling,
    kCopy,
    kCos,
    kCvi,
    kCvr,
    kDiv,
    kDup,
    kEq,
    kExch,
    kExp,
    kFalse,
    kFloor,
    kGe,
    kGt,
    kIdiv,
    kIf,
    kIfelse,
    kIndex,
    kLe,
    kLn,
    kLog,
    kLt,
    kMod,
    kMul,
    kNe,
    kNeg,
    kNot,
    kOr,
    kPop,
    kRoll,
    kRound,
    kSin,
    kSqrt,
    kSub,
    kTrue,
    kTruncate,
    kXor,
};

// A longer run of letters or number bytes is still consumed whole, but only its first 99 bytes are
// looked up or converted; a 150-digit integer reads its first 99 digits, is out of range and
// saturates.
constexpr size_t kMaxTokenLength = 99;
// sin and cos take degrees and atan returns degrees: "90 sin" computes sin(90 / 57.2957795), about
// 1.
constexpr double kDegreesPerRadian = 57.2957795;

// ---- Parsing ----

bool IsCalculatorWhiteSpace(uint8_t c)
{
    // Tab is not listed, but a tab starts no token, so Next skips it all the same.
    return c == 0 || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool IsLetter(uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}
// '+' and 'e' are not number bytes: "1e5" reads as the number 1, the name "e" (opcode -1, ignored
// when run) and the number 5.
bool IsNumberByte(uint8_t c)
{
    return IsDigit(c) || c == '-' || c == '.';
}

// End is both the default and the token returned when the text runs out.
enum class TokenKind { End, Open, Close, Number, Name };

struct Token {
    TokenKind kind = TokenKind::End;
    // Filled only for Number and Name tokens.
    XPDFCalculatorOp op;
};

// Integer literals saturate to 32 bits; reals are read locale-free.
XPDFCalculatorOp NumberOp(std::string_view text)
{
    XPDFCalculatorOp op;
    const char* first = text.data();
    const char* last = first + text.size();
    // Any dot makes the token real; from_chars stops at the first byte it cannot use, so "1.2.3"
    // reads 1.2 and a lone "-" reads 0.
    if (text.find('.') != std::string_view::npos) {
        op.kind = kCalculatorReal;
        double value = 0;
        // At most 99 characters cannot leave a double's range; text that is no number reads 0.
        if (std::from_chars(first, last, value).ec != std::errc()) {
            value = 0;
        }
        op.realValue = value;
    } else {
        op.kind = kCalculatorInteger;
        int64_t value = 0;
        std::errc error = std::from_chars(first, last, value).ec;
        // For example "-99999999999" becomes INT32_MIN and "99999999999" INT32_MAX.
        if (error == std::errc::result_out_of_range) {
            value = (!text.empty() && text[0] == '-') ? INT32_MIN : INT32_MAX;
        } else if (error != std::errc()) {
            value = 0;
        }
        // Ten-digit values fit in int64 and parse without error, so the clamp is what saturates
        // them: 3000000000 becomes 2147483647.
        op.intValue = std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
    }
    return op;
}

// Reads tokens from the program's text at program->position and advances that position in place;
// ParseCalculatorProgram does not reset it, so InitCalculatorProgram must run before a parse.
class Parser {
public:
    explicit Parser(XPDFCalculatorProgram* program) : program_(program) {}

    Token Next()
    {
        const uint8_t* text = program_->text.data();
        // The smaller of the stated length and the bytes held, so a stated length beyond the
        // copied text never reads past it.
        uint64_t length = std::min<uint64_t>(program_->length, program_->text.size());
        uint64_t& pos = program_->position;
        while (pos < length) {
            uint8_t c = text[pos];
            if (IsCalculatorWhiteSpace(c)) {
                ++pos;
                continue;
            }
            if (c == '{' || c == '}') {
                ++pos;
                Token token;
                token.kind = c == '{' ? TokenKind::Open : TokenKind::Close;
                return token;
            }
            if (IsLetter(c) || IsNumberByte(c)) {
                // A token is a run of one class only: "add2" gives the name "add", then the number
                // 2.
                bool name = IsLetter(c);
                uint64_t start = pos;
                while (pos < length && (name ? IsLetter(text[pos]) : IsNumberByte(text[pos]))) {
                    ++pos;
                }
                size_t used = static_cast<size_t>(std::min<uint64_t>(pos - start, kMaxTokenLength));
                std::string_view word(reinterpret_cast<const char*>(text + start), used);
                Token token;
                if (name) {
                    token.kind = TokenKind::Name;
                    token.op.kind = kCalculatorOperator;
                    // An unknown name gets opcode -1; it stays in the procedure, costs budget when
                    // run and does nothing.
                    token.op.opcode = CalculatorOpcode(word);
                } else {
                    token.kind = TokenKind::Number;
                    token.op = NumberOp(word);
                }
                return token;
            }
            ++pos; // a byte that starts no token
        }
        return Token{};
    }

    // Closed: a '}' ended the procedure. Abandoned: a brace group was not followed by "if" or by a
    // second group and "ifelse"; the procedure was cleared. End: the text ran out first. Refused:
    // nesting went past kMaxCalculatorDepth.
    enum class Result { Closed, Abandoned, End, Refused };

    // Parses a procedure whose "{" was read, into `out`.
    Result Procedure(std::vector<XPDFCalculatorOp>* out, int depth)
    {
        // The outermost procedure is depth 1 and each nested '{' adds one.
        if (depth > XLimits::kMaxCalculatorDepth) {
            return Result::Refused;
        }
        for (;;) {
            Token token = Next();
            switch (token.kind) {
            case TokenKind::End: return Result::End;
            case TokenKind::Close: return Result::Closed;
            case TokenKind::Number:
            // A bare "if" or "ifelse" with no braces before it is stored as an operator with empty
            // branches, so it only pops a boolean when run.
            case TokenKind::Name: out->push_back(std::move(token.op)); break;
            case TokenKind::Open: {
                XPDFCalculatorOp op;
                op.kind = kCalculatorOperator;
                // Closed and Abandoned both go on; only End and Refused end the whole parse.
                Result inner = Procedure(&op.thenBranch, depth + 1);
                if (inner == Result::End || inner == Result::Refused) {
                    return inner;
                }
                // An abandoned branch is an empty one; its parse continues here.
                Token after = Next();
                // "{ A } if" becomes one operator holding A as its then-branch.
                if (after.kind == TokenKind::Name && after.op.opcode == kIf) {
                    op.opcode = kIf;
                    out->push_back(std::move(op));
                    break;
                }
                // "{ A } { B } ifelse" becomes one operator holding both branches.
                if (after.kind == TokenKind::Open) {
                    inner = Procedure(&op.elseBranch, depth + 1);
                    if (inner == Result::End || inner == Result::Refused) {
                        return inner;
                    }
                    Token last = Next();
                    if (last.kind == TokenKind::Name && last.op.opcode == kIfelse) {
                        op.opcode = kIfelse;
                        out->push_back(std::move(op));
                        break;
                    }
                    if (last.kind == TokenKind::End) {
                        return Result::End;
                    }
                } else if (after.kind == TokenKind::End) {
                    return Result::End;
                }
                // Any other token after the group(s) drops them together with every operation this
                // procedure gathered so far. For "{ 1 { 2 } 3 }" the number 3 causes this; the top
                // level counts the result as a valid empty program, and the closing '}' is never
                // read.
                out->clear();
                return Result::Abandoned;
            }
            }
        }
    }

private:
    XPDFCalculatorProgram* program_;
};

// ---- Running ----

// Wrapping 64-bit arithmetic: PostScript integers here are 64-bit and overflow wraps instead of faulting.
int64_t WrapAdd(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapSub(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t WrapMul(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
int64_t WrapNeg(int64_t a)
{
    return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
}

// Truncation toward zero, saturating to 64 bits; NaN gives 0.
int64_t SaturatingTruncate(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    // The double literal rounds to 2^63, so every value from 2^63 up saturates and every value
    // below it casts in range.
    if (value >= 9223372036854775807.0) {
        return INT64_MAX;
    }
    if (value <= -9223372036854775808.0) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(value);
}

// Scratch slots for operands; each Run call has its own set, reused by every operator of that
// procedure.
struct Registers {
    int64_t i[2] = {0, 0};
    bool b[2] = {false, false};
    double r[2] = {0, 0};
};

// Run and Execute call each other through if and ifelse, so recursion depth is bounded by the
// nesting the parser allowed.
bool Run(const std::vector<XPDFCalculatorOp>& procedure, XPDFCalculatorStack* s, XPDFWorkBudget* budget);

// Operands are popped by kind; a pop that finds an empty stack or the wrong kind pops nothing and
// leaves its register holding its earlier value (0 at first). Returns false only when the stack
// overflowed or a branch's Run failed.
bool Execute(int32_t opcode, const XPDFCalculatorOp& op, XPDFCalculatorStack* s, Registers& g, XPDFWorkBudget* budget)
{
    switch (opcode) {
    case kAdd:
    case kSub:
    case kMul:
        // Two integers use wrapping integer arithmetic; any real operand makes the result real: "1
        // 2.5 add" gives 3.5.
        if (s->TopTwoAreIntegers()) {
            s->PopInteger(&g.i[1]);
            s->PopInteger(&g.i[0]);
            s->PushInteger(opcode == kAdd ? WrapAdd(g.i[0], g.i[1])
                    : opcode == kSub      ? WrapSub(g.i[0], g.i[1])
                                          : WrapMul(g.i[0], g.i[1]));
        } else {
            s->PopNumber(&g.r[1]);
            s->PopNumber(&g.r[0]);
            s->PushReal(opcode == kAdd ? g.r[0] + g.r[1] : opcode == kSub ? g.r[0] - g.r[1] : g.r[0] * g.r[1]);
        }
        break;
    case kDiv:
        s->PopNumber(&g.r[1]);
        s->PopNumber(&g.r[0]);
        // Always real, even for integers: "7 2 div" gives 3.5. A zero divisor gives NaN for a zero
        // or NaN dividend, otherwise infinity with the dividend's sign: "-5 0 div" gives
        // -infinity.
        s->PushReal(g.r[1] == 0
                ? (g.r[0] == 0 || std::isnan(g.r[0]) ? std::numeric_limits<double>::quiet_NaN()
                                                     : std::copysign(std::numeric_limits<double>::infinity(), g.r[0]))
                : g.r[0] / g.r[1]);
        break;
    case kIdiv:
    case kMod:
        // C++ division truncates toward zero: "-7 2 idiv" gives -3 and "-7 2 mod" gives -1; a zero
        // divisor pushes 0.
        s->PopInteger(&g.i[1]);
        s->PopInteger(&g.i[0]);
        if (g.i[1] == 0) {
            s->PushInteger(0);
        } else if (g.i[1] == -1) {
            // INT64_MIN / -1 does not fit: the quotient wraps, the remainder is 0.
            s->PushInteger(opcode == kIdiv ? WrapNeg(g.i[0]) : 0);
        } else {
            s->PushInteger(opcode == kIdiv ? g.i[0] / g.i[1] : g.i[0] % g.i[1]);
        }
        break;
    case kAbs:
    case kNeg:
        if (s->TopIsInteger()) {
            s->PopInteger(&g.i[0]);
            if (opcode == kAbs) {
                // An integer's absolute value is taken from its low 32 bits, sign-extended: -5
                // gives 5, and 4294967299 (2^32 + 3) gives 3.
                int64_t low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(g.i[0])));
                s->PushInteger(low < 0 ? -low : low);
            } else {
                s->PushInteger(WrapNeg(g.i[0]));
            }
        } else {
            s->PopNumber(&g.r[0]);
            s->PushReal(opcode == kAbs ? std::fabs(g.r[0]) : -g.r[0]);
        }
        break;
    case kCeiling:
    case kFloor:
        // An integer is left on the stack unchanged; a real gives a real.
        if (!s->TopIsInteger()) {
            s->PopNumber(&g.r[0]);
            s->PushReal(opcode == kCeiling ? std::ceil(g.r[0]) : std::floor(g.r[0]));
        }
        break;
    case kRound:
        s->PopNumber(&g.r[0]);
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3; an integer operand comes
        // back as a real.
        s->PushReal(g.r[0] > 0 ? std::floor(g.r[0] + 0.5) : std::ceil(g.r[0] - 0.5));
        break;
    case kTruncate:
        s->PopNumber(&g.r[0]);
        s->PushReal(std::trunc(g.r[0]));
        break;
    case kCvi:
        if (!s->TopIsInteger()) {
            s->PopNumber(&g.r[0]);
            // A real goes through SaturatingTruncate: -2.7 gives -2, 1e30 gives INT64_MAX, NaN
            // gives 0.
            s->PushInteger(SaturatingTruncate(g.r[0]));
        }
        break;
    case kCvr:
        if (!s->TopIsReal()) {
            s->PopNumber(&g.r[0]);
            s->PushReal(g.r[0]);
        }
        break;
    case kSqrt:
        s->PopNumber(&g.r[0]);
        s->PushReal(std::sqrt(g.r[0]));
        break;
    case kLn:
        s->PopNumber(&g.r[0]);
        s->PushReal(std::log(g.r[0]));
        break;
    case kLog:
        s->PopNumber(&g.r[0]);
        s->PushReal(std::log10(g.r[0]));
        break;
    case kExp:
        s->PopNumber(&g.r[1]);
        s->PopNumber(&g.r[0]);
        // Base then exponent: "2 3 exp" gives 8.0.
        s->PushReal(std::pow(g.r[0], g.r[1]));
        break;
    case kSin:
        s->PopNumber(&g.r[0]);
        s->PushReal(std::sin(g.r[0] / kDegreesPerRadian));
        break;
    case kCos:
        s->PopNumber(&g.r[0]);
        s->PushReal(std::cos(g.r[0] / kDegreesPerRadian));
        break;
    case kAtan:
        s->PopNumber(&g.r[1]);
        s->PopNumber(&g.r[0]);
        // Numerator then denominator: "1 1 atan" gives 45; atan2 keeps the result between -180 and
        // 180, so "-1 -1 atan" gives -135.
        s->PushReal(std::atan2(g.r[0], g.r[1]) * kDegreesPerRadian);
        break;
    case kEq:
    case kNe: {
        bool equal;
        // Two integers compare as integers, two numbers of mixed kind as doubles ("1 1.0 eq" is
        // true), anything else as booleans.
        if (s->TopTwoAreIntegers()) {
            s->PopInteger(&g.i[1]);
            s->PopInteger(&g.i[0]);
            equal = g.i[0] == g.i[1];
        } else if (s->TopTwoAreNumbers()) {
            s->PopNumber(&g.r[1]);
            s->PopNumber(&g.r[0]);
            equal = g.r[0] == g.r[1];
        } else {
            s->PopBoolean(&g.b[1]);
            s->PopBoolean(&g.b[0]);
            equal = g.b[0] == g.b[1];
        }
        s->PushBoolean(opcode == kEq ? equal : !equal);
        break;
    }
    case kGt:
    case kGe:
    case kLt:
    case kLe: {
        int order; // sign of first - second
        if (s->TopTwoAreIntegers()) {
            s->PopInteger(&g.i[1]);
            s->PopInteger(&g.i[0]);
            order = g.i[0] < g.i[1] ? -1 : g.i[0] > g.i[1] ? 1 : 0;
            s->PushBoolean(opcode == kGt ? order > 0
                    : opcode == kGe      ? order >= 0
                    : opcode == kLt      ? order < 0
                                         : order <= 0);
        } else {
            s->PopNumber(&g.r[1]);
            s->PopNumber(&g.r[0]);
            double a = g.r[0];
            double b = g.r[1];
            s->PushBoolean(opcode == kGt ? a > b : opcode == kGe ? a >= b : opcode == kLt ? a < b : a <= b);
        }
        break;
    }
    case kAnd:
    case kOr:
    case kXor:
        // Bitwise on two integers, logical on booleans.
        if (s->TopTwoAreIntegers()) {
            s->PopInteger(&g.i[1]);
            s->PopInteger(&g.i[0]);
            s->PushInteger(opcode == kAnd ? (g.i[0] & g.i[1]) : opcode == kOr ? (g.i[0] | g.i[1]) : (g.i[0] ^ g.i[1]));
        } else {
            s->PopBoolean(&g.b[1]);
            s->PopBoolean(&g.b[0]);
            s->PushBoolean(opcode == kAnd ? (g.b[0] && g.b[1])
                    : opcode == kOr       ? (g.b[0] || g.b[1])
                                          : (g.b[0] != g.b[1]));
        }
        break;
    case kNot:
        if (s->TopIsInteger()) {
            s->PopInteger(&g.i[0]);
            // Bitwise complement: "0 not" gives -1.
            s->PushInteger(~g.i[0]);
        } else {
            s->PopBoolean(&g.b[0]);
            s->PushBoolean(!g.b[0]);
        }
        break;
    // A positive shift moves all 64 bits left and is 0 from 64 on ("1 3 bitshift" gives 8); a
    // negative one shifts the low 32 bits right without sign and reads the result as int32, so "-1
    // -1 bitshift" gives 2147483647.
    case kBitshift: {
        s->PopInteger(&g.i[1]);
        s->PopInteger(&g.i[0]);
        int64_t shift = g.i[1];
        uint64_t value = static_cast<uint64_t>(g.i[0]);
        if (shift > 0) {
            s->PushInteger(shift >= 64 ? 0 : static_cast<int64_t>(value << shift));
        } else if (shift < 0) {
            uint64_t right = 0 - static_cast<uint64_t>(shift);
            uint32_t low = static_cast<uint32_t>(value);
            s->PushInteger(right >= 32 ? 0 : static_cast<int32_t>(low >> right));
        } else {
            s->PushInteger(g.i[0]);
        }
        break;
    }
    case kTrue:
    case kFalse: s->PushBoolean(opcode == kTrue); break;
    // Does nothing on an empty stack.
    case kPop: s->DropTop(); break;
    case kDup:
    case kCopy: {
        int64_t n = 1;
        if (opcode == kCopy) {
            s->PopInteger(&g.i[0]);
            n = g.i[0];
        }
        // "copy" consumes its count even when it is below 1 or above the depth, which then copies
        // nothing: "1 2 3 2 copy" leaves 1 2 3 2 3.
        if (n >= 1 && !s->FewerThan(n)) {
            int64_t from = s->top - n + 1;
            for (int64_t k = 0; k < n && !s->overflowed; ++k) {
                // The cell is copied out before Push, which may grow `cells` and move its storage.
                XPDFCalculatorCell cell = s->cells[static_cast<size_t>(from + k)];
                s->Push(cell);
            }
        }
        break;
    }
    case kIndex:
        s->PopInteger(&g.i[0]);
        // "0 index" duplicates the top; an index outside the stack pushes nothing: "a b c 2 index"
        // leaves a b c a.
        if (g.i[0] >= 0 && g.i[0] < s->Depth()) {
            XPDFCalculatorCell cell = s->cells[static_cast<size_t>(s->top - g.i[0])];
            s->Push(cell);
        }
        break;
    case kExch:
    case kRoll: {
        int64_t n = 2;
        int64_t j = 1;
        if (opcode == kRoll) {
            s->PopInteger(&g.i[1]);
            s->PopInteger(&g.i[0]);
            n = g.i[0];
            j = g.i[1];
        }
        if (n >= 1 && n <= s->Depth()) {
            // j > 0 moves the top cell down n - 1 places, j times: a right rotation of the top n cells.
            int64_t shift = j % n;
            if (shift < 0) {
                shift += n;
            }
            auto first = s->cells.begin() + (s->top - n + 1);
            auto last = s->cells.begin() + (s->top + 1);
            std::rotate(first, last - shift, last);
        }
        break;
    }
    // Branches run on the same stack and budget; their result, false for an exhausted budget or an
    // overflow, is returned as is.
    case kIf:
        s->PopBoolean(&g.b[0]);
        if (g.b[0]) {
            return Run(op.thenBranch, s, budget);
        }
        break;
    case kIfelse: s->PopBoolean(&g.b[0]); return Run(g.b[0] ? op.thenBranch : op.elseBranch, s, budget);
    default: break;
    }
    // Reports an overflow set by any push made for this operator.
    return !s->overflowed;
}

bool Run(const std::vector<XPDFCalculatorOp>& procedure, XPDFCalculatorStack* s, XPDFWorkBudget* budget)
{
    Registers registers;
    for (const XPDFCalculatorOp& op : procedure) {
        if (budget->remaining == 0) {
            return false;
        }
        --budget->remaining;
        if (op.kind == kCalculatorReal) {
            s->PushReal(op.realValue);
        } else if (op.kind == kCalculatorInteger) {
            s->PushInteger(op.intValue);
        } else if (op.kind == kCalculatorOperator && op.opcode >= 0 && op.opcode < kCalculatorOperatorCount) {
            if (!Execute(op.opcode, op, s, registers, budget)) {
                return false;
            }
        }
        // Catches an overflow caused by pushing a literal.
        if (s->overflowed) {
            return false;
        }
    }
    return true;
}

// ---- Evaluation ----

double ClipToPair(double value, const std::vector<double>& pairs, size_t k)
{
    // Without the k-th pair the value is returned unchanged; NaN passes through, since both
    // comparisons are false. With a range of [0 1], 1.3 becomes 1.
    if (pairs.size() >= 2 * k + 2) {
        double low = pairs[2 * k];
        double high = pairs[2 * k + 1];
        if (value < low) {
            return low;
        }
        if (value > high) {
            return high;
        }
    }
    return value;
}

bool ValidBitsPerSample(uint8_t bits)
{
    // The sample widths a sampled function accepts; any other makes it set no output.
    switch (bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 12:
    case 16:
    case 24:
    case 32: return true;
    default: return false;
    }
}

// `bits` bits starting at bit `position`, most significant bit first; bits past the data read 0.
uint64_t ReadSample(const std::vector<uint8_t>& data, uint64_t position, int bits)
{
    uint64_t value = 0;
    for (int b = 0; b < bits; ++b) {
        uint64_t bit = position + static_cast<uint64_t>(b);
        uint64_t byte = bit >> 3;
        uint64_t set = byte < data.size() ? (data[static_cast<size_t>(byte)] >> (7 - (bit & 7))) & 1u : 0;
        value = (value << 1) | set;
    }
    return value;
}

// Takes the nearest sample rather than interpolating. Inputs come from the Domain pairs and
// outputs from outputCount; a rejected function returns with no output set and not stopped.
XPDFEvaluation EvaluateSampled(XPDFFunction* f, const double* inputs, int inputCount)
{
    XPDFEvaluation result;
    size_t m = f->domain.size() / 2;
    size_t n = f->outputCount;
    if (m == 0 || n == 0 || !ValidBitsPerSample(f->bitsPerSample)) {
        return result;
    }
    // The sample count times outputs times bits must stay well inside 64 bits.
    constexpr uint64_t kLimit = uint64_t{1} << 62;
    uint64_t product = 1;
    std::vector<uint64_t> sizes(m);
    for (size_t i = 0; i < m; ++i) {
        // A missing Size entry counts as 1; a fractional one is truncated (2.7 gives 2); one below
        // 1, NaN or too large rejects the function.
        double s = i < f->size.size() ? f->size[i] : 1;
        if (!(s >= 1) || s >= static_cast<double>(kLimit)) {
            return result;
        }
        sizes[i] = static_cast<uint64_t>(s);
        // Checked before multiplying, so the product of sizes stays at most 2^62.
        if (product > kLimit / sizes[i]) {
            return result;
        }
        product *= sizes[i];
    }
    // Keeps product x outputs x bits at most 2^62, so every bit offset computed below fits in 64
    // bits.
    if (product > kLimit / n / f->bitsPerSample) {
        return result;
    }
    uint64_t position = 0;
    uint64_t stride = 1;
    for (size_t i = 0; i < m; ++i) {
        // A missing input reads 0, NaN takes the domain's start, and the value is clamped to the
        // domain whichever way round its ends are.
        double x = static_cast<int>(i) < inputCount ? inputs[i] : 0;
        double d0 = f->domain[2 * i];
        double d1 = f->domain[2 * i + 1];
        x = std::clamp(std::isnan(x) ? d0 : x, std::min(d0, d1), std::max(d0, d1));
        double e0 = f->encode.size() >= 2 * i + 2 ? f->encode[2 * i] : 0;
        // The default Encode pair is [0, Size - 1].
        double e1 = f->encode.size() >= 2 * i + 2 ? f->encode[2 * i + 1] : static_cast<double>(sizes[i] - 1);
        // With Domain [0 1] and Size 5, x 0.3 maps to 1.2 and rounds to index 1, while x 0.5 maps
        // to 2.
        double e = d1 == d0 ? 0 : e0 + (x - d0) * (e1 - e0) / (d1 - d0);
        e = std::clamp(std::isnan(e) ? 0.0 : e, 0.0, static_cast<double>(sizes[i] - 1));
        uint64_t index = static_cast<uint64_t>(e + 0.5);
        // The first input varies fastest: with Size [3 4], indices (2, 1) give position 2 + 1 x 3
        // = 5.
        position += std::min(index, sizes[i] - 1) * stride;
        stride *= sizes[i];
    }
    // 2^bits - 1, for example 255 for 8 bits.
    double maxSample = std::ldexp(1.0, f->bitsPerSample) - 1;
    // Also bounded by outputs.size(), so `outputs` must be sized before evaluation or nothing is
    // written.
    for (size_t k = 0; k < n && k < f->outputs.size(); ++k) {
        uint64_t sample = ReadSample(f->streamData, (position * n + k) * f->bitsPerSample, f->bitsPerSample);
        // Decode falls back to Range, then to [0 1]: an 8-bit sample of 128 with [0 1] gives about
        // 0.502, clipped to Range afterwards.
        const std::vector<double>& pairs = f->decode.size() >= 2 * k + 2 ? f->decode : f->range;
        double dmin = pairs.size() >= 2 * k + 2 ? pairs[2 * k] : 0;
        double dmax = pairs.size() >= 2 * k + 2 ? pairs[2 * k + 1] : 1;
        double value = dmin + static_cast<double>(sample) * (dmax - dmin) / maxSample;
        f->outputs[k] = ClipToPair(value, f->range, k);
        ++result.outputsSet;
    }
    return result;
}

XPDFEvaluation EvaluateExponential(XPDFFunction* f, const double* inputs, int inputCount)
{
    XPDFEvaluation result;
    // Uses the last input, not the first; the Domain is not applied to it.
    double x = inputCount > 0 ? inputs[inputCount - 1] : 0;
    double power = std::pow(x, f->exponent);
    for (size_t k = 0; k < f->outputCount && k < f->outputs.size(); ++k) {
        double a = k < f->c0.size() ? f->c0[k] : 0;
        double b = k < f->c1.size() ? f->c1[k] : 1;
        // C0 defaults to 0 and C1 to 1: with N 2 and x 0.5 the output is 0.25. An N of 0 makes
        // every output C1.
        f->outputs[k] = ClipToPair(a + power * (b - a), f->range, k);
        ++result.outputsSet;
    }
    return result;
}

XPDFEvaluation EvaluateAtDepth(
    XPDFFunction* f, const double* inputs, int inputCount, XPDFWorkBudget* budget, int depth);

XPDFEvaluation EvaluateStitching(
    XPDFFunction* f, const double* inputs, int inputCount, XPDFWorkBudget* budget, int depth)
{
    XPDFEvaluation result;
    // The depth limit is the same one ReadPDFFunction applies while reading.
    if (depth >= kMaxStitchingDepth || f->functions.empty() || f->domain.size() < 2) {
        return result;
    }
    double d0 = f->domain[0];
    double d1 = f->domain[1];
    double x = inputCount > 0 ? inputs[0] : d0;
    x = std::clamp(std::isnan(x) ? d0 : x, std::min(d0, d1), std::max(d0, d1));
    size_t count = f->functions.size();
    // k: the first i with x < Bounds_i; the last function at the domain's end.
    size_t k = 0;
    // With Domain [0 1], Bounds [0.3 0.7] and three functions: x 0.5 picks function 1, x 0.3 also
    // picks 1 (it is not below 0.3), and x 1 picks 2.
    while (k + 1 < count && k < f->bounds.size() && !(x < f->bounds[k])) {
        ++k;
    }
    // The picked function's own interval: [0.3 0.7] for function 1 in that example.
    double low = k == 0 ? d0 : (k - 1 < f->bounds.size() ? f->bounds[k - 1] : d0);
    double high = k < f->bounds.size() && k + 1 < count ? f->bounds[k] : d1;
    double e0 = f->encode.size() >= 2 * k + 2 ? f->encode[2 * k] : 0;
    double e1 = f->encode.size() >= 2 * k + 2 ? f->encode[2 * k + 1] : 1;
    // Encode defaults to [0 1]: x 0.5 in [0.3 0.7] maps to 0.5; an interval of no width maps to
    // e0.
    double mapped = high == low ? e0 : e0 + (x - low) * (e1 - e0) / (high - low);
    XPDFFunction* sub = f->functions[k].get();
    if (sub == nullptr) {
        return result;
    }
    // Sub-functions share the caller's budget and take the next depth, and a stop below is
    // reported up.
    XPDFEvaluation inner = EvaluateAtDepth(sub, &mapped, 1, budget, depth + 1);
    result.stopped = inner.stopped;
    for (size_t o = 0; o < f->outputCount && o < f->outputs.size(); ++o) {
        // Only outputs the sub-function set are copied; the others keep their earlier values.
        if (o < static_cast<size_t>(inner.outputsSet) && o < sub->outputs.size()) {
            f->outputs[o] = ClipToPair(sub->outputs[o], f->range, o);
            ++result.outputsSet;
        }
    }
    return result;
}

XPDFEvaluation EvaluateCalculator(XPDFFunction* f, const double* inputs, int inputCount, XPDFWorkBudget* budget)
{
    XPDFEvaluation result;
    // No program sets nothing and is not a stop; a refused (too deeply nested) program is reported
    // as stopped.
    if (!f->program || f->program->refused) {
        result.stopped = f->program != nullptr;
        return result;
    }
    if (!f->program->valid) {
        return result; // an empty program sets no output
    }
    XPDFCalculatorStack stack;
    // Inputs are pushed as reals, the first at the bottom.
    for (int i = 0; i < inputCount; ++i) {
        stack.PushReal(inputs[i]);
    }
    if (!RunCalculatorProgram(*f->program, &stack, budget)) {
        result.stopped = true;
        return result;
    }
    // Outputs are read from the bottom of the stack up: cell i gives output i. A boolean cell
    // leaves its output unchanged. With input 3 and "{ 2 mul }", output 0 is 6.
    size_t count =
        std::min<size_t>(static_cast<size_t>(stack.Depth()), std::min<size_t>(f->outputCount, f->outputs.size()));
    for (size_t i = 0; i < count; ++i) {
        const XPDFCalculatorCell& cell = stack.cells[i];
        if (cell.kind == kCellBoolean) {
            continue;
        }
        double value = cell.kind == kCellInteger ? static_cast<double>(cell.integer) : cell.real;
        f->outputs[i] = ClipToPair(value, f->range, i);
        ++result.outputsSet;
    }
    return result;
}

XPDFEvaluation EvaluateAtDepth(XPDFFunction* f, const double* inputs, int inputCount, XPDFWorkBudget* budget, int depth)
{
    // An unknown type returns an evaluation with nothing set and not stopped.
    switch (f->functionType) {
    case 0: return EvaluateSampled(f, inputs, inputCount);
    case 2: return EvaluateExponential(f, inputs, inputCount);
    case 3: return EvaluateStitching(f, inputs, inputCount, budget, depth);
    case 4: return EvaluateCalculator(f, inputs, inputCount, budget);
    default: return XPDFEvaluation{};
    }
}

} // namespace

// Binary search over the sorted table; comparison is case-sensitive, so "Add" is -1, like any
// unknown name.
int32_t CalculatorOpcode(std::string_view name)
{
    int low = 0;
    int high = kCalculatorOperatorCount - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int order = name.compare(kCalculatorOperators[mid]);
        if (order == 0) {
            return mid;
        }
        if (order < 0) {
            high = mid - 1;
        } else {
            low = mid + 1;
        }
    }
    return -1;
}

// Copies the text and resets the read position and the results, so it must come before
// ParseCalculatorProgram.
void InitCalculatorProgram(XPDFCalculatorProgram* program, const uint8_t* text, uint64_t length)
{
    program->text.assign(text, text + length);
    program->length = length;
    program->position = 0;
    program->procedure.clear();
    program->refused = false;
    program->valid = false;
}

// The text must begin with '{' (after white space), otherwise the program is invalid but not
// refused. Text after the matching '}' is never read. "{ 2 mul }" gives the two operations 2 and
// mul.
void ParseCalculatorProgram(XPDFCalculatorProgram* program)
{
    program->procedure.clear();
    program->refused = false;
    program->valid = false;
    Parser parser(program);
    if (parser.Next().kind != TokenKind::Open) {
        return;
    }
    Parser::Result result = parser.Procedure(&program->procedure, 1);
    // Unclosed text leaves the program invalid and empty; too deep nesting also marks it refused,
    // which evaluation reports as a stop.
    if (result == Parser::Result::End || result == Parser::Result::Refused) {
        program->procedure.clear();
        program->refused = result == Parser::Result::Refused;
        return;
    }
    program->valid = true;
}

XPDFCalculatorStack::XPDFCalculatorStack()
{
    // Room for 100 cells up front; Push grows past that up to kMaxCalculatorStack cells.
    cells.reserve(100);
}

void XPDFCalculatorStack::Push(const XPDFCalculatorCell& cell)
{
    // Refuses a cell at index kMaxCalculatorStack or beyond, so the stack holds at most that many.
    // `overflowed` is only set here; Clear leaves it as it is.
    if (top + 1 >= XLimits::kMaxCalculatorStack) {
        overflowed = true;
        return;
    }
    ++top;
    // Pops only lower `top`, so cells above it remain from earlier pushes and are overwritten
    // rather than appended.
    if (static_cast<size_t>(top) < cells.size()) {
        cells[static_cast<size_t>(top)] = cell;
    } else {
        cells.push_back(cell);
    }
}

void XPDFCalculatorStack::PushReal(double value)
{
    XPDFCalculatorCell cell;
    cell.kind = kCellReal;
    cell.real = value;
    Push(cell);
}

void XPDFCalculatorStack::PushInteger(int64_t value)
{
    XPDFCalculatorCell cell;
    cell.kind = kCellInteger;
    cell.integer = value;
    Push(cell);
}

void XPDFCalculatorStack::PushBoolean(bool value)
{
    XPDFCalculatorCell cell;
    cell.kind = kCellBoolean;
    cell.boolean = value ? 1 : 0;
    Push(cell);
}

bool XPDFCalculatorStack::PopNumber(double* value)
{
    // On an empty stack or a boolean top nothing is popped and false is returned; integers widen
    // to double, losing precision above 2^53.
    if (!TopKindIsOneOf(kCellInteger, kCellReal)) {
        return false;
    }
    const XPDFCalculatorCell& cell = cells[static_cast<size_t>(top--)];
    *value = cell.kind == kCellInteger ? static_cast<double>(cell.integer) : cell.real;
    return true;
}

bool XPDFCalculatorStack::PopInteger(int64_t* value)
{
    if (!TopIsInteger()) {
        return false;
    }
    *value = cells[static_cast<size_t>(top--)].integer;
    return true;
}

bool XPDFCalculatorStack::PopBoolean(bool* value)
{
    // Passing one kind twice tests for that kind alone.
    if (!TopKindIsOneOf(kCellBoolean, kCellBoolean)) {
        return false;
    }
    *value = cells[static_cast<size_t>(top--)].boolean != 0;
    return true;
}

void XPDFCalculatorStack::DropTop()
{
    if (top >= 0) {
        --top;
    }
}

void XPDFCalculatorStack::Clear()
{
    top = -1;
}

bool XPDFCalculatorStack::TopIsInteger() const
{
    return TopKindIsOneOf(kCellInteger, kCellInteger);
}
bool XPDFCalculatorStack::TopIsReal() const
{
    return TopKindIsOneOf(kCellReal, kCellReal);
}

// Needs at least two cells.
bool XPDFCalculatorStack::TopTwoAreIntegers() const
{
    return top >= 1 && cells[static_cast<size_t>(top)].kind == kCellInteger &&
        cells[static_cast<size_t>(top - 1)].kind == kCellInteger;
}

bool XPDFCalculatorStack::TopTwoAreNumbers() const
{
    // True when neither of the top two cells is a boolean.
    return top >= 1 && cells[static_cast<size_t>(top)].kind != kCellBoolean &&
        cells[static_cast<size_t>(top - 1)].kind != kCellBoolean;
}

bool XPDFCalculatorStack::TopKindIsOneOf(int32_t kind1, int32_t kind2) const
{
    if (top < 0) {
        return false;
    }
    int32_t kind = cells[static_cast<size_t>(top)].kind;
    return kind == kind1 || kind == kind2;
}

bool RunCalculatorProgram(const XPDFCalculatorProgram& program, XPDFCalculatorStack* stack, XPDFWorkBudget* budget)
{
    // A refused program fails without running.
    if (program.refused) {
        return false;
    }
    // A null budget is replaced by a default-constructed budget local to this call.
    XPDFWorkBudget unlimited;
    return Run(program.procedure, stack, budget ? budget : &unlimited);
}

XPDFFunction::XPDFFunction() = default;
XPDFFunction::~XPDFFunction() = default;

void InitPDFFunction(XPDFFunction* function)
{
    // Zero-fills `outputs` to outputCount entries; the evaluators write only within its size.
    function->outputs.assign(function->outputCount, 0.0);
}
void InitPDFFunctionAgain(XPDFFunction* function)
{
    InitPDFFunction(function);
}
void SetPDFFunctionType(XPDFFunction* function, int32_t type)
{
    function->functionType = type;
}
void SetPDFFunctionN(XPDFFunction* function, int64_t n)
{
    // Stores N as the exponent; ReadPDFFunction reads a real N directly into the same field.
    function->exponent = static_cast<double>(n);
}
void SetPDFFunctionDecode(XPDFFunction* function, const std::vector<double>& decode)
{
    function->decode = decode;
}

void SetPDFFunctionOutputCount(XPDFFunction* function)
{
    // Precedence: Range pairs, then the length of C1, then of C0, then 1 for type 2, then the
    // first sub-function's count for type 3. A Range of 6 numbers gives 3 and one of 5 gives 2; a
    // sampled function without Range gets 0 and so sets no output.
    size_t count = 0;
    if (function->range.size() >= 2) {
        count = function->range.size() / 2;
    } else if (!function->c1.empty()) {
        count = function->c1.size();
    } else if (!function->c0.empty()) {
        count = function->c0.size();
    } else if (function->functionType == 2) {
        count = 1;
    } else if (function->functionType == 3 && !function->functions.empty() && function->functions[0]) {
        count = function->functions[0]->outputCount;
    }
    // Capped at kMaxPdfColorComponents, and `outputs` is reset to that many zeros.
    function->outputCount = static_cast<uint16_t>(std::min<size_t>(count, XLimits::kMaxPdfColorComponents));
    function->outputs.assign(function->outputCount, 0.0);
}

void BuildCalculatorProgram(XPDFFunction* function)
{
    // Replaces any earlier program and parses the current streamData.
    function->program = std::make_unique<XPDFCalculatorProgram>();
    InitCalculatorProgram(function->program.get(), function->streamData.data(), function->streamData.size());
    ParseCalculatorProgram(function->program.get());
}

XPDFEvaluation EvaluatePDFFunction(XPDFFunction* function, const double* inputs, int inputCount, XPDFWorkBudget* budget)
{
    // All nested sub-functions and branches draw on this one budget; depth starts at 0.
    XPDFWorkBudget unlimited;
    return EvaluateAtDepth(function, inputs, inputCount, budget ? budget : &unlimited, 0);
}

std::unique_ptr<XPDFFunction> ReadPDFFunction(const PdfObject& object, int depth)
{
    // Only a dictionary or a stream is read, and only down to kMaxStitchingDepth.
    if (depth > kMaxStitchingDepth || !(object.IsDictionary() || object.IsStream())) {
        return nullptr;
    }
    auto function = std::make_unique<XPDFFunction>();
    if (object.IsStream()) {
        // Stream bytes are copied up to PdfStreamByteLimit; a result that is not raw, or that was
        // cut off at the limit, rejects the function.
        PdfStreamData data = CopyStreamData(object, PdfStreamByteLimit());
        if (data.format != PdfStreamFormat::Raw || data.limitReached) {
            return nullptr;
        }
        function->streamData = std::move(data.bytes);
        function->streamLength = static_cast<int64_t>(function->streamData.size());
    }
    // Each array is read up to 4096 numbers, and at most 4096 sub-functions are read.
    constexpr size_t kMaxArray = 4096;
    PdfObject type = object.Get("FunctionType");
    // A non-integer or missing FunctionType becomes -1, which evaluates to nothing.
    function->functionType = type.IsInteger() ? static_cast<int32_t>(type.IntegerValue()) : -1;
    function->domain = object.Get("Domain").Numbers(kMaxArray);
    function->range = object.Get("Range").Numbers(kMaxArray);
    // Only the low 8 bits are kept: 264 becomes 8.
    function->bitsPerSample = static_cast<uint8_t>(object.Get("BitsPerSample").IntegerValue() & 0xFF);
    function->encode = object.Get("Encode").Numbers(kMaxArray);
    function->decode = object.Get("Decode").Numbers(kMaxArray);
    function->size = object.Get("Size").Numbers(kMaxArray);
    function->c0 = object.Get("C0").Numbers(kMaxArray);
    function->c1 = object.Get("C1").Numbers(kMaxArray);
    function->bounds = object.Get("Bounds").Numbers(kMaxArray);
    function->boundsCount = static_cast<int16_t>(function->bounds.size());
    if (function->functionType == 3) {
        // Every element is read (also with an empty /Bounds: one sub-function covers the whole domain).
        PdfObject functions = object.Get("Functions");
        size_t count = std::min<size_t>(functions.ArraySize(), kMaxArray);
        for (size_t i = 0; i < count; ++i) {
            std::unique_ptr<XPDFFunction> sub = ReadPDFFunction(functions.ArrayItem(i), depth + 1);
            // One unreadable sub-function rejects the whole stitching function.
            if (!sub) {
                return nullptr;
            }
            function->functions.push_back(std::move(sub));
        }
        function->functionCount = static_cast<uint16_t>(function->functions.size());
    }
    PdfObject n = object.Get("N");
    // A missing or non-numeric N reads 0.
    function->exponent = n.IsNumber() ? n.NumberValue() : 0;
    // Done only after every array and sub-function is read, since the count depends on them.
    SetPDFFunctionOutputCount(function.get());
    // Built last, from the stream bytes copied above.
    if (function->functionType == 4) {
        BuildCalculatorProgram(function.get());
    }
    return function;
}
