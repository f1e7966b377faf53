// A connection that keeps its statements compiled (the server store's):
// a statement run again takes new values, one of the same text used while
// the first is open is its own, and a kept statement given back is reset,
// so it holds no read open and no value bound from before.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlite/sqlite_db.h"
#include "tests/support/test_env.h"

using qs::sqlite::CQSDatabase;
using qs::sqlite::CQSStatement;

namespace {

// Statements the connection holds compiled, and how many of them are
// part-way through their rows.
std::pair<int, int> CompiledAndBusy(const CQSDatabase& db) {
  int compiled = 0, busy = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.Handle(), nullptr); s; s = sqlite3_next_stmt(db.Handle(), s)) {
    ++compiled;
    busy += sqlite3_stmt_busy(s) ? 1 : 0;
  }
  return {compiled, busy};
}

}  // namespace

TEST(KeptStatements, RunAgainWithNewValuesAndAreResetWhenGivenBack) {
  qs::test::TempDir temp;
  CQSDatabase db;
  db.KeepStatements();
  ASSERT_TRUE(db.Open(temp.File("kept.db"), true));
  ASSERT_TRUE(db.Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1,'one'),(2,'two'),(3,'three');"));
  const char* by_key = "SELECT v FROM t WHERE k = ?1";
  for (auto [k, v] : {std::pair<int, const char*>{2, "two"}, {1, "one"}, {3, "three"}}) {
    CQSStatement s(db, by_key);
    s.Bind(1, k);
    ASSERT_TRUE(s.Row()) << k;
    EXPECT_EQ(s.Text(0), v);
  }
  // One compiled statement served the three runs and is idle now.
  EXPECT_EQ(CompiledAndBusy(db), std::make_pair(1, 0));

  // The same text while the kept one is part-way: a statement of its own.
  const char* all = "SELECT k FROM t ORDER BY k";
  int outer_rows = 0;
  {
    CQSStatement outer(db, all);
    while (outer.Row()) {
      ++outer_rows;
      CQSStatement inner(db, all);
      ASSERT_TRUE(inner.Row());
      EXPECT_EQ(inner.Int(0), 1);
    }
  }
  EXPECT_EQ(outer_rows, 3);

  // Given back after one row of three: reset, so no read stays open.
  {
    CQSStatement s(db, all);
    ASSERT_TRUE(s.Row());
  }
  EXPECT_EQ(CompiledAndBusy(db), std::make_pair(2, 0));

  // A value bound before does not carry over to the next use.
  {
    CQSStatement s(db, by_key);
    s.Bind(1, 2);
    ASSERT_TRUE(s.Row());
  }
  CQSStatement unbound(db, by_key);
  EXPECT_FALSE(unbound.Row());
  EXPECT_TRUE(unbound.Succeeded());
}
