// Configuration, privilege and session statements: ENABLE, DISABLE, SET,
// RESET, DISCONNECT, REMOVE, GRANT and REVOKE at their argument positions,
// their choice lists and required keywords.
#include <gtest/gtest.h>

#include "tests/engine/sql/stmttesthelpers.h"

namespace {

using TCase = TStatementCase;

// Runs each row as one complete statement from the statement entry point. A row pairs the SQL text
// with the printed tree it must give, or with "!" and the error message when the statement must be
// refused. Without a second argument the parse runs with an empty option set.
void CheckStatements(const std::vector<TCase>& Cases, TZQBParseOptions Options = {}) {
  CheckStatementCases(Cases, StatementEntry(), Options);
}

// Builds the printed form of an integer literal, so Int("100") gives CONST{'100' dt=6}. The digits
// are copied as they stand and must match the spelling in the statement.
std::string Int(const char* S) { return std::string("CONST{'") + S + "' dt=6}"; }

}  // namespace

// ENABLE and DISABLE share the kind code and the argument positions, so for most forms the two
// trees differ in the operator alone. Statement logging is the exception, because DISABLE has no
// argument list there.
TEST(ParseAdminTest, EnableAndDisable) {
  // The plural forms reuse the singular kind code and leave the name position nil: TRIGGERS ON t
  // is id=13 with nil first, and the table stays third. The logging limits have fixed positions
  // too, minimum execution first and maximum logged second, so giving only MAXIMUM LOGGED 50
  // yields [nil, 50] and not a shorter list.
  CheckStatements({
      {"ENABLE TRIGGER tr ON t", "DYNSTATEMENT.ENABLE{id=13}[TRIGGER{n=tr}, nil, TABLE{n=t}]"},
      {"DISABLE TRIGGER tr ON t", "DYNSTATEMENT.DISABLE{id=13}[TRIGGER{n=tr}, nil, TABLE{n=t}]"},
      {"ENABLE TRIGGERS ON t", "DYNSTATEMENT.ENABLE{id=13}[nil, nil, TABLE{n=t}]"},
      {"DISABLE TRIGGERS ON t", "DYNSTATEMENT.DISABLE{id=13}[nil, nil, TABLE{n=t}]"},
      {"ENABLE JOB j", "DYNSTATEMENT.ENABLE{id=5}[JOB{n=j}]"},
      {"DISABLE JOB j", "DYNSTATEMENT.DISABLE{id=5}[JOB{n=j}]"},
      {"ENABLE JOBS", "DYNSTATEMENT.ENABLE{id=5}[nil]"},
      {"DISABLE JOBS", "DYNSTATEMENT.DISABLE{id=5}[nil]"},
      {"ENABLE DEFAULTS ON t", "DYNSTATEMENT.ENABLE{id=19}[TABLE{n=t}]"},
      {"DISABLE DEFAULTS ON t", "DYNSTATEMENT.DISABLE{id=19}[TABLE{n=t}]"},
      {"ENABLE GENERATED ON t", "DYNSTATEMENT.ENABLE{id=20}[TABLE{n=t}]"},
      {"DISABLE GENERATED ON t", "DYNSTATEMENT.DISABLE{id=20}[TABLE{n=t}]"},
      {"ENABLE STATEMENT LOGGING", "DYNSTATEMENT.ENABLE{id=25}[nil, nil]"},
      {"ENABLE STATEMENT LOGGING MINIMUM EXECUTION 100 MAXIMUM LOGGED 50",
       "DYNSTATEMENT.ENABLE{id=25}[" + Int("100") + ", " + Int("50") + "]"},
      {"ENABLE STATEMENT LOGGING MAXIMUM LOGGED 50",
       "DYNSTATEMENT.ENABLE{id=25}[nil, " + Int("50") + "]"},
      {"DISABLE STATEMENT LOGGING", "DYNSTATEMENT.DISABLE{id=25}"},
  });
}

