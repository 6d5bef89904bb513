// The line style dialog: the user picks the pen style of the selected
// blocks and lines of a drawing surface. The caller makes it once (owned by
// the surface) and reuses it, so the last choice stays; it shows it
// modally and reads LineStyle, whichever way the dialog was closed.
#pragma once

#include "framework/modeller/frmLineStyleSelectorLogic.h"
#include "platform/diagram/zqbdiagram.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbstdctrls.h"

class TfrmLineStyle : public TForm {
  ZQB_CLASS(TfrmLineStyle, TForm)
 public:
  explicit TfrmLineStyle(TComponent* aOwner);

  void btnOKClick(TObject* Sender);
  // The pen style of the chosen item; solid with none chosen.
  TPenStyle LineStyle() const;

  TImage* imgLInes = nullptr;
  TButton* btnOK = nullptr;
  TRadioGroup* rgLineStyle = nullptr;
};

// The diagram's pen style of a dialog choice.
TPenStyle PenStyleOf(kvlinestyle::TLineStyle aStyle);
