#include "platform/crypto/Crypto.h"

#include <openssl/bn.h>

#include <memory>
#include <optional>

// Whether 32 bytes are a public key worth trusting: the canonical encoding
// of a point on Ed25519 that is not of small order. OpenSSL's verification
// takes any 32 bytes; with a small-order key (the neutral point, say) a
// signature of R = neutral, S = 0 verifies for every message.
//
// The arithmetic is plain affine twisted Edwards (a = -1) over OpenSSL's
// BIGNUM: a key is checked once, when it is loaded, so speed does not
// matter and clarity does.

namespace norvex::crypto {
namespace {

struct BnFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

Bn number(unsigned long value = 0) {
    Bn n(BN_new());
    BN_set_word(n.get(), value);
    return n;
}

struct Point {
    Bn x;
    Bn y;
};

class Field {
public:
    Field() : ctx_(BN_CTX_new()), p_(number(1)), d_(number()) {
        BN_lshift(p_.get(), p_.get(), 255);
        BN_sub_word(p_.get(), 19);
        // d = -121665 / 121666
        const Bn num = number(121665);
        BN_sub(num.get(), p_.get(), num.get());
        d_ = mul(num.get(), inverse(number(121666).get()).get());
    }

    const BIGNUM* p() const { return p_.get(); }
    const BIGNUM* d() const { return d_.get(); }

    Bn mul(const BIGNUM* a, const BIGNUM* b) const { return op(BN_mod_mul, a, b); }
    Bn add(const BIGNUM* a, const BIGNUM* b) const { return op(BN_mod_add, a, b); }
    Bn sub(const BIGNUM* a, const BIGNUM* b) const { return op(BN_mod_sub, a, b); }
    Bn pow(const BIGNUM* a, const BIGNUM* e) const { return op(BN_mod_exp, a, e); }
    Bn inverse(const BIGNUM* a) const {
        Bn r(BN_new());
        BN_mod_inverse(r.get(), a, p_.get(), ctx_.get());
        return r;
    }

    // The point the 32 bytes encode, if they are its canonical encoding.
    std::optional<Point> decode(QByteArrayView key) const {
        unsigned char little[32];
        for (int i = 0; i < 32; ++i) {
            little[i] = static_cast<unsigned char>(key[i]);
        }
        const bool sign = (little[31] & 0x80) != 0;
        little[31] &= 0x7F;
        Bn y(BN_lebin2bn(little, 32, nullptr));
        if (BN_cmp(y.get(), p_.get()) >= 0) {
            return std::nullopt;  // y not reduced: a second spelling of a point
        }
        const Bn one = number(1);
        const Bn yy = mul(y.get(), y.get());
        // x^2 = (y^2 - 1) / (d y^2 + 1)
        const Bn u = sub(yy.get(), one.get());
        const Bn v = add(mul(d_.get(), yy.get()).get(), one.get());
        const Bn xx = mul(u.get(), inverse(v.get()).get());
        if (BN_is_zero(xx.get())) {
            if (sign) {
                return std::nullopt;  // "-0": not canonical
            }
            return Point{number(), std::move(y)};
        }
        // A square root by (p + 3) / 8, corrected by sqrt(-1) when needed.
        const Bn e = number();
        BN_copy(e.get(), p_.get());
        BN_add_word(e.get(), 3);
        BN_rshift(e.get(), e.get(), 3);
        Bn x = pow(xx.get(), e.get());
        if (BN_cmp(mul(x.get(), x.get()).get(), xx.get()) != 0) {
            const Bn q = number();
            BN_copy(q.get(), p_.get());
            BN_sub_word(q.get(), 1);
            BN_rshift(q.get(), q.get(), 2);
            x = mul(x.get(), pow(number(2).get(), q.get()).get());
        }
        if (BN_cmp(mul(x.get(), x.get()).get(), xx.get()) != 0) {
            return std::nullopt;  // not on the curve
        }
        if (BN_is_odd(x.get()) != sign) {
            x = sub(p_.get(), x.get());
        }
        return Point{std::move(x), std::move(y)};
    }

    Point sum(const Point& a, const Point& b) const {
        const Bn t = mul(mul(d_.get(), mul(a.x.get(), b.x.get()).get()).get(),
                         mul(a.y.get(), b.y.get()).get());
        const Bn one = number(1);
        Bn x = mul(add(mul(a.x.get(), b.y.get()).get(), mul(b.x.get(), a.y.get()).get()).get(),
                   inverse(add(one.get(), t.get()).get()).get());
        Bn y = mul(add(mul(a.y.get(), b.y.get()).get(), mul(a.x.get(), b.x.get()).get()).get(),
                   inverse(sub(one.get(), t.get()).get()).get());
        return Point{std::move(x), std::move(y)};
    }

private:
    template <typename Op>
    Bn op(Op f, const BIGNUM* a, const BIGNUM* b) const {
        Bn r(BN_new());
        f(r.get(), a, b, p_.get(), ctx_.get());
        return r;
    }

    std::unique_ptr<BN_CTX, CtxFree> ctx_;
    Bn p_;
    Bn d_;
};

}  // namespace

bool isTrustworthyEd25519Key(QByteArrayView publicKey) {
    if (publicKey.size() != kEd25519PublicKeySize) {
        return false;
    }
    const Field field;
    std::optional<Point> point = field.decode(publicKey);
    if (!point) {
        return false;
    }
    // Small order: 8 times the point is the neutral point (0, 1).
    Point multiple = std::move(*point);
    for (int i = 0; i < 3; ++i) {
        multiple = field.sum(multiple, multiple);
    }
    return !(BN_is_zero(multiple.x.get()) && BN_is_one(multiple.y.get()));
}

}  // namespace norvex::crypto
