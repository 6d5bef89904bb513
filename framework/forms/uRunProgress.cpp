// The forms layer's run watcher (see uRunProgress.h).
#include "framework/forms/uRunProgress.h"

#include <memory>
#include <string>

#include "framework/data/uStatementRun.h"
#include "framework/forms/uFrameworkDialogs.h"

namespace {

TkvProgressForm* gRunForm = nullptr;

class TkvRunProgressWatcher : public TkvRunWatcher {
 public:
  ~TkvRunProgressWatcher() override { Free(); }
  void RunStarted(const std::u16string& aCaption) override {
    Free();
    FCaption = aCaption;
  }
  bool RunStep(int32_t aPercentDone, uint32_t aElapsedMs) override {
    if (!FForm && aElapsedMs >= kRunProgressDelay) {
      FForm = std::make_unique<TkvProgressForm>(nullptr);
      FForm->BeginRun(FCaption);
      gRunForm = FForm.get();
    }
    if (FForm) return FForm->RunStep(aPercentDone, aElapsedMs, kRunProgressDelay);
    // A statement's first and last steps come at once for a short one: the
    // events wait for a statement that lasts.
    if (aElapsedMs < uint32_t(kRunProgressInterval)) return true;
    // Before the window: painting and timers only, input stays queued.
    TkvProgressForm::ProcessRunEvents(false);
    return true;
  }
  void RunEnded() override { Free(); }

 private:
  void Free() {
    if (FForm) FForm->EndRun();
    gRunForm = nullptr;
    FForm.reset();
  }
  std::u16string FCaption;
  std::unique_ptr<TkvProgressForm> FForm;
};

}  // namespace

void InstallRunProgress() { SetRunWatcher(std::make_unique<TkvRunProgressWatcher>()); }

TkvProgressForm* RunProgressForm() { return gRunForm; }
