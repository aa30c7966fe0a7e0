/*
 * Runs the program in order: font fallbacks and the application font, config.ini, background
 * start-up, the main window's event loop, then bounded shutdown.
 */
#include <QApplication>
#include <QFont>
#include <QTextCodec>

#include "KaeConfig.h"
#include "KaeStartup.h"
#include "MainWindow.h"

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));

    installFontFallbacks();
    QFont font(QStringLiteral("宋体"), 10);
    QApplication::setFont(font);

    KaeConfig::load(QStringLiteral("config.ini"));
    startProgram(extraPortArguments(QCoreApplication::arguments()));

    int ret = 0;
    {
        // Scoped so that the window is destroyed before stopProgram shuts the hub down.
        MainWindow w;
        w.show();
        ret = a.exec();
    }
    stopProgram();
    return ret;
}
