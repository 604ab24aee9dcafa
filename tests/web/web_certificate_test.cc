/*
 * Checks that a certificate and key are made in a folder once, loaded again on later calls, and
 * replaced when they cannot be used. The tests call WebCertificate::loadOrMake on temporary
 * folders and compare the returned PEM text and fingerprint with the files and with what OpenSSL
 * parses from that text. For the table of usable and unusable pairs, two generated pairs are
 * mixed, cut short or re-signed, written to a fresh folder and loaded. Failure tests expect an
 * error that names the culprit and no newly written file.
 */
#include "web/web_certificate.h"

#include "tests/support/temp_folder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>

namespace {

// The certificate read back with OpenSSL, apart from the code that made it.
struct Read {
  // The deleters are function pointers, so each member needs one from the start. A pointer stays
  // null when its PEM text does not parse, which callers can test before use.
  std::unique_ptr<X509, decltype(&X509_free)> certificate{nullptr, X509_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};
Read read(const std::string& certificatePem, const std::string& keyPem) {
  Read r;
  // BIO_new_mem_buf reads the caller's string in place, so both strings must outlive the BIOs.
  // They do, as the BIOs end with this function.
  std::unique_ptr<BIO, decltype(&BIO_free)> c(BIO_new_mem_buf(certificatePem.data(), int(certificatePem.size())),
                                              BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> k(BIO_new_mem_buf(keyPem.data(), int(keyPem.size())), BIO_free);
  // Only the first certificate in the text is parsed. For a leaf followed by its chain, that is
  // the leaf.
  r.certificate.reset(PEM_read_bio_X509(c.get(), nullptr, nullptr, nullptr));
  r.key.reset(PEM_read_bio_PrivateKey(k.get(), nullptr, nullptr, nullptr));
  return r;
}

std::string pem(X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(out.get(), certificate);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating null. The text is
  // therefore copied by length before the BIO is freed.
  const long n = BIO_get_mem_data(out.get(), &data);
  return {data, size_t(n)};
}

// SHA-256 over the DER, as `openssl x509 -fingerprint -sha256` shows it.
std::string fingerprintOfDer(X509* certificate) {
  // A null pointer makes i2d_X509 allocate the buffer itself, so it must be released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  std::array<unsigned char, 32> digest{};
  EVP_Digest(der, size_t(length), digest.data(), nullptr, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  std::string out;
  for (unsigned char b : digest) {
    // Two hex digits, a colon and the terminating null fill the four characters: byte 10 becomes
    // "0A:". The 32 bytes give 96 characters, and dropping the last colon leaves 95.
    std::array<char, 4> pair{};
    std::snprintf(pair.data(), pair.size(), "%02X:", b);
    out += pair.data();
  }
  out.pop_back();
  return out;
}

// Gives the names as "DNS:..." and "IP:..." in a set, so their order in the certificate does not
// matter. Without the extension the list is null, its count is -1 and the result is empty.
std::set<std::string> alternativeNames(X509* certificate) {
  std::set<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      // An ASN.1 string carries its own length, so the text is built from pointer and length, not
      // up to a null.
      out.insert("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                      size_t(ASN1_STRING_length(name->d.dNSName))));
    } else if (name->type == GEN_IPADD) {
      std::array<char, INET6_ADDRSTRLEN> text{};
      const int length = ASN1_STRING_length(name->d.iPAddress);
      // The certificate holds an address as raw bytes, 4 for IPv4 and 16 for IPv6, so the length
      // picks the family. inet_ntop shortens runs of zeros, which is why the expected text is
      // "2001:db8::7".
      inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(name->d.iPAddress), text.data(), text.size());
      out.insert("IP:" + std::string(text.data()));
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

// Returns the permission bits alone. A file that cannot be examined gives 0, so a comparison with
// 0600 fails for a missing file too.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

const std::vector<std::string> kNames{"studio-pc.local", "studio-pc"};
// The second address has a zone, "%eth0", which has no place in the 16 bytes of a certificate's
// address. The test expects it back as plain "fe80::1".
const std::vector<std::string> kAddresses{"192.168.1.20", "fe80::1%eth0", "2001:db8::7"};

TEST(WebCertificate, MadeOnceThenReloaded) {
  TempFolder folder;
  const auto made = WebCertificate::loadOrMake(folder.path(), kNames, kAddresses);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(std::regex_match(made->fingerprint, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}"))) << made->fingerprint;
  EXPECT_EQ(folder.read(WebCertificate::kCertificateFile), made->certificatePem);
  EXPECT_EQ(folder.read(WebCertificate::kKeyFile), made->privateKeyPem);
  EXPECT_EQ(modeOf(folder.path() / WebCertificate::kKeyFile), 0600U);

  const auto r = read(made->certificatePem, made->privateKeyPem);
  ASSERT_TRUE(r.certificate && r.key);
  // The fingerprint is computed here from the parsed certificate, so a wrong one in the result
  // cannot confirm itself.
  EXPECT_EQ(made->fingerprint, fingerprintOfDer(r.certificate.get()));
  EXPECT_EQ(X509_check_private_key(r.certificate.get(), r.key.get()), 1);
  EXPECT_EQ(alternativeNames(r.certificate.get()),
            (std::set<std::string>{"DNS:studio-pc.local", "DNS:studio-pc", "IP:192.168.1.20", "IP:fe80::1",
                                   "IP:2001:db8::7"}));
  std::array<char, 80> commonName{};
  X509_NAME_get_text_by_NID(X509_get_subject_name(r.certificate.get()), NID_commonName, commonName.data(),
                            int(commonName.size()));
  // The first of the given names serves as the common name.
  EXPECT_STREQ(commonName.data(), "studio-pc.local");
  std::array<char, 32> group{};
  EVP_PKEY_get_group_name(r.key.get(), group.data(), group.size(), nullptr);
  EXPECT_STREQ(group.data(), "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(r.certificate.get()), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_get_extension_flags(r.certificate.get()) & EXFLAG_CA, 0U);
  EXPECT_NE(X509_get_extended_key_usage(r.certificate.get()) & XKU_SSL_SERVER, 0U);
  int days = 0, seconds = 0;
  // ASN1_TIME_diff splits the span into whole days and left-over seconds, so 825 and 0 together
  // mean exactly 825 days.
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(r.certificate.get()),
                           X509_get0_notAfter(r.certificate.get())),
            1);
  EXPECT_EQ(days, 825);
  EXPECT_EQ(seconds, 0);
  // The result is negative for a time already past, and 0 reports an error. Strictly below zero
  // thus means the certificate is valid from before now.
  EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(r.certificate.get())), 0);

  // Other names and no addresses are passed on purpose: a usable stored pair is returned as it
  // stands, whatever the arguments say.
  const auto again = WebCertificate::loadOrMake(folder.path(), {"other"}, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->fingerprint, made->fingerprint);
  EXPECT_EQ(again->certificatePem, made->certificatePem);
  EXPECT_EQ(again->privateKeyPem, made->privateKeyPem);
}

// A copy of `certificate` issued by `issuer` (its own subject when empty), valid from `fromDays`
// to `toDays` around now, signed with `key`.
std::string reissued(X509* certificate, EVP_PKEY* key, const char* issuer, long fromDays, long toDays) {
  // Work on a duplicate, because several table rows start from the same parsed certificate.
  std::unique_ptr<X509, decltype(&X509_free)> copy(X509_dup(certificate), X509_free);
  if (issuer) {
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), X509_NAME_free);
    X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(issuer), -1, -1,
                               0);
    // X509_set_issuer_name takes a copy, so the local name may be freed at the end of this block.
    X509_set_issuer_name(copy.get(), name.get());
  }
  // Both ends count from one reading of the clock. With -30 and -1 the certificate began thirty
  // days ago and ended yesterday.
  std::time_t now = std::time(nullptr);
  X509_time_adj_ex(X509_getm_notBefore(copy.get()), int(fromDays), 0, &now);
  X509_time_adj_ex(X509_getm_notAfter(copy.get()), toDays, 0, &now);
  // Signing comes last because the signature covers the issuer and the dates. Subject and public
  // key are untouched, so the original private key still matches whichever key signs.
  X509_sign(copy.get(), key, EVP_sha256());
  return pem(copy.get());
}

