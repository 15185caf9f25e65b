/*
 * Gives the abstract filter its out-of-line virtual destructor.
 */
#include "XDecodeFilter.h"

XDecodeFilter::~XDecodeFilter() = default;
