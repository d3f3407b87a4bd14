/*
 * digest.h --
 *
 *	SHA-256 of byte strings, for the records that tell whether an output
 *	was made from exactly its input.
 */
#ifndef DREMLIN_TOOL_DIGEST_H
#define DREMLIN_TOOL_DIGEST_H

#include <cstdint>
#include <string>

namespace dremlin::tool {

class Sha256 {
public:
    Sha256();
    void add(const void *data, size_t length);
    void add(const std::string &text) { add(text.data(), text.size()); }
    /* The digest as 64 lower-case hex digits; ends the computation. */
    std::string hex();

private:
    void block(const uint8_t *chunk);

    uint32_t state_[8];
    uint8_t pending_[64];
    size_t pendingLength_ = 0;
    uint64_t totalLength_ = 0;
};

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_DIGEST_H */
