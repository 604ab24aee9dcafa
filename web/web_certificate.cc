#include "web/web_certificate.h"

#include "core/files.h"
#include "core/log.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

namespace {

template <auto release>
struct Release {
  template <class T>
  void operator()(T* p) const {
    release(p);
  }
};
using Bio = std::unique_ptr<BIO, Release<BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Release<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Release<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Release<X509_EXTENSION_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Release<GENERAL_NAMES_free>>;
using Name = std::unique_ptr<GENERAL_NAME, Release<GENERAL_NAME_free>>;
using Octets = std::unique_ptr<ASN1_OCTET_STRING, Release<ASN1_OCTET_STRING_free>>;
using Number = std::unique_ptr<BIGNUM, Release<BN_free>>;

constexpr long kValidDays = 825;
constexpr size_t kMaxCommonName = 64;  // ub-common-name in X.520

// OpenSSL's reason for the last failure, emptying its error queue.
std::string reason() {
  const unsigned long code = ERR_peek_last_error();
  std::string text = "unknown reason";
  if (code != 0) {
    const char* r = ERR_reason_error_string(code);
    if (r) text = r;
  }
  ERR_clear_error();
  return text;
}

// Never prompts on the terminal for a passphrase: an encrypted key is simply not readable.
int noPassphrase(char*, int, int, void*) { return 0; }

Bio memory(const std::string& text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

std::string drain(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string fingerprintOf(X509* certificate) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1) return {};
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    std::array<char, 4> pair{};
    std::snprintf(pair.data(), pair.size(), i ? ":%02X" : "%02X", digest[i]);
    out += pair.data();
  }
  return out;
}

// The pair in `folder` when it is usable; nothing when it is not (missing, unparsable,
// mismatched, or our own certificate past its end); an error when a file cannot be read.
struct Loaded {
  std::optional<WebCertificate> pair;
  std::string why;  // for an unusable pair that is there
};
std::expected<Loaded, std::string> load(const std::filesystem::path& folder) {
  const auto certificatePath = folder / WebCertificate::kCertificateFile;
  const auto keyPath = folder / WebCertificate::kKeyFile;
  auto certificateRead = readIfPresent(certificatePath);
  if (!certificateRead) return std::unexpected(certificateRead.error());
  auto keyRead = readIfPresent(keyPath);
  if (!keyRead) return std::unexpected(keyRead.error());
  std::optional<std::string> certificateText = std::move(*certificateRead);
  std::optional<std::string> keyText = std::move(*keyRead);
  if (!certificateText && !keyText) return Loaded{};
  if (!certificateText) return Loaded{{}, certificatePath.string() + " is missing"};
  if (!keyText) return Loaded{{}, keyPath.string() + " is missing"};

  auto certificateBio = memory(*certificateText);
  Certificate certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, noPassphrase, nullptr));
  if (!certificate) return Loaded{{}, certificatePath.string() + " holds no certificate (" + reason() + ")"};
  auto keyBio = memory(*keyText);
  Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, nullptr));
  if (!key) return Loaded{{}, keyPath.string() + " holds no unencrypted private key (" + reason() + ")"};
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    ERR_clear_error();
    return Loaded{{}, keyPath.string() + " is not the key of " + certificatePath.string()};
  }
  // A self-signed certificate past its end is ours from 825 days ago (or one like it); a
  // CA's certificate is the user's to renew.
  // (X509_check_issued would not do: it also asks for keyCertSign, which ours do not have.)
  const bool selfSigned =
      X509_NAME_cmp(X509_get_subject_name(certificate.get()), X509_get_issuer_name(certificate.get())) == 0 &&
      X509_verify(certificate.get(), X509_get0_pubkey(certificate.get())) == 1;
  ERR_clear_error();
  if (selfSigned && X509_cmp_current_time(X509_get0_notAfter(certificate.get())) < 0)
    return Loaded{{}, certificatePath.string() + " is a self-signed certificate past its end"};
  WebCertificate pair{std::move(*certificateText), std::move(*keyText), fingerprintOf(certificate.get())};
  return Loaded{std::move(pair), {}};
}

// The list takes the name; on failure it is freed.
bool push(GENERAL_NAMES* names, Name name) {
  GENERAL_NAME* raw = name.release();
  if (sk_GENERAL_NAME_push(names, raw) > 0) return true;
  GENERAL_NAME_free(raw);
  return false;
}

std::expected<Names, std::string> alternativeNames(const std::vector<std::string>& names,
                                                   const std::vector<std::string>& addresses) {
  Names all(GENERAL_NAMES_new());
  if (!all) return std::unexpected("out of memory");
  for (const auto& dns : names) {
    Name name(GENERAL_NAME_new());
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (!name || !text || ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) != 1) {
      ASN1_IA5STRING_free(text);
      return std::unexpected("out of memory");
    }
    GENERAL_NAME_set0_value(name.get(), GEN_DNS, text);
    if (!push(all.get(), std::move(name))) return std::unexpected("out of memory");
  }
  for (const auto& address : addresses) {
    const std::string bare = address.substr(0, address.find('%'));
    Octets octets(a2i_IPADDRESS(bare.c_str()));
    if (!octets) {
      ERR_clear_error();
      return std::unexpected("\"" + address + "\" is not an IP address");
    }
    Name name(GENERAL_NAME_new());
    if (!name) return std::unexpected("out of memory");
    GENERAL_NAME_set0_value(name.get(), GEN_IPADD, octets.release());
    if (!push(all.get(), std::move(name))) return std::unexpected("out of memory");
  }
  return all;
}

