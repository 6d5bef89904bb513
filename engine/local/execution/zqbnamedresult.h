// CREATE TABLE ... AS: the query of the statement run into its new table by
// a query manager (the evaluator that runs the statement cannot reach the
// query manager itself; this layer registers the runner with it).
#pragma once

// Registers the runner with the evaluator (ZQBSetNamedResultRunner); the
// statement and procedure managers call it when they are made.
void ZQBRegisterNamedResultRunner();
