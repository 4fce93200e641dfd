/*
 * Checks Ed25519 keys and signatures with two libraries. is_curve_point() does the field
 * arithmetic itself with OpenSSL big numbers, and verify_ed25519() leaves the whole verification
 * to libsodium. They share no state, and verification does not call the point check, so a caller
 * that wants a bad key reported separately must call is_curve_point() first.
 */
#include "security/crypto_ed25519.h"

#include <openssl/bn.h>
#include <sodium.h>

#include <memory>

#include "security/crypto_sodium.h"

namespace vantmoor::security {
namespace {

// Lets unique_ptr release the numbers on every early return.
struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn make_bn() {
  return Bn(BN_new());
}

}  // namespace

bool is_curve_point(const Ed25519PublicKey& key) {
  // Decoding per RFC 8032 5.1.3: x^2 = (y^2 - 1) / (d y^2 + 1) must have a
  // root mod p = 2^255 - 19. libsodium offers only checks that also refuse
  // small-order points, which must decode here and fail verification instead.
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn p = make_bn(), d = make_bn(), y = make_bn(), y2 = make_bn(), u = make_bn(), v = make_bn(),
     w = make_bn(), e = make_bn(), one = make_bn();
  // A failed allocation is reported as false, just like a key that is not a point.
  if (!ctx || !p || !d || !y || !y2 || !u || !v || !w || !e || !one)
    return false;
  std::array<std::uint8_t, 32> y_bytes = key;
  // The top bit of the last byte holds the sign of x; the other 255 bits are y in little-endian
  // order. The bit is saved, then cleared so that it does not add 2^255 to y.
  bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7F;
  // The chain stops at the first failing call. u and v are only scratch here and are overwritten
  // below.
  bool ok = BN_set_word(one.get(), 1) && BN_lshift(p.get(), one.get(), 255) &&
            BN_sub_word(p.get(), 19) &&
            // d = -121665 / 121666
            BN_set_word(u.get(), 121666) && BN_mod_inverse(v.get(), u.get(), p.get(), ctx.get()) &&
            BN_set_word(u.get(), 121665) && BN_sub(u.get(), p.get(), u.get()) &&
            BN_mod_mul(d.get(), u.get(), v.get(), p.get(), ctx.get()) &&
            BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get());
  // Refuses a y that is not reduced: y = p would otherwise be a second encoding of 0.
  if (!ok || BN_cmp(y.get(), p.get()) >= 0)
    return false;
  // Computes u = y^2 - 1 and v = d y^2 + 1, then w = u / v, which is the candidate for x^2.
  ok = BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) &&
       BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get()) &&
       BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) &&
       BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) &&
       BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) &&
       BN_mod_mul(w.get(), u.get(), v.get(), p.get(), ctx.get());
  if (!ok)
    return false;
  // For example, y = 1 gives u = 0 and so w = 0: accepted with the sign bit clear, refused with it
  // set.
  if (BN_is_zero(w.get()))
    return !x_sign;  // x = 0 has no negative form
  // Euler's criterion: w is a square iff w^((p-1)/2) = 1.
  ok = BN_sub(e.get(), p.get(), one.get()) && BN_rshift1(e.get(), e.get()) &&
       BN_mod_exp(e.get(), w.get(), e.get(), p.get(), ctx.get());
  return ok && BN_is_one(e.get());
}

bool verify_ed25519(const Ed25519PublicKey& key, std::string_view signature,
                    std::string_view message) {
  // libsodium takes the signature as a bare pointer and reads 64 bytes, so a shorter one must not
  // reach it.
  if (signature.size() != ED25519_SIGNATURE_BYTES)
    return false;
  ensure_sodium();
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

}  // namespace vantmoor::security
