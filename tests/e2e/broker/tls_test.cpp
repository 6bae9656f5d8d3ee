// https brokers: trust store from SSL_CERT_FILE / SSL_CERT_DIR, host name
// check, and a plain-HTTP answer to an https request.
#include "exchange_fixture.hpp"
#include "support/process.hpp"
#include "support/scripted_broker.hpp"
#include "support/services.hpp"
#include "support/socket.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <signal.h>

namespace quillfen::test {
namespace {

namespace fs = std::filesystem;

const char* const kOpenssl = "/usr/bin/openssl";
const std::string kNewKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

int run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// A test CA and a server certificate for "localhost" signed by it, made with
// the openssl tool in a temporary directory; an s_server serving with it.
class TestTlsBroker : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!fs::exists(kOpenssl))
            return;
        char pattern[] = "/tmp/quillfen-tls-XXXXXX";
        dir_ = new std::string(mkdtemp(pattern));
        const std::string d = *dir_;
        bool ok = run(std::string(kOpenssl) + " req -x509" + kNewKey + " -keyout " + d + "/ca.key -out " + d +
                      "/ca.pem -days 2 -subj /CN=quillfen-test-ca") == 0 &&
                  makeServerCertificate("server", "DNS:localhost") &&
                  makeServerCertificate("server-ip", "IP:127.0.0.1") &&
                  run("mkdir -p " + d + "/certs && cp " + d + "/ca.pem " + d + "/certs/ && " + kOpenssl +
                      " rehash " + d + "/certs") == 0;
        if (ok)
            server_ = startServer("server", port_);
    }

    // A key and certificate NAME.pem signed by the test CA for the given subjectAltName.
    static bool makeServerCertificate(const std::string& name, const std::string& altName)
    {
        const std::string d = *dir_;
        {
            std::ofstream extensions(d + "/" + name + ".cnf");
            extensions << "subjectAltName=" << altName << "\nbasicConstraints=CA:FALSE\n";
        }
        return run(std::string(kOpenssl) + " req" + kNewKey + " -keyout " + d + "/" + name + ".key -out " + d + "/" +
                   name + ".csr -subj /CN=" + name) == 0 &&
               run(std::string(kOpenssl) + " x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " +
                   d + "/ca.key -CAcreateserial -out " + d + "/" + name + ".pem -days 2 -extfile " + d + "/" + name +
                   ".cnf") == 0;
    }

    // An s_server on 127.0.0.1 answering every request with its status page.
    static Process* startServer(const std::string& certificate, std::uint16_t& port)
    {
        const std::string d = *dir_;
        port = freePort();
        auto* server = new Process(ProcessOptions{
            kOpenssl,
            {kOpenssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", d + "/" + certificate + ".pem",
             "-key", d + "/" + certificate + ".key", "-www", "-quiet"},
            {},
            {},
            {}});
        if (!waitForListener("127.0.0.1", port, std::chrono::seconds(10))) {
            delete server;
            return nullptr;
        }
        return server;
    }

    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
        if (dir_)
            fs::remove_all(*dir_);
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override
    {
        QUILLFEN_REQUIRE_SERVICE(server_, "openssl s_server with a test CA");
    }

    static std::string dir() { return *dir_; }
    static std::string localUrl(const std::string& host) { return "https://" + host + ":" + std::to_string(port_) + "/"; }

    static inline std::string* dir_ = nullptr;
    static inline std::uint16_t port_ = 0;
    static inline Process* server_ = nullptr;
};

