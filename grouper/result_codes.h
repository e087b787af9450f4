// Result codes of the grouping calls and their meanings in words.
#ifndef KESTRAVA_GROUPER_RESULT_CODES_H
#define KESTRAVA_GROUPER_RESULT_CODES_H

namespace kestrava {

// Meaning of a result code; "unknown result code" for any other value.
const char* result_meaning(int code);

}  // namespace kestrava

#endif
