/*
 * Asks whether a windowless instance should give way to the tray program, and stops the user
 * service if so. The question needs a QApplication, which lives only for this call, so the caller
 * can construct its own afterwards. The result is true only when systemctl has finished with
 * success.
 */
#include "ui/service_takeover.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTranslator>

#include "common/log.h"
#include "common/tray.h"
#include "ui/icon_images.h"
#include "ui/qt_translations.h"

namespace kanadamari {

namespace {

constexpr int kStopTimeoutMs = 15000;

bool StopUserService() {
  QProcess systemctl;
  systemctl.start(QStringLiteral("systemctl"),
                  {QStringLiteral("--user"), QStringLiteral("stop"), QStringLiteral("kanadamari")});
  // Also false when systemctl could not be started at all.
  if (!systemctl.waitForFinished(kStopTimeoutMs)) {
    systemctl.kill();
    // Gives the killed process a moment to be reaped before the QProcess is destroyed.
    systemctl.waitForFinished(1000);
    LogLine("cannot stop the user service: systemctl --user stop kanadamari did not finish");
    return false;
  }
  // The exit code means something only after a normal exit, so a crash is checked for first.
  if (systemctl.exitStatus() != QProcess::NormalExit || systemctl.exitCode() != 0) {
    LogLine("cannot stop the user service: systemctl --user stop kanadamari failed: " +
            systemctl.readAllStandardError().trimmed().toStdString());
    return false;
  }
  return true;
}

}  // namespace

bool OfferToTakeOverFromService(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setWindowIcon(IconImage(kIconProgram));
  QTranslator qtStrings;
  InstallQtTranslations(&app, &qtStrings, QLocale::system());
  QMessageBox box(QMessageBox::Question, QStringLiteral("kanadamari"),
                  QStringLiteral("kanadamari はウィンドウなしで (ユーザーサービスなどとして) "
                                 "動いています。\n"
                                 "それを止めて、通知領域で動かしますか?"),
                  QMessageBox::Yes | QMessageBox::No);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("止めて切り替える(&Y)"));
  box.button(QMessageBox::No)->setText(QStringLiteral("そのままにする(&N)"));
  // Enter keeps the running instance; closing the box or pressing Escape does too, as anything but
  // Yes declines.
  box.setDefaultButton(QMessageBox::No);
  if (box.exec() != QMessageBox::Yes) {
    LogLine("another instance is running without a window; left as it is");
    return false;
  }
  return StopUserService();
}

}  // namespace kanadamari
