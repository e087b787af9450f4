#include "result_codes.h"

namespace kestrava {
namespace {

struct ResultCode {
    int code;
    const char* meaning;
};

// Every code a grouping call can return.
const ResultCode kResultCodes[] = {
    {0, "grouped"},
    {1, "assessment system code, blanks removed, is not IRF-PAI"},
    {2, "transaction type code is 3"},
    {3, "discharge date is before 20100701"},
    {5, "birth date has a blank and its year equals the admission year"},
    {6, "admission date is before the (completed) birth date"},
    {7, "age is above 140"},
    {9, "impairment group is not in the impairment group table"},
    {99, "XML document could not be parsed"},
    {-1, "a required argument is null"},
};

}  // namespace

const char* result_meaning(int code) {
    for (const ResultCode& c : kResultCodes)
        if (c.code == code) return c.meaning;
    return "unknown result code";
}

}  // namespace kestrava