// A wrong token gives "Expected ... but instead found ...", while text that ends too early gives
// "Missing ...". The kind list is compared as text, so its order and commas count.
TEST(ParseAdminTest, EnableAndDisableErrors) {
  CheckStatements({
      {"ENABLE x",
       "!Expected TRIGGER, TRIGGERS, JOB, JOBS, DEFAULTS, GENERATED, STATEMENT but instead found x"},
      {"DISABLE", "!Missing TRIGGER, TRIGGERS, JOB, JOBS, DEFAULTS, GENERATED, STATEMENT"},
      {"ENABLE TRIGGER tr t", "!Expected ON but instead found t"},
      {"ENABLE TRIGGERS t", "!Expected ON but instead found t"},
      {"ENABLE TRIGGER tr ON s.t", "!Invalid expression . found, schema qualifier not allowed"},
      {"ENABLE DEFAULTS t", "!Expected ON but instead found t"},
      {"ENABLE STATEMENT", "!Missing LOGGING"},
      {"ENABLE STATEMENT LOGGING MINIMUM 100", "!Expected EXECUTION but instead found 100"},
      {"ENABLE STATEMENT LOGGING MAXIMUM 50", "!Expected LOGGED but instead found 50"},
      // The limits are read by ENABLE only.
      {"DISABLE STATEMENT LOGGING MINIMUM EXECUTION 100",
       "!Expected end of expression but instead found MINIMUM"},
      {"ENABLE JOBS j", "!Expected end of expression but instead found j"},
  });
}

// Each target has its own code in the id, and MIGRATOR keeps the 7 it has in ALTER, DROP and
// RENAME.
TEST(ParseAdminTest, SetStatements) {
  // The collation name may be left out: the argument is nil whether the text ends after TO or a
  // semicolon follows. The store name has no such freedom, and a quoted string in its place is
  // refused because a name must be an identifier.
  CheckStatements({
      {"SET BACKUPS STORE TO s", "DYNSTATEMENT.SETDYN{id=21}[STORE{n=s}]"},
      {"SET FILES STORE TO s", "DYNSTATEMENT.SETDYN{id=22}[STORE{n=s}]"},
      {"SET UPDATES STORE TO s", "DYNSTATEMENT.SETDYN{id=23}[STORE{n=s}]"},
      {"SET INFORMATION COLLATE TO ANSI_NOCASE",
       "DYNSTATEMENT.SETDYN{id=24}[COLLATIONREF{n=ANSI_NOCASE}]"},
      {"SET INFORMATION COLLATE TO", "DYNSTATEMENT.SETDYN{id=24}[nil]"},
      {"SET INFORMATION COLLATE TO;", "DYNSTATEMENT.SETDYN{id=24}[nil]"},
      {"SET MIGRATOR TO g", "DYNSTATEMENT.SETDYN{id=7}[MIGRATOR{n=g}]"},
      {"SET x", "!Expected BACKUPS, FILES, UPDATES, INFORMATION, MIGRATOR but instead found x"},
      {"SET BACKUPS TO s", "!Expected STORE but instead found TO"},
      {"SET FILES STORE s", "!Expected TO but instead found s"},
      {"SET INFORMATION TO x", "!Expected COLLATE but instead found TO"},
      {"SET MIGRATOR g", "!Expected TO but instead found g"},
      {"SET UPDATES STORE TO 's'", "!Expected store name but instead found 's'"},
  });
}

