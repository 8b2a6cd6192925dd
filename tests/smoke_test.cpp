/*
 * Runs quil without arguments and expects status 1 after the filename prompt.
 */
#include <gtest/gtest.h>

#include "tests/support/run.h"

using namespace quil::test;

TEST(Smoke, NoArgumentAsksForFilename) {
  RunResult r = run_quil({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, banner() + "Filename?");
}
