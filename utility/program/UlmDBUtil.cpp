// UlmDBUtil: the database management utility's program. Its one window is
// the main window of utility/uDBManagementUtility.h, maximized.
#include "utility/uDBManagementUtility.h"

int main(int argc, char** argv) { return RunDBManagementUtility(argc, argv); }