TEST_F(TestTlsBroker, TrustStoreFollowsTheEnvironmentAndTheHostNameIsChecked)
{
    struct Case {
        const char* name;
        broker::Environment env;
        std::string host;
        std::string failureContains; // empty: the send succeeds
    };
    const Case cases[] = {
        {"SSL_CERT_FILE names the test CA", {{"SSL_CERT_FILE", dir() + "/ca.pem"}}, "localhost", ""},
        {"SSL_CERT_DIR holds the test CA", {{"SSL_CERT_DIR", dir() + "/certs"}}, "localhost", ""},
        {"system trust store alone", {}, "localhost", "SSL certificate problem"},
        {"certificate names another host", {{"SSL_CERT_FILE", dir() + "/ca.pem"}}, "127.0.0.1",
         "target host name '127.0.0.1'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExchangeRunner runner(c.env);
        Fetched fetched = runner.fetch(localUrl(c.host));
        if (c.failureContains.empty()) {
            EXPECT_EQ(fetched.sendFailure, "");
            EXPECT_EQ(fetched.status, 200);
            EXPECT_NE(fetched.body.value_or("").find("s_server"), std::string::npos);
        } else {
            EXPECT_EQ(fetched.sendFailure.rfind("Get \"" + localUrl(c.host) + "\": ", 0), 0u) << fetched.sendFailure;
            EXPECT_NE(fetched.sendFailure.find(c.failureContains), std::string::npos) << fetched.sendFailure;
        }
    }
}

TEST_F(TestTlsBroker, HttpsGoesThroughARealForwardProxyInATunnel)
{
    std::ifstream in(serviceFile("tinyproxy", "port"));
    std::string proxyPort;
    in >> proxyPort;
    QUILLFEN_REQUIRE_SERVICE(!proxyPort.empty(), "tinyproxy");
    std::uint16_t port = 0;
    std::unique_ptr<Process> server(startServer("server-ip", port));
    ASSERT_TRUE(server);
    // "127.1" is not exempt from the proxy; curl writes it as 127.0.0.1, which the certificate names.
    std::string url = "https://127.1:" + std::to_string(port) + "/";
    {
        ExchangeRunner runner({{"HTTPS_PROXY", "127.0.0.1:" + proxyPort}, {"SSL_CERT_FILE", dir() + "/ca.pem"}});
        Fetched fetched = runner.fetch(url);
        EXPECT_EQ(fetched.sendFailure, "");
        EXPECT_NE(fetched.body.value_or("").find("s_server"), std::string::npos);
    }
    {
        // The same through a proxy that is not there: the tunnel was really used.
        ExchangeRunner runner({{"HTTPS_PROXY", "http://127.0.0.1:1"}, {"SSL_CERT_FILE", dir() + "/ca.pem"}});
        EXPECT_NE(runner.fetch(url).sendFailure, "");
    }
}

TEST_F(TestTlsBroker, Http2IsChosenByAlpnAndCarriesTheSameRequest)
{
    const char* const nginxBinary = "/usr/sbin/nginx";
    QUILLFEN_REQUIRE_SERVICE(fs::exists(nginxBinary), "nginx");
    const std::string d = dir();
    fs::create_directories(d + "/www/api");
    std::ofstream(d + "/www/api/queues") << R"({"items":[]})";
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(d + "/www/api/queues", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::others_read);
    std::uint16_t port = freePort();
    {
        std::ofstream conf(d + "/nginx.conf");
        conf << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
             << "events {}\nhttp {\n"
             << "  log_format wire '$server_protocol $connection|$request_uri|$http_host|$http_user_agent|"
                "$http_authorization|$http_accept_encoding|$http_accept|';\n"
             << "  access_log " << d << "/access.log wire;\n"
             << "  client_body_temp_path " << d << "/tmp;\n  proxy_temp_path " << d << "/tmp;\n"
             << "  fastcgi_temp_path " << d << "/tmp;\n  uwsgi_temp_path " << d << "/tmp;\n  scgi_temp_path " << d
             << "/tmp;\n"
             << "  server { listen 127.0.0.1:" << port << " ssl http2; ssl_certificate " << d
             << "/server.pem; ssl_certificate_key " << d << "/server.key; root " << d << "/www; }\n}\n";
    }
    Process nginx(ProcessOptions{nginxBinary,
                                 {nginxBinary, "-p", d + "/", "-e", d + "/error.log", "-c", d + "/nginx.conf"},
                                 {},
                                 {},
                                 {}});
    ASSERT_TRUE(waitForListener("127.0.0.1", port, std::chrono::seconds(10)));

    {
        ExchangeRunner runner({{"SSL_CERT_FILE", d + "/ca.pem"}});
        std::string url = "https://localhost:" + std::to_string(port) + "/api/queues?page=1&name=x";
        auto results = runner.fetchAll(std::vector<std::string>(4, url));
        for (const auto& r : results) {
            EXPECT_EQ(r.sendFailure, "");
            EXPECT_EQ(r.body, R"({"items":[]})");
        }
    } // the pool and its connection go away
    nginx.kill(SIGQUIT);
    nginx.wait(std::chrono::seconds(10));
    std::ifstream log(d + "/access.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    const std::string request = "|/api/queues?page=1&name=x|localhost:" + std::to_string(port) +
                                "|quillfen/1.0|Basic dXNlcjp0cm9tZWs=|gzip|-|";
    std::string connection = lines[0].substr(0, lines[0].find('|'));
    for (const auto& line : lines) {
        // One HTTP/2 connection carries all four; no Accept header.
        EXPECT_EQ(line, connection + request);
    }
    EXPECT_EQ(connection.rfind("HTTP/2.0 ", 0), 0u) << connection;
}

TEST(BrokerTls, PlainHttpAnswerToHttpsIsNamed)
{
    ScriptedBroker broker({}, ScriptedReply::atConnectThenClose(httpReply(400, "plain")));
    ExchangeRunner runner;
    std::string url = "https://127.0.0.1:" + std::to_string(broker.port()) + "/api/queues?page=1&name=x";
    Fetched fetched = runner.fetch(url);
    EXPECT_EQ(fetched.sendFailure, "Get \"" + url + "\": http: server gave HTTP response to HTTPS client");
}

TEST(BrokerTls, HandshakeHasItsOwnTimeLimit)
{
    using namespace std::chrono_literals;
    // The peer accepts the connection and never answers the client's hello.
    ScriptedBroker broker;
    ExchangeRunner runner;
    std::string url = "https://127.0.0.1:" + std::to_string(broker.port()) + "/q";
    Fetched fetched = runner.fetch(url, {}, broker::kExchangeTimeLimit, 300ms);
    EXPECT_EQ(fetched.sendFailure, "Get \"" + url + "\": TLS handshake timeout");
}

TEST(BrokerTls, OtherNonTlsAnswersKeepTheTlsLayersText)
{
    ScriptedBroker broker({}, ScriptedReply::atConnectThenClose("SSH-2.0-OpenSSH_9.2\r\n"));
    ExchangeRunner runner;
    Fetched fetched = runner.fetch("https://127.0.0.1:" + std::to_string(broker.port()) + "/");
    EXPECT_EQ(fetched.sendFailure.find("server gave HTTP response"), std::string::npos) << fetched.sendFailure;
    EXPECT_NE(fetched.sendFailure, "");
}

} // namespace
} // namespace quillfen::test
