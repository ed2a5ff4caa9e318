/*
 * Checks that a lock guarding an int becomes poisoned once an exception escapes the callback
 * passed to avec.
 */
#include <gtest/gtest.h>

#include "plateforme/sol/verrou.hpp"

namespace {

TEST(Verrou, EmpoisonneQuandUneExceptionLeTraverse) {
  plateforme::Verrou<int> v("verrou d'essai", 1);
  EXPECT_EQ(v.avec([](int& x) { return ++x; }), 2);
  EXPECT_FALSE(v.empoisonne());
  try {
    v.avec([](int&) -> int { throw 3; });
  } catch (int) {
  }
  EXPECT_TRUE(v.empoisonne());
}

}  // namespace
