#include "testkit/TestCertificates.h"

#include <stdexcept>

#include "testkit/Subprocess.h"

namespace vorlane::testkit {
namespace {

void openssl(const std::vector<std::string>& arguments) {
    const auto result = runCommand(arguments, std::chrono::seconds(20));
    if (result.exitCode != 0) throw std::runtime_error("openssl failed: " + result.output);
}

}  // namespace

TestCertificates::TestCertificates(const std::vector<std::string>& dnsNames, const std::vector<std::string>& addresses) {
    caFile_ = folder_.file("ca.pem");
    certificateFile_ = folder_.file("server.pem");
    keyFile_ = folder_.file("server.key");
    const std::string caKey = folder_.file("ca.key");
    const std::string request = folder_.file("server.csr");

    std::string names = "subjectAltName=";
    for (const auto& address : addresses) names += "IP:" + address + ",";
    for (const auto& name : dnsNames) names += "DNS:" + name + ",";
    names.pop_back();
    folder_.write("server.ext", names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");

    openssl({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", caKey,
             "-out", caFile_, "-days", "2", "-subj", "/CN=Vorlane Test Authority", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", keyFile_,
             "-out", request, "-subj", "/CN=vorlane-test-server"});
    openssl({"openssl", "x509", "-req", "-in", request, "-CA", caFile_, "-CAkey", caKey, "-CAcreateserial", "-out",
             certificateFile_, "-days", "2", "-extfile", folder_.file("server.ext")});
}

}  // namespace vorlane::testkit
