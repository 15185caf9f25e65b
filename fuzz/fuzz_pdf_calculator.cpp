// The PDF calculator (type 4 function) over any program text. Whatever the text, parsing and evaluation end
// without reading outside the text, without recursion deeper than the nesting limit, without a stack past
// its limit, and without undefined arithmetic; a run that a limit stops reports it.
//
// Layout: the first byte's low two bits plus one give the input count (1..4), the next bytes are the inputs
// (byte / 64 - 2, so -2..2); the rest is the program text.
#include "FuzzMallocLimit.h"
#include "XImage.h"
#include "XLimits.h"
#include "engine/pdf/XPDFFunction.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    XSetImageDecodePixelLimit(1u << 22);
    AddFuzzMallocLimit(argc, argv, 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    const int inputCount = 1 + (data[0] & 3);
    if (size < 1 + static_cast<size_t>(inputCount))
        return 0;
    double inputs[4];
    for (int i = 0; i < inputCount; ++i)
        inputs[i] = data[1 + i] / 64.0 - 2;
    XPDFFunction function;
    function.functionType = 4;
    function.domain.assign(2 * inputCount, 0);
    function.range = {-1e9, 1e9, -1e9, 1e9, -1e9, 1e9, -1e9, 1e9};
    function.streamData.assign(data + 1 + inputCount, data + size);
    BuildCalculatorProgram(&function);
    SetPDFFunctionOutputCount(&function);
    XPDFWorkBudget budget{XLimits::kPageWorkBudget};
    const XPDFEvaluation result = EvaluatePDFFunction(&function, inputs, inputCount, &budget);
    if (result.outputsSet < 0 || result.outputsSet > 4)
        std::abort();
    return 0;
}
