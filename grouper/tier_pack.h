// Tier-list packs (docs/tier-list-packs.md): the payer's complete
// single-code lists of one code family, loaded at run time and checked
// against what this library knows of the payer's lists, into a set of lists
// that the engine groups with in place of the built-in ones.
#ifndef KESTRAVA_GROUPER_TIER_PACK_H
#define KESTRAVA_GROUPER_TIER_PACK_H

#include <cstddef>
#include <memory>
#include <vector>

#include "comorbidity_lists.h"

namespace kestrava {

// Limits of a version-1 pack.
constexpr std::size_t kMaxPackBytes = 1048576;  // KESTRAVA_PACK_MAX_BYTES (checked where both are seen)
constexpr std::size_t kMaxPackLineBytes = 300;  // without its LF

// Why a pack was refused: the pack as the caller named it, its line at
// fault (1-based; 0 when no one line is) and the rule it breaks.
struct PackRefusal {
    char file[256] = "";
    int line = 0;
    char message[256] = "";
};

// The comorbidity lists of every rule version that a grouping call searches:
// the built-in ones, with the single-code lists of each family a pack was
// loaded for replaced by the pack's.  Filled once, then only read, so any
// number of threads may group with it.
class TierSet {
public:
    TierSet();
    ~TierSet();
    TierSet(const TierSet&) = delete;
    TierSet& operator=(const TierSet&) = delete;

    // Loads the pack data[0..length-1] (`name` is how messages name it).
    // Returns false with `refusal` filled at the first rule the pack breaks,
    // the set unchanged.  Throws std::bad_alloc when memory runs out.
    bool load(const char* data, std::size_t length, const char* name, PackRefusal& refusal);

    // One per rule version, in the order of kRuleVersions.
    const CmdTableSet* tables() const { return tables_; }

private:
    struct Family;
    CmdTableSet tables_[kRuleVersionCount];
    std::unique_ptr<Family> families_[2];  // ICD-9-CM, ICD-10-CM
};

// Reads the pack file `path` whole, once: a regular file of at most
// kMaxPackBytes bytes.  Returns false with `refusal` filled (the file named
// as given) when it cannot.  Throws std::bad_alloc when memory runs out.
bool read_pack_file(const char* path, std::vector<char>& data, PackRefusal& refusal);

}  // namespace kestrava

#endif
