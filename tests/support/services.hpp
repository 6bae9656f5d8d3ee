// The real services that scripts/sandbox starts around the tests (RabbitMQ, rsyslog, tinyproxy),
// and the check that a test which needs one has it.
#pragma once

#include "support/process.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillfen::test {

// A file in the state folder of one service of the sandbox ($QUILLFEN_SERVICES_DIR/SERVICE/FILE);
// the empty text when the tests run outside a sandbox.
std::string serviceFile(const std::string& service, const std::string& file);

} // namespace quillfen::test

// A test whose real service (or tool) is missing fails in CI (CI=true) and is skipped elsewhere.
#define QUILLFEN_REQUIRE_SERVICE(available, what)                                                  \
    do {                                                                                           \
        if (!(available)) {                                                                        \
            if (::quillfen::test::inCi())                                                          \
                FAIL() << what << " is not available";                                             \
            GTEST_SKIP() << what << " is not available (scripts/test runs the tests with it)";     \
        }                                                                                          \
    } while (0)
