#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmere
{
/** An incremental SHA-256 (OpenSSL's, which uses the processor's SHA
    instructions where it has them). */
class Sha256
{
public:
    using Digest = std::array<uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256 (const Sha256&) = delete;
    Sha256& operator= (const Sha256&) = delete;

    void update (const void* bytes, size_t count);

    /** The digest of everything given so far; the object is then spent. */
    Digest finish();

    /** 64 lowercase hexadecimal digits. */
    static std::string toHex (const Digest& digest);

private:
    void* context;
};
}
