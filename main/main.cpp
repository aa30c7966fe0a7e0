#include <QApplication>
#include <QFont>
#include <QTextCodec>

#include "KaeBll.h"
#include "KaeConfig.h"
#include "KaeLog.h"
#include "KaeStartup.h"
#include "KaeUnitTest.h"
#include "MainWindow.h"

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));

    installFontFallbacks();
    QFont font(QStringLiteral("宋体"), 10);
    QApplication::setFont(font);

    KaeConfig::load(QStringLiteral("config.ini"));
    KaeLog::getInstance()->start(QThread::InheritPriority);
    startCommunicationThread();

    KaeBll::setExtraPorts(extraPortArguments(QCoreApplication::arguments()));
    KaeBll::getInstance();

    KaeUnitTestInstance::instance()->runTests();

    int ret = 0;
    {
        MainWindow w;
        w.show();
        ret = a.exec();
    }
    KaeBll::shutdownInstance();
    return ret;
}
