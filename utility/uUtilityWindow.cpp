/*
 * Defines the window interface's destructor and the two globals shared program-wide.
 */
#include "utility/uUtilityWindow.h"

IkvUtilityWindow::~IkvUtilityWindow() = default;

IkvUtilityWindow* MainUtilityWindow = nullptr;

bool DependenciesAvailable = true;
