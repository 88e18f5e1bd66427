#pragma once
// A certificate authority made by the test at run time (openssl), and one server certificate
// it signed. Nothing of it is ever committed; the files vanish with the object.
#include <string>
#include <vector>

#include "testkit/TemporaryFolder.h"

namespace vorlane::testkit {

class TestCertificates {
public:
    // A server certificate valid for `dnsNames` and for the addresses (127.0.0.1 unless others
    // are named). Throws std::runtime_error when openssl fails.
    explicit TestCertificates(const std::vector<std::string>& dnsNames,
                              const std::vector<std::string>& addresses = {"127.0.0.1"});

    // PEM file of the authority: what a client trusts.
    const std::string& caFile() const { return caFile_; }
    // PEM files of the server's certificate and private key.
    const std::string& certificateFile() const { return certificateFile_; }
    const std::string& keyFile() const { return keyFile_; }

private:
    TemporaryFolder folder_;
    std::string caFile_;
    std::string certificateFile_;
    std::string keyFile_;
};

}  // namespace vorlane::testkit