// A new self-signed pair, or OpenSSL's reason.
std::expected<WebCertificate, std::string> make(const std::vector<std::string>& names,
                                                const std::vector<std::string>& addresses) {
  Key key(EVP_EC_gen(SN_X9_62_prime256v1));
  if (!key) return std::unexpected("cannot make a P-256 key (" + reason() + ")");
  Certificate certificate(X509_new());
  if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1)
    return std::unexpected("cannot make a certificate (" + reason() + ")");

  // A random positive serial of 127 bits: browsers remember serials per issuer name, and every
  // pair made here has the same kind of name.
  std::array<unsigned char, 16> serialBytes{};
  if (RAND_bytes(serialBytes.data(), static_cast<int>(serialBytes.size())) != 1)
    return std::unexpected("no random serial number (" + reason() + ")");
  serialBytes[0] &= 0x7f;
  Number serial(BN_bin2bn(serialBytes.data(), static_cast<int>(serialBytes.size()), nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())))
    return std::unexpected("cannot set the serial number (" + reason() + ")");

  const std::time_t now = std::time(nullptr);
  std::time_t from = now;
  if (!X509_time_adj_ex(X509_getm_notBefore(certificate.get()), -1, 0, &from) ||
      !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), kValidDays - 1, 0, &from))
    return std::unexpected("cannot set the validity (" + reason() + ")");

  std::string commonName = names.empty() ? std::string() : names.front();
  if (commonName.empty() || commonName.size() > kMaxCommonName) commonName = "Vantlow";
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) != 1 ||
      X509_set_issuer_name(certificate.get(), subject) != 1 || X509_set_pubkey(certificate.get(), key.get()) != 1)
    return std::unexpected("cannot set the names (" + reason() + ")");

  auto alternatives = alternativeNames(names, addresses);
  if (!alternatives) return std::unexpected(alternatives.error());
  if (sk_GENERAL_NAME_num(alternatives->get()) > 0 &&
      X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, alternatives->get(), 0, X509V3_ADD_DEFAULT) != 1)
    return std::unexpected("cannot add the alternative names (" + reason() + ")");
  X509V3_CTX context;
  X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  const std::array<std::pair<int, const char*>, 4> extensions{{
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_key_identifier, "hash"},
  }};
  for (const auto& [nid, value] : extensions) {
    Extension extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    if (!extension || X509_add_ext(certificate.get(), extension.get(), -1) != 1)
      return std::unexpected("cannot add an extension (" + reason() + ")");
  }
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
    return std::unexpected("cannot sign the certificate (" + reason() + ")");

  Bio certificateOut(BIO_new(BIO_s_mem()));
  Bio keyOut(BIO_new(BIO_s_mem()));
  if (!certificateOut || !keyOut || PEM_write_bio_X509(certificateOut.get(), certificate.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::unexpected("cannot write the pair as PEM (" + reason() + ")");
  return WebCertificate{drain(certificateOut.get()), drain(keyOut.get()), fingerprintOf(certificate.get())};
}

}  // namespace

std::expected<WebCertificate, std::string> WebCertificate::loadOrMake(const std::filesystem::path& folder,
                                                                      const std::vector<std::string>& names,
                                                                      const std::vector<std::string>& addresses) {
  auto loaded = load(folder);
  if (!loaded) return std::unexpected(loaded.error());
  if (std::optional<WebCertificate>& kept = loaded->pair) return std::move(*kept);

  auto made = make(names, addresses);
  if (!made)
    return std::unexpected("Could not make " + (folder / kCertificateFile).string() + ": " + made.error() + ".");
  if (!loaded->why.empty()) {
    Log::warn("Web page: " + loaded->why + "; a new certificate replaces the pair.");
    for (const char* file : {kCertificateFile, kKeyFile}) {
      std::error_code ignored;
      if (std::filesystem::exists(folder / file, ignored) && !keepUnreadable(folder / file))
        return std::unexpected("Could not move " + (folder / file).string() + " aside to make a new certificate.");
    }
  }
  if (auto written = writeFileAtomic(folder / kKeyFile, made->privateKeyPem, 0600); !written)
    return std::unexpected(written.error());
  if (auto written = writeFileAtomic(folder / kCertificateFile, made->certificatePem, 0644); !written)
    return std::unexpected(written.error());
  Log::info("Web page: made a new self-signed certificate, SHA-256 fingerprint " + made->fingerprint + ".");
  return made;
}