// RESET accepts SESSION STATISTICS with or without SERVER in front, but once SERVER is written
// SESSION must follow. DISCONNECT and REMOVE insist on SERVER.
TEST(ParseAdminTest, ResetAndServerSessions) {
  // Both spellings of the statistics reset are held to this one string, which proves that the
  // optional SERVER leaves no trace in the tree.
  const std::string statistics = "DYNSTATEMENT.RESET{id=18}[" + Int("12") + "]";
  // The session operand is an expression and not just a number: (1 + 2) becomes a BINARY.ADD node
  // that also records its parentheses. DISCONNECT and REMOVE carry no kind code, hence no id in
  // their trees.
  CheckStatements({
      {"RESET SERVER SESSION STATISTICS 12", statistics},
      {"RESET SESSION STATISTICS 12", statistics},
      {"RESET JOB j", "DYNSTATEMENT.RESET{id=5}[JOB{n=j}]"},
      {"RESET x", "!Expected SERVER SESSION STATISTICS, JOB but instead found x"},
      {"RESET SERVER STATISTICS 12", "!Expected SESSION but instead found STATISTICS"},
      {"RESET SESSION 12", "!Expected STATISTICS but instead found 12"},
      {"DISCONNECT SERVER SESSION 7", "DYNSTATEMENT.DISCONNECTSESSION[" + Int("7") + "]"},
      {"REMOVE SERVER SESSION (1 + 2)", "DYNSTATEMENT.REMOVESESSION[BINARY.ADD{dt=6 paren}(" + Int("1") + ", " + Int("2") + ")]"},
      // The operand is parsed with no options: no parameters.
      {"REMOVE SERVER SESSION :id", "!Expected expression but instead found :"},
      {"DISCONNECT SESSION 7", "!Expected SERVER but instead found SESSION"},
      {"REMOVE SERVER 7", "!Expected SESSION but instead found 7"},
      {"DISCONNECT SERVER SESSION", "!Missing expression"},
  });
}

// The tree has three positions: the privileges, the object and the grantees. Grantees are
// AUTHORIZATION nodes here, since the name may belong to a user or a role.
TEST(ParseAdminTest, GrantAndRevokePrivileges) {
  // Privilege words match in either case and keep the spelling of the statement, so insert prints
  // as n=insert. ALL PRIVILEGES is folded into a single PRIVILEGE node named ALL.
  CheckStatements({
      {"GRANT ALL PRIVILEGES ON TABLE t TO u",
       "DYNSTATEMENT.GRANTPRIVILEGES[CLAUSE[PRIVILEGE{n=ALL}], TABLE{n=t}, "
       "CLAUSE[AUTHORIZATION{n=u}]]"},
      {"GRANT SELECT, insert, UPDATE ON VIEW v TO u, r",
       "DYNSTATEMENT.GRANTPRIVILEGES[CLAUSE[PRIVILEGE{n=SELECT}, PRIVILEGE{n=insert}, "
       "PRIVILEGE{n=UPDATE}], VIEW{n=v}, CLAUSE[AUTHORIZATION{n=u}, AUTHORIZATION{n=r}]]"},
      {"GRANT CREATE, ALTER, DROP ON DATABASE d TO u",
       "DYNSTATEMENT.GRANTPRIVILEGES[CLAUSE[PRIVILEGE{n=CREATE}, PRIVILEGE{n=ALTER}, "
       "PRIVILEGE{n=DROP}], DATABASE{n=d}, CLAUSE[AUTHORIZATION{n=u}]]"},
      {"GRANT MAINTAIN, BACKUP, RESTORE ON STORE s TO u",
       "DYNSTATEMENT.GRANTPRIVILEGES[CLAUSE[PRIVILEGE{n=MAINTAIN}, PRIVILEGE{n=BACKUP}, "
       "PRIVILEGE{n=RESTORE}], STORE{n=s}, CLAUSE[AUTHORIZATION{n=u}]]"},
      {"GRANT EXECUTE ON PROCEDURE p TO u",
       "DYNSTATEMENT.GRANTPRIVILEGES[CLAUSE[PRIVILEGE{n=EXECUTE}], PROCEDURE{n=p}, "
       "CLAUSE[AUTHORIZATION{n=u}]]"},
      {"GRANT EXECUTE ON FUNCTION f TO u",
       "DYNSTATEMENT.GRANTPRIVILEGES[CLAUSE[PRIVILEGE{n=EXECUTE}], FUNCTION{n=f}, "
       "CLAUSE[AUTHORIZATION{n=u}]]"},
      {"REVOKE DELETE ON TABLE t FROM u",
       "DYNSTATEMENT.REVOKEPRIVILEGES[CLAUSE[PRIVILEGE{n=DELETE}], TABLE{n=t}, "
       "CLAUSE[AUTHORIZATION{n=u}]]"},
      {"REVOKE ALL PRIVILEGES ON DATABASE d FROM u, v",
       "DYNSTATEMENT.REVOKEPRIVILEGES[CLAUSE[PRIVILEGE{n=ALL}], DATABASE{n=d}, "
       "CLAUSE[AUTHORIZATION{n=u}, AUTHORIZATION{n=v}]]"},
      // A plain identifier named like a privilege makes the statement a
      // privilege grant; a role so named must be quoted.
      {"GRANT SELECT TO u",
       "!Expected ON but instead found TO"},
      {"GRANT \"SELECT\" TO u", "DYNSTATEMENT.GRANTROLES[CLAUSE[ROLE{n=SELECT}], CLAUSE[USER{n=u}]]"},
  });
}

