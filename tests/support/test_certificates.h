// Certificates made at test start: a certificate authority and a server certificate signed by
// it, as PEM texts. EC P-256 keys, valid from an hour ago for a day.
#pragma once

#include <string>
#include <vector>

namespace vk::testing {

struct TestCertificates {
  std::string caCertPEM;
  std::string serverCertPEM;
  std::string serverKeyPEM;
};

// The server certificate names the given DNS names and IP addresses (subjectAltName).
TestCertificates makeTestCertificates(const std::vector<std::string>& dnsNames,
                                      const std::vector<std::string>& ipAddresses);

}  // namespace vk::testing
