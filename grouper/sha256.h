// SHA-256 (FIPS 180-4), for the checksum of a tier-list pack.  Streaming,
// no allocation, no state outside the object.
#ifndef KESTRAVA_GROUPER_SHA256_H
#define KESTRAVA_GROUPER_SHA256_H

#include <cstddef>
#include <cstdint>

namespace kestrava {

class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t length);
    // The digest as 64 lower-case hexadecimal digits and a NUL.  Ends the
    // hash: update may not be called after it.
    void hex(char out[65]);

private:
    void block(const unsigned char* p);
    std::uint32_t h_[8];
    unsigned char buffer_[64];
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes hashed
};

}  // namespace kestrava

#endif