// Role grants have two positions, the roles and the users. Grantees are USER nodes, unlike the
// AUTHORIZATION nodes of a privilege grant, and the error for an absent one asks for a user name
// only.
TEST(ParseAdminTest, GrantAndRevokeRoles) {
  CheckStatements({
      {"GRANT r1, r2 TO u1, u2",
       "DYNSTATEMENT.GRANTROLES[CLAUSE[ROLE{n=r1}, ROLE{n=r2}], CLAUSE[USER{n=u1}, USER{n=u2}]]"},
      {"REVOKE r FROM u", "DYNSTATEMENT.REVOKEROLES[CLAUSE[ROLE{n=r}], CLAUSE[USER{n=u}]]"},
      {"REVOKE r TO u", "!Expected FROM but instead found TO"},
      {"GRANT r FROM u", "!Expected TO but instead found FROM"},
      {"GRANT r TO", "!Missing user name"},
      {"GRANT 'r' TO u", "!Expected role name but instead found 'r'"},
  });
}

// The first name decides between a privilege grant and a role grant. After SELECT the list is
// bound to privileges, so the x in "SELECT, x" is refused with the privilege list and is not taken
// as a role.
TEST(ParseAdminTest, GrantAndRevokeErrors) {
  CheckStatements({
      {"GRANT ALL ON TABLE t TO u", "!Expected PRIVILEGES but instead found ON"},
      {"GRANT SELECT ON t TO u",
       "!Expected DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION but instead found t"},
      {"GRANT SELECT ON TABLE s.t TO u",
       "!Invalid expression . found, schema qualifier not allowed"},
      {"GRANT SELECT, x ON TABLE t TO u",
       "!Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, "
       "EXECUTE but instead found x"},
      {"GRANT SELECT ON TABLE t u", "!Expected TO but instead found u"},
      {"REVOKE SELECT ON TABLE t TO u", "!Expected FROM but instead found TO"},
      {"GRANT SELECT ON TABLE t TO 'u'", "!Expected user or role name but instead found 'u'"},
  });
}

// Looks at the fields of the root node and not at its printed form. All four statements must give
// a ttDYNSTATEMENT root that holds the matching operator and a zero kind code.
TEST(ParseAdminTest, GrantOperatorsNeverAppearInTrees) {
  const char* const texts[] = {"GRANT r TO u", "GRANT ALL PRIVILEGES ON STORE s TO u",
                               "REVOKE r FROM u", "REVOKE SELECT ON TABLE t FROM u"};
  // Paired with texts by index: entry 0 belongs to "GRANT r TO u", entry 3 to the REVOKE of a
  // privilege. A new statement needs an entry in both arrays at the same place and a higher loop
  // bound.
  const TZQBTokenOperator expected[] = {toGRANTROLES, toGRANTPRIVILEGES, toREVOKEROLES,
                                        toREVOKEPRIVILEGES};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(texts[i]);
    TStatementParse parse(U16(texts[i]), {}, StatementEntry());
    // Stops the test before the tree is read, because the checks below dereference it.
    ASSERT_TRUE(parse.Outcome.Ok) << parse.Outcome.Message;
    EXPECT_EQ(parse.Tree->TokenType, ttDYNSTATEMENT);
    EXPECT_EQ(parse.Tree->TokenOperator, expected[i]);
    // Zero goes with the printed form, where GRANT and REVOKE show no id.
    EXPECT_EQ(parse.Tree->TokenID, 0);
  }
}
