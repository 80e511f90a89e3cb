/*
 * Computes SHA-256 through OpenSSL's EVP interface: construct, call update as often as needed,
 * then finish once. A failing OpenSSL call becomes an exception.
 */
#include "core/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace quillmere
{
namespace
{
EVP_MD_CTX* contextOf (void* context)
{
    return static_cast<EVP_MD_CTX*> (context);
}
}

Sha256::Sha256() : context (EVP_MD_CTX_new())
{
    if (context == nullptr || EVP_DigestInit_ex (contextOf (context), EVP_sha256(), nullptr) != 1)
    {
        // The destructor does not run when a constructor throws, so the context is freed here.
        // Freeing a null one does nothing.
        EVP_MD_CTX_free (contextOf (context));
        throw std::runtime_error ("SHA-256 is not available");
    }
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free (contextOf (context));
}

void Sha256::update (const void* bytes, size_t count)
{
    if (count > 0 && EVP_DigestUpdate (contextOf (context), bytes, count) != 1)
        throw std::runtime_error ("SHA-256 failed");
}

Sha256::Digest Sha256::finish()
{
    Digest digest {};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex (contextOf (context), digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error ("SHA-256 failed");
    return digest;
}

std::string Sha256::toHex (const Digest& digest)
{
    static const char hex[] = "0123456789abcdef";
    std::string text (2 * digest.size(), '0');
    for (size_t i = 0; i < digest.size(); ++i)
    {
        // High four bits first, so the byte 0xa7 becomes "a7".
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0x0f];
    }
    return text;
}
}
