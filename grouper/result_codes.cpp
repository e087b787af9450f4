/*
 * Maps a result code to its words by scanning kResultCodes.
 */
#include "result_codes.h"

namespace kestrava {

const char* result_meaning(int code) {
    // The first matching entry wins if a code repeats.
    for (const ResultCode& c : kResultCodes)
        if (c.code == code) return c.meaning;
    return "unknown result code";
}

}  // namespace kestrava