struct Pairs {
  WebCertificate p, q;
};
// Each pair needs a folder of its own; in a shared one the second call would reload the first
// pair.
Pairs twoPairs() {
  TempFolder a, b;
  return {*WebCertificate::loadOrMake(a.path(), {"p"}, {}), *WebCertificate::loadOrMake(b.path(), {"q"}, {})};
}

// One start state of the folder. `kept` says whether loadOrMake must return exactly these texts or
// make a new pair.
struct FilesCase {
  const char* name;
  std::string certificate;  // empty: no file
  std::string key;
  bool kept;
};

TEST(WebCertificate, KeepsAUsablePairAndReplacesAnUnusableOne) {
  const auto [p, q] = twoPairs();
  const auto pr = read(p.certificatePem, p.privateKeyPem);
  const auto qr = read(q.certificatePem, q.privateKeyPem);
  // The subject and public key are p's, but the signature is made with q's key, which stands in
  // for the authority's.
  const std::string byCa = reissued(pr.certificate.get(), qr.key.get(), "Studio CA", -1, 30);
  // Expiry alone does not decide. The second and third rows both ended yesterday, yet the one with
  // a foreign issuer stays and the one that names itself as issuer is replaced. In the first row
  // q's certificate only serves as a further PEM block after the leaf.
  const FilesCase cases[] = {
      {"a pair issued by the user's CA, with its chain", byCa + q.certificatePem, p.privateKeyPem, true},
      {"the user's CA certificate past its end", reissued(pr.certificate.get(), qr.key.get(), "Studio CA", -30, -1),
       p.privateKeyPem, true},
      {"our own certificate past its end", reissued(pr.certificate.get(), pr.key.get(), nullptr, -900, -1),
       p.privateKeyPem, false},
      {"certificate not PEM", "garbage\n", p.privateKeyPem, false},
      {"certificate cut short", p.certificatePem.substr(0, p.certificatePem.size() / 2), p.privateKeyPem, false},
      {"key cut short", p.certificatePem, p.privateKeyPem.substr(0, p.privateKeyPem.size() / 2), false},
      {"key of another certificate", p.certificatePem, q.privateKeyPem, false},
      {"certificate without its key", p.certificatePem, "", false},
      {"key without its certificate", "", p.privateKeyPem, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // An empty text leaves the file out altogether, which differs from writing an empty file.
    if (!c.certificate.empty()) folder.write(WebCertificate::kCertificateFile, c.certificate);
    if (!c.key.empty()) folder.write(WebCertificate::kKeyFile, c.key);
    const auto loaded = WebCertificate::loadOrMake(folder.path(), kNames, kAddresses);
    ASSERT_TRUE(loaded) << loaded.error();
    if (c.kept) {
      EXPECT_EQ(loaded->certificatePem, c.certificate);
      EXPECT_EQ(loaded->privateKeyPem, c.key);
      // With a chain in the file, the fingerprint must be the leaf's, the one read() picks.
      EXPECT_EQ(loaded->fingerprint, fingerprintOfDer(read(c.certificate, c.key).certificate.get()));
      EXPECT_TRUE(folder.namesStartingWith(std::string(WebCertificate::kCertificateFile) + ".unreadable").empty());
      continue;
    }
    // Matching neither p nor q shows that a new pair was made, not one of the given halves reused.
    EXPECT_NE(loaded->fingerprint, p.fingerprint);
    EXPECT_NE(loaded->fingerprint, q.fingerprint);
    EXPECT_EQ(folder.read(WebCertificate::kCertificateFile), loaded->certificatePem);
    // The replacement must itself be usable: a second call has to load it, not make a third pair.
    const auto again = WebCertificate::loadOrMake(folder.path(), kNames, kAddresses);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fingerprint, loaded->fingerprint);
    // What was there is moved aside, never lost.
    for (const auto& [file, text] :
         {std::pair{WebCertificate::kCertificateFile, c.certificate}, std::pair{WebCertificate::kKeyFile, c.key}}) {
      const auto aside = folder.namesStartingWith(std::string(file) + ".unreadable-");
      // Each file that was present leaves exactly one renamed copy. When only the key existed, the
      // key is moved aside and no copy appears for the certificate.
      ASSERT_EQ(aside.size(), text.empty() ? 0U : 1U) << file;
      if (!text.empty()) {
        EXPECT_EQ(folder.read(aside.front()), text);
      }
    }
  }
}

TEST(WebCertificate, FileThatCannotBeReadIsNamedAndNotReplaced) {
  TempFolder folder;
  // A directory in the key's place makes reading fail even when the tests run as root, which
  // permission bits would not.
  std::filesystem::create_directory(folder.path() / WebCertificate::kKeyFile);
  const auto loaded = WebCertificate::loadOrMake(folder.path(), kNames, kAddresses);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find((folder.path() / WebCertificate::kKeyFile).string()), std::string::npos)
      << loaded.error();
  // The unreadable key must stop the call before it writes a certificate that would not belong to
  // it.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / WebCertificate::kCertificateFile));
}

TEST(WebCertificate, AddressThatIsNoneIsNamed) {
  TempFolder folder;
  // The last part exceeds 255, so the text is no IPv4 address. The call must fail before any key
  // is stored.
  const auto made = WebCertificate::loadOrMake(folder.path(), kNames, {"192.168.1.300"});
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("192.168.1.300"), std::string::npos) << made.error();
  EXPECT_FALSE(std::filesystem::exists(folder.path() / WebCertificate::kKeyFile));
}

}  // namespace
