// Skipping or failing a test whose real service is absent: it fails in CI (CI=true), else skips.
#pragma once

#include "support/process.hpp"

#include <gtest/gtest.h>

#define QUILLFEN_REQUIRE_SERVICE(available, what)                                                  \
    do {                                                                                           \
        if (!(available)) {                                                                        \
            if (::quillfen::test::inCi())                                                          \
                FAIL() << what << " is not available";                                             \
            GTEST_SKIP() << what << " is not available (start it with scripts/services/... start)"; \
        }                                                                                          \
    } while (0)
