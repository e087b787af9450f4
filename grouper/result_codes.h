// Result codes of the grouping calls and their meanings in words, as the
// public header lists them (kResultCodes, generated from it).
#ifndef KESTRAVA_GROUPER_RESULT_CODES_H
#define KESTRAVA_GROUPER_RESULT_CODES_H

#include "result_code_table.h"

namespace kestrava {

// Meaning of a result code; "unknown result code" for any other value.
const char* result_meaning(int code);

}  // namespace kestrava

#endif
