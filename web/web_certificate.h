#pragma once
// The settings page's TLS certificate and key, kept in the data folder as web-certificate.pem
// (mode 0644) and web-key.pem (mode 0600).
//
// loadOrMake keeps a pair that is there, parses and belongs together, as it is: the user may
// place their own CA's certificate (a chain, the page's certificate first) and key there. When
// the pair is missing, unparsable or mismatched, or is a self-signed certificate past its end
// (ours, after 825 days), a new self-signed pair is made: EC P-256 signed with SHA-256; valid
// 825 days from one day ago (clocks behind ours still accept it; 825 days is the longest macOS
// and iOS accept for a certificate trusted by hand); CN the first name ("Vantlow" when there is
// none or it is longer than the 64 characters a CN may have); subjectAltName every name as DNS
// and every address as IP (an IPv6 zone, "%eth0", is dropped); basicConstraints CA:FALSE;
// keyUsage digitalSignature; extendedKeyUsage serverAuth. Both files are written atomically
// (core/files.h) and one line with the fingerprint is logged. A file of an unusable pair is
// moved aside with keepUnreadable first, so nothing the user placed is lost.
//
// Errors are sentences for the user naming the file and the reason: a file that is there but
// cannot be read (it is never replaced then), an address that is not one, a file that cannot
// be written. Any thread; two calls on the same folder at once may both make a pair.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

struct WebCertificate {
  static constexpr const char* kCertificateFile = "web-certificate.pem";
  static constexpr const char* kKeyFile = "web-key.pem";

  std::string certificatePem;  // the file's text: the page's certificate, then any chain
  std::string privateKeyPem;
  std::string fingerprint;  // SHA-256 of the certificate's DER, "AB:CD:..." (32 pairs, upper case)

  static std::expected<WebCertificate, std::string> loadOrMake(const std::filesystem::path& folder,
                                                               const std::vector<std::string>& names,
                                                               const std::vector<std::string>& addresses);
};
