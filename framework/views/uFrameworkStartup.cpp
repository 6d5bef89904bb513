// The framework's start-up (see uFrameworkStartup.h).
#include "framework/views/uFrameworkStartup.h"

#include "framework/business/uEntities.h"
#include "framework/business/uResources.h"
#include "framework/controls/uTrees.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uFindDialogs.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/forms/uHelpSystem.h"
#include "framework/forms/uMessageLog.h"
#include "framework/layouts/uGridForms.h"
#include "framework/layouts/uLayoutControllers.h"
#include "framework/layouts/uSyntaxGrids.h"
#include "framework/views/uBusinessObjectViews.h"
#include "framework/views/uDashboards.h"
#include "framework/views/uUIDDashboards.h"
#include "framework/views/uDataviewers.h"
#include "framework/views/frmImageViewGrids.h"
#include "framework/views/uImageResources.h"
#include "framework/views/uLayoutViewEditors.h"

void InstallFrameworkWindows() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // The dialogs first: the services below may show a message.
  InstallGlobalDialogService();
  InstallImageResources();
  InstallFrameworkForms();
  InstallLayoutForms();
  InstallLayoutViewEditors();
  InstallDockedDataGrid();
  InstallGridWindows();
  InstallEditorSearchDialogs();
  InstallMessageLogWindow();
  InstallHelpSystem();
  // A record window's Details page and every data viewer.
  InstallDataviewers();
  InstallBusinessObjectViews();
  // A record's Dashboards menu and the data viewers' "Resource=" links.
  InstallDashboards();
  InstallUIDDashboards();
  // A record window's "Images" menu and the tools' "Images Grid" page.
  InstallImageBrowser();
  // A tree's resource runs docked in the tree's resource panel.
  SetTreeResourceRunner([](TkvResource& aResource, TPanel* aPanel) -> TComponent* {
    return dynamic_cast<TComponent*>(aResource.Execute(aPanel));
  });
}
