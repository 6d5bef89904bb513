// The image editor window as the opener of pictures: the record image with
// splitter's, the layouts' image clicks and the links bar's "Images" links
// each open TkvImageViewerForm::Global on the record, sized to its picture.
#pragma once

void InstallImageViewerOpeners();
void UninstallImageViewerOpeners();
