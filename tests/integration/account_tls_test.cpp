// HTTPS to the stand-in: certificates are verified against the system's store plus, in tests,
// one authority made here; an unknown authority or a name mismatch fails the request.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>

#include "src/account/http.h"
#include "src/account/registration.h"
#include "src/account/server_choice.h"
#include "tests/integration/account_register.h"
#include "tests/integration/account_standin.h"

namespace vt::account {
namespace {

using vt::testing::fresh_dir;
using vt::testing::StandIn;

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr new_key() { return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

// The context hands OpenSSL the issuer and the subject, for extension values that are derived from
// either certificate. X509_add_ext stores a copy, at the end because of the -1, so the extension
// built here is still ours to free.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With a null `issuer` and `issuer_key` the certificate names and signs itself, which is how the
// test authority is made. Pass both or neither: the issuer name comes from one and the signature
// from the other, and verification needs them to belong together. A null `san` leaves the
// alternative name out.
CertPtr make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                  const char* san) {
  CertPtr cert(X509_new(), &X509_free);
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // Static, so certificates made in one run get different serials, as an issuer's certificates
  // must: 1 for the first authority, then 2 and 3 for its two leaves.
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Offsets are seconds from now: valid from an hour ago until an hour ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // A self-signed certificate takes its issuer name from its own subject, so the subject has to be
  // filled in before this point.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_ext(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  if (san) add_ext(cert.get(), signer, NID_subject_alt_name, san);
  // Signing comes last because the signature covers the fields and extensions set above; a later
  // change would invalidate it.
  X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

void write_cert(const std::filesystem::path& p, X509* cert) {
  FILE* f = std::fopen(p.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
}
void write_key(const std::filesystem::path& p, EVP_PKEY* key) {
  FILE* f = std::fopen(p.c_str(), "w");
  // No cipher and no passphrase, so the key is written as unencrypted PEM.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

class AccountTls : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir("tls");
    KeyPtr ca_key = new_key();
    CertPtr ca = make_cert(ca_key.get(), "Veltrane Test CA", nullptr, nullptr, true, nullptr);
    write_cert(dir_ / "ca.pem", ca.get());
    auto leaf = [&](const char* san, const std::string& stem) {
      KeyPtr key = new_key();
      CertPtr cert = make_cert(key.get(), "stand-in", ca.get(), ca_key.get(), false, san);
      write_cert(dir_ / (stem + ".pem"), cert.get());
      write_key(dir_ / (stem + ".key"), key.get());
    };
    leaf("IP:127.0.0.1", "good");
    leaf("DNS:other.example", "misnamed");
  }
  std::vector<std::string> tls(const std::string& stem) {
    return {"--tls-cert", (dir_ / (stem + ".pem")).string(), "--tls-key",
            (dir_ / (stem + ".key")).string()};
  }
  HttpOptions options(bool trust_test_ca) {
    HttpOptions o;
    o.timeout = std::chrono::milliseconds(2000);
    if (trust_test_ca) o.extra_ca_file = (dir_ / "ca.pem").string();
    return o;
  }
  std::filesystem::path dir_;
};

TEST_F(AccountTls, UnknownAuthorityIsRefused) {
  StandIn s(dir_ / "server", tls("good"));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(s.url().rfind("https://", 0), 0u);
  EXPECT_FALSE(check_server_health(s.url(), options(false)));
  auto r = get_json(s.url() + "/api/health", options(false));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("网络请求失败：", 0), 0u) << r.error();
}

TEST_F(AccountTls, TrustedAuthorityServesTheWholeProtocol) {
  StandIn s(dir_ / "server", tls("good"));
  EXPECT_TRUE(check_server_health(s.url(), options(true)));
  AccountContext ctx;
  // Nothing listens on either built-in address, so a success below has to come from the typed one.
  ctx.config.default_url = vt::testing::dead_url();
  ctx.config.fallback_url = vt::testing::dead_url();
  ctx.config.http = options(true);
  ctx.config.kdf_iterations = vt::testing::kTestIterations;
  // The address is typed with a trailing slash, while the remembered one is expected without it.
  auto r = register_solved(ctx, s.url() + "/", "tls@example.com", "secret1", "T");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(ctx.last_good_server.get(), s.url());  // the scheme is kept
}

TEST_F(AccountTls, NameMismatchIsRefused) {
  StandIn s(dir_ / "server", tls("misnamed"));
  auto r = get_json(s.url() + "/api/health", options(true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("网络请求失败：", 0), 0u) << r.error();
}

// A typed https address that fails verification answers its own error: the request never goes
// on to a built-in address, least of all a plain-text one.
TEST_F(AccountTls, FailedTypedHttpsIsNeverReplaced) {
  StandIn tls_server(dir_ / "server", tls("good"));
  StandIn plain(dir_ / "server");
  AccountContext ctx;
  ctx.config.default_url = plain.url();
  ctx.config.fallback_url = plain.url();
  ctx.config.http = options(false);
  ctx.config.kdf_iterations = vt::testing::kTestIterations;
  const std::size_t plain_before = plain.requests().size();
  for (const char* call : {"captcha", "register", "resolve"}) {
    SCOPED_TRACE(call);
    Result<nlohmann::json> r = Err(std::string());
    if (std::string(call) == "captcha") {
      r = fetch_captcha(ctx, tls_server.url());
    } else if (std::string(call) == "register") {
      r = register_solved(ctx, tls_server.url(), "t@example.com", "secret1", "T");
    } else {
      auto chosen = resolve_server(ctx, tls_server.url());
      // resolve_server yields an address rather than JSON, so it is wrapped to let all three calls
      // share the checks below.
      r = chosen ? Result<nlohmann::json>(nlohmann::json(*chosen))
                 : Result<nlohmann::json>(Err(chosen.error()));
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("无法连接服务器 " + tls_server.url() + "：网络请求失败：", 0), 0u)
        << r.error();
  }
  // The failed calls must leave no trace: no request at the plain server and no address remembered
  // as good.
  EXPECT_EQ(plain.requests().size(), plain_before);
  EXPECT_FALSE(ctx.last_good_server.get().has_value());
}

}  // namespace
}  // namespace vt::account
