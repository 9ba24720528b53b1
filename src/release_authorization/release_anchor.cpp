// The publisher's release key as the program trusts it: the public half of
// an RSA-3072 key pair (exponent 65537) kept outside the repository, with the
// key id and the SubjectPublicKeyInfo digest the anchor must repeat.
#include "release_authorization/release_authorization.hpp"

namespace torvane {

namespace {

// The document read_trust parses on every verification: its members must be exactly the set
// read_trust expects, n and modulus_base64 (and e and exponent_base64) must decode to the same
// bytes, and key_id and spki_sha256 must equal the two strings given to the anchor below, so
// changing the key means changing all of them together.
constexpr std::string_view kAnchorDocument = R"anchor({
  "ok": true,
  "schema": "veltrano-release-trust/v1",
  "key_id": "veltrano-release-rsa3072-b4e41adb0df85e87",
  "algorithm": "RSASSA-PKCS1-v1_5-SHA256",
  "spki_sha256": "b4e41adb0df85e878af0d0df3838e2facea87931d2b7321e7c32a72d97f33ec5",
  "public_key": {
    "jwk": {
      "kty": "RSA",
      "alg": "RS256",
      "use": "sig",
      "key_ops": [
        "verify"
      ],
      "n": "uT_zrmai_jJnuvg9bSxI1sPAzey3WHX_qiRzUgZ4gbJeMUvhS1T0OUO-ETDGFVmP86v6BEVRqkBe6FCSrGP0wUohNPyPzXArsBZFje4G-Ptm0e0ccTxuynjUP7Q2RNSDer0BonCuvySSzjSKnQ2yd_YwhXWoHkL0ca7NztkxloyWjc4DKED1o7Fm79466A0GIZEJFlsmSvfcuuJhy2sPAPphvYL2ZbYJ-_nHx7QDu49C-KCz5jIfKNns8DJaVRRLoFdTCdCnMf3Of3WiLGlM_0c9Swd6cUxtdv1Hdh9laxMRvsY7dNMPnjgTojNd9gU4Aw5tYyasmpUo45oBYkU_NZO_AQV5c_oe3HC-XI-8FuqUVGMoQaAqCZDteRRcIXmaD0VT5ujRL9-xwNFKOkaWx7wZdYPgl3CFW2gUvQMYvXFGPmDMkj3o3lhW8dNRTik-EaS-OPCLQ8eFjiypx6Gigvn1rplspGxKxsBoGNNxdXVn4RC7Bj50a0hxxMrrTsYT",
      "e": "AQAB"
    },
    "modulus_base64": "uT/zrmai/jJnuvg9bSxI1sPAzey3WHX/qiRzUgZ4gbJeMUvhS1T0OUO+ETDGFVmP86v6BEVRqkBe6FCSrGP0wUohNPyPzXArsBZFje4G+Ptm0e0ccTxuynjUP7Q2RNSDer0BonCuvySSzjSKnQ2yd/YwhXWoHkL0ca7NztkxloyWjc4DKED1o7Fm79466A0GIZEJFlsmSvfcuuJhy2sPAPphvYL2ZbYJ+/nHx7QDu49C+KCz5jIfKNns8DJaVRRLoFdTCdCnMf3Of3WiLGlM/0c9Swd6cUxtdv1Hdh9laxMRvsY7dNMPnjgTojNd9gU4Aw5tYyasmpUo45oBYkU/NZO/AQV5c/oe3HC+XI+8FuqUVGMoQaAqCZDteRRcIXmaD0VT5ujRL9+xwNFKOkaWx7wZdYPgl3CFW2gUvQMYvXFGPmDMkj3o3lhW8dNRTik+EaS+OPCLQ8eFjiypx6Gigvn1rplspGxKxsBoGNNxdXVn4RC7Bj50a0hxxMrrTsYT",
    "exponent_base64": "AQAB"
  }
}
)anchor";

}  // namespace

const ReleaseAnchor& compiled_release_anchor() {
  // A function-local static, built once on first call with thread-safe initialization; its
  // string_views point at string literals with static storage, so the returned reference and its
  // views stay valid for the whole program.
  static const ReleaseAnchor anchor{
      kAnchorDocument,
      "veltrano-release-rsa3072-b4e41adb0df85e87",
      "b4e41adb0df85e878af0d0df3838e2facea87931d2b7321e7c32a72d97f33ec5",
  };
  return anchor;
}

}  // namespace torvane
