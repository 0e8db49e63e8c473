#include "server/nonce_memory.h"

#include <gtest/gtest.h>

namespace ark::testing {
namespace {

TEST(LoginNonces, AreSharedByTheWholeProcess) {
    Nonce nonce;
    GenerateRandomBytes(nonce);
    EXPECT_FALSE(loginNonces().contains(nonce));
    EXPECT_TRUE(loginNonces().insert(nonce));
    EXPECT_TRUE(loginNonces().contains(nonce));
    EXPECT_FALSE(loginNonces().insert(nonce));
}

}  // namespace
}  // namespace ark::testing
