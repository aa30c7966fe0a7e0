// The display-settings dialog: tabs per product, every field checked before anything is
// stored, values kept as loaded unless edited, and the hub applying what OK stores.
#include "KaeBll.h"
#include "KaeConfig.h"
#include "KaeDataSettingDlg.h"
#include "KaeIniFile.h"
#include "KaePromptScript.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

namespace {

// Snapshot of every display key the dialog can store, read back through the KaeConfig getters. The
// doubles are compared exactly, because values must round-trip to the last digit.
struct Stored {
    int lineFps, precision, lineSave, hisFps;
    double lineMax, lineMin, hisMax, hisMin, heatFps, heatMax, heatMin;
    bool hisSave;

    static Stored now()
    {
        // Aggregate initialisation, so the getters must stay in the order the fields are declared.
        return {KaeConfig::getLineChartFPS(),      KaeConfig::getLineChartPrecision(),
                KaeConfig::getLineChartDataSaveStrategy(), KaeConfig::getBarChartFPS(),
                KaeConfig::getLineChartMaxValue(), KaeConfig::getLineChartMinValue(),
                KaeConfig::getBarChartMaxValue(),  KaeConfig::getBarChartMinValue(),
                KaeConfig::getHeatChartFPS(),      KaeConfig::getHeatChartMaxValue(),
                KaeConfig::getHeatChartMinValue(), KaeConfig::getBarChartOriginDataSave()};
    }
    bool operator==(const Stored &o) const
    {
        return lineFps == o.lineFps && precision == o.precision && lineSave == o.lineSave && hisFps == o.hisFps
            && lineMax == o.lineMax && lineMin == o.lineMin && hisMax == o.hisMax && hisMin == o.hisMin
            && heatFps == o.heatFps && heatMax == o.heatMax && heatMin == o.heatMin && hisSave == o.hisSave;
    }
};

// Values chosen so that their shown text is telling: 1000000 is expected as "1e+06" and 2e-5 as
// "2e-05". Each test starts from them.
void storeDefaults()
{
    KaeConfig::setLineChartFPS(20);
    KaeConfig::setLineChartPrecision(2);
    KaeConfig::setLineChartMaxValue(1000000);
    KaeConfig::setLineChartMinValue(0.5);
    KaeConfig::setLineChartDataSaveStrategy(KaeBll::NONE);
    KaeConfig::setBarChartFPS(25);
    KaeConfig::setBarChartMaxValue(2e-5);
    KaeConfig::setBarChartMinValue(-3.25);
    KaeConfig::setBarChartOriginDataSave(false);
    KaeConfig::setHeatChartFPS(8);
    KaeConfig::setHeatChartMaxValue(4000);
    KaeConfig::setHeatChartMinValue(0);
}

// Logs the missing name and returns null, so a renamed field is reported before the crash that
// follows.
QLineEdit *edit(QDialog &dlg, const char *name)
{
    auto *e = dlg.findChild<QLineEdit *>(QLatin1String(name));
    if (!e)
        qWarning() << "no field" << name;
    return e;
}

void pressOk(QDialog &dlg)
{
    // A real click, so a disabled OK button would have no effect here.
    dlg.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
}

} // namespace

class TestDataSetting : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void cleanupTestCase() { KaeBll::resetInstanceForTests(); }

    void form_tabsOfTheProduct_data();
    void form_tabsOfTheProduct();
    void okWithoutEdits_changesNothing();
    void okWithEdits_storesAndApplies();
    void badField_namedAndNothingStored_data();
    void badField_namedAndNothingStored();
    void cancel_storesNothing();
    void unknownSaveOptions_shownAsNoSaving_storedOnlyByOk_data();
    void unknownSaveOptions_shownAsNoSaving_storedOnlyByOk();
    void ranges_keptToTheLastDigit_throughFileAndDialog_data();
    void ranges_keptToTheLastDigit_throughFileAndDialog();
    void rateBelowOne_shownAsWrittenAndKeptUntilMended_data();
    void rateBelowOne_shownAsWrittenAndKeptUntilMended();

private:
    // Recreated by init() after the singleton is reset. The tests read its timers to see what OK
    // applied.
    KaeBll *m_hub = nullptr;
};

void TestDataSetting::init()
{
    // Stored before the reset, so the new hub and every dialog start from the same known values.
    storeDefaults();
    // A fresh hub on a product the device table does not know: it offers all three charts.
    KaeBll::resetInstanceForTests();
    // Names the product for the fresh hub. The device-type check that follows catches a file that
    // was not picked up before any dialog is built.
    QFile user(QStringLiteral("User.ini"));
    QVERIFY(user.open(QIODevice::WriteOnly | QIODevice::Truncate));
    user.write("[User]\nCurrentDevice=RKV8146\n");
    user.close();
    m_hub = KaeBll::getInstance();
    QCOMPARE(m_hub->getDeviceType(), 4);
}

void TestDataSetting::cleanup()
{
    // Empties the shared ini state and deletes the file, so keys written by one test, directly or
    // through save(), cannot reach the next test.
    configIni = KaeIniFile();
    QFile::remove(QStringLiteral("config.ini"));
}

void TestDataSetting::form_tabsOfTheProduct_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("tabs");
    // An empty device keeps the product chosen in init(), which shows all three tabs.
    QTest::newRow("no register map: all three") << "" << QStringList{"折线图", "直方图", "热力图"};
    QTest::newRow("VNQ8215") << "VNQ8215" << QStringList{"折线图", "直方图"};
    QTest::newRow("RKX8173M") << "RKX8173M" << QStringList{"折线图"};
}

void TestDataSetting::form_tabsOfTheProduct()
{
    QFETCH(QString, device);
    QFETCH(QStringList, tabs);
    if (!device.isEmpty())
        m_hub->setCurrentDevice(device);

    KaeDataSettingDlg dlg;
    QCOMPARE(dlg.objectName(), QStringLiteral("DataSetting"));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("显示配置"));
    QCOMPARE(dlg.size(), QSize(629, 534));
    auto *box = dlg.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QCOMPARE(box->button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    auto *tabWidget = dlg.findChild<QTabWidget *>(QStringLiteral("tabWidgetDataShow"));
    QStringList shown;
    for (int i = 0; i < tabWidget->count(); ++i)
        shown << tabWidget->tabText(i);
    QCOMPARE(shown, tabs);

    QCOMPARE(edit(dlg, "m_lineFpsEdit")->text(), QStringLiteral("20"));
    QCOMPARE(edit(dlg, "m_linePrecisionEdit")->text(), QStringLiteral("2"));
    QCOMPARE(edit(dlg, "m_lineMaxEdit")->text(), QStringLiteral("1e+06"));
    QCOMPARE(edit(dlg, "m_lineMinEdit")->text(), QStringLiteral("0.5"));
    auto *lineSave = dlg.findChild<QComboBox *>(QStringLiteral("m_lineSaveComboBox"));
    QCOMPARE(lineSave->count(), 3);
    QCOMPARE(lineSave->itemText(2), QStringLiteral("距离数据"));
    // The widgets of an absent tab are not created at all, so findChild returns null for them.
    QCOMPARE(bool(dlg.findChild<QLineEdit *>(QStringLiteral("m_hisFpsEdit"))), tabs.size() > 1);
    if (tabs.size() > 1)
        QCOMPARE(edit(dlg, "m_hisMaxEdit")->text(), QStringLiteral("2e-05"));
    QCOMPARE(bool(dlg.findChild<QLineEdit *>(QStringLiteral("m_heatFpsEdit"))), tabs.size() > 2);

    // Bar rate 0 is one that OK refuses when the bar tab exists (see badField rows). Accepting it
    // here shows that the keys of absent tabs are neither checked nor rewritten.
    if (tabs.size() == 1) {
        // OK leaves the keys of tabs the product does not have alone.
        KaeConfig::setBarChartFPS(0);
        KaeConfig::setHeatChartMinValue(9999);
        pressOk(dlg);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(KaeConfig::getBarChartFPS(), 0);
        QCOMPARE(KaeConfig::getHeatChartMinValue(), 9999.0);
    }
}

void TestDataSetting::okWithoutEdits_changesNothing()
{
    KaePromptScript prompts;
    const Stored before = Stored::now();
    KaeDataSettingDlg dlg;
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    pressOk(dlg);
    QCOMPARE(accepted.count(), 1);
    QVERIFY(prompts.requests.isEmpty());
    // OK without edits rewrites no key to a different value. Comparing the two maximum values
    // exactly also catches a loss of digits in the shown text.
    QVERIFY(Stored::now() == before);
    QCOMPARE(KaeConfig::getLineChartMaxValue(), 1000000.0);
    QCOMPARE(KaeConfig::getBarChartMaxValue(), 2e-5);
}

void TestDataSetting::okWithEdits_storesAndApplies()
{
    KaeDataSettingDlg dlg;
    edit(dlg, "m_lineFpsEdit")->setText(QStringLiteral("50"));
    edit(dlg, "m_linePrecisionEdit")->setText(QStringLiteral("6"));
    // The exponent form is accepted for ranges and stored as 2500.
    edit(dlg, "m_lineMaxEdit")->setText(QStringLiteral("2.5e3"));
    edit(dlg, "m_lineMinEdit")->setText(QStringLiteral("-10"));
    // The save combo boxes are not edited as text. setCurrentText selects the item that has this
    // text.
    dlg.findChild<QComboBox *>(QStringLiteral("m_lineSaveComboBox"))->setCurrentText(QStringLiteral("距离数据"));
    edit(dlg, "m_hisFpsEdit")->setText(QStringLiteral("1000"));
    dlg.findChild<QComboBox *>(QStringLiteral("m_hisSaveComboBox"))->setCurrentText(QStringLiteral("原始数据"));
    edit(dlg, "m_heatFpsEdit")->setText(QStringLiteral("1"));
    edit(dlg, "m_heatMaxEdit")->setText(QStringLiteral("1e+06"));
    pressOk(dlg);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));

    QCOMPARE(KaeConfig::getLineChartFPS(), 50);
    QCOMPARE(KaeConfig::getLineChartPrecision(), 6);
    QCOMPARE(KaeConfig::getLineChartMaxValue(), 2500.0);
    QCOMPARE(KaeConfig::getLineChartMinValue(), -10.0);
    QCOMPARE(KaeConfig::getLineChartDataSaveStrategy(), int(KaeBll::OUTPUT));
    QCOMPARE(KaeConfig::getBarChartFPS(), 1000);
    QVERIFY(KaeConfig::getBarChartOriginDataSave());
    QCOMPARE(KaeConfig::getHeatChartFPS(), 1.0);
    QCOMPARE(KaeConfig::getHeatChartMaxValue(), 1000000.0);
    // The hub took the new rates at once.
    QCOMPARE(m_hub->findChild<QTimer *>(QStringLiteral("lineTimer"))->interval(), 20);
    QCOMPARE(m_hub->findChild<QTimer *>(QStringLiteral("hisTimer"))->interval(), 1);
    QCOMPARE(m_hub->findChild<QTimer *>(QStringLiteral("heatTimer"))->interval(), 1000);
}

void TestDataSetting::badField_namedAndNothingStored_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");
    QTest::newRow("rate not a number") << "m_lineFpsEdit" << "abc" << "折线图：显示帧率";
    QTest::newRow("rate 0") << "m_hisFpsEdit" << "0" << "直方图：显示帧率";
    QTest::newRow("rate above 1000") << "m_heatFpsEdit" << "1001" << "热力图：显示帧率";
    // Rates must be whole numbers between 1 and 1000. A fraction, 0, 1001 or empty text is each
    // refused.
    QTest::newRow("rate with a fraction") << "m_lineFpsEdit" << "12.5" << "折线图：显示帧率";
    QTest::newRow("rate empty") << "m_lineFpsEdit" << "" << "折线图：显示帧率";
    QTest::newRow("precision 7") << "m_linePrecisionEdit" << "7" << "折线图：显示精度";
    QTest::newRow("precision negative") << "m_linePrecisionEdit" << "-1" << "折线图：显示精度";
    // Contains the letter O in place of a zero, so it does not parse as a number.
    QTest::newRow("maximum not a number") << "m_lineMaxEdit" << "1O0" << "折线图：最大值";
    QTest::newRow("maximum infinite") << "m_hisMaxEdit" << "inf" << "直方图：最大值";
    QTest::newRow("minimum NaN") << "m_heatMinEdit" << "nan" << "热力图：最小值";
    // 1e6 equals the line maximum of 1000000, and a minimum must be strictly below the maximum.
    // 2e6 is far above the bar maximum of 2e-5.
    QTest::newRow("minimum equal to maximum") << "m_lineMinEdit" << "1e6" << "折线图：最小值";
    QTest::newRow("minimum above maximum") << "m_hisMinEdit" << "2e6" << "直方图：最小值";
}

void TestDataSetting::badField_namedAndNothingStored()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, named);
    KaePromptScript prompts;
    const Stored before = Stored::now();
    // Captured so the test can show that the hub's timer was not touched by a refused OK.
    const int lineInterval = m_hub->findChild<QTimer *>(QStringLiteral("lineTimer"))->interval();

    KaeDataSettingDlg dlg;
    // Good edits elsewhere are not stored either.
    edit(dlg, "m_lineFpsEdit")->setText(QStringLiteral("40"));
    dlg.findChild<QComboBox *>(QStringLiteral("m_hisSaveComboBox"))->setCurrentIndex(1);
    // When the bad field is the line rate itself, this overwrites the good 40 typed above.
    edit(dlg, qPrintable(field))->setText(text);
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    pressOk(dlg);

    QCOMPARE(accepted.count(), 0);
    // Exactly one warning, and its text starts with the tab and label of the bad field.
    QCOMPARE(prompts.requests.size(), 1);
    QCOMPARE(prompts.requests.at(0).type, KaePrompt::Type::Warning);
    QVERIFY2(prompts.requests.at(0).text.startsWith(named), qPrintable(prompts.requests.at(0).text));
    QVERIFY(Stored::now() == before);
    QCOMPARE(m_hub->findChild<QTimer *>(QStringLiteral("lineTimer"))->interval(), lineInterval);
    // The bad field is shown to be mended.
    auto *tabs = dlg.findChild<QTabWidget *>(QStringLiteral("tabWidgetDataShow"));
    // The dialog switches to the tab that holds the bad field.
    QVERIFY(tabs->currentWidget()->isAncestorOf(edit(dlg, qPrintable(field))));
}

void TestDataSetting::cancel_storesNothing()
{
    const Stored before = Stored::now();
    const int lineInterval = m_hub->findChild<QTimer *>(QStringLiteral("lineTimer"))->interval();
    KaeDataSettingDlg dlg;
    edit(dlg, "m_lineFpsEdit")->setText(QStringLiteral("500"));
    dlg.findChild<QComboBox *>(QStringLiteral("m_lineSaveComboBox"))->setCurrentIndex(2);
    dlg.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QVERIFY(Stored::now() == before);
    // Cancel neither stores the edits nor retimes the hub.
    QCOMPARE(m_hub->findChild<QTimer *>(QStringLiteral("lineTimer"))->interval(), lineInterval);
}

void TestDataSetting::unknownSaveOptions_shownAsNoSaving_storedOnlyByOk_data()
{
    QTest::addColumn<QByteArray>("strategy");
    QTest::addColumn<QByteArray>("originSave");
    // Strategy values and flag spellings the dialog does not recognise. Every one must show as the
    // first, no-saving item.
    QTest::newRow("3, yes") << QByteArray("3") << QByteArray("yes");
    QTest::newRow("-1, TRUE") << QByteArray("-1") << QByteArray("TRUE");
    QTest::newRow("text, 1") << QByteArray("raw") << QByteArray("1");
}

void TestDataSetting::unknownSaveOptions_shownAsNoSaving_storedOnlyByOk()
{
    QFETCH(QByteArray, strategy);
    QFETCH(QByteArray, originSave);
    // Written straight into the shared ini state, bypassing the KaeConfig setters, so the raw text
    // stays as given.
    configIni.setValue("LineChart", "DataSaveStrategy", strategy.toStdString());
    configIni.setValue("BarChart", "OriginDataSave", originSave.toStdString());
    const auto stored = [] {
        return QByteArray::fromStdString(configIni.getString("LineChart", "DataSaveStrategy", "")) + ' '
               + QByteArray::fromStdString(configIni.getString("BarChart", "OriginDataSave", ""));
    };
    const auto shown = [](QDialog &dlg) {
        return dlg.findChild<QComboBox *>(QStringLiteral("m_lineSaveComboBox"))->currentText() + ' '
               + dlg.findChild<QComboBox *>(QStringLiteral("m_hisSaveComboBox"))->currentText();
    };
    {
        KaeDataSettingDlg dlg;
        QCOMPARE(shown(dlg), QStringLiteral("不保存 不保存"));
        // Rejected at once, to show that merely opening the dialog does not rewrite the
        // unrecognised values.
        dlg.reject();
    }
    QCOMPARE(stored(), strategy + ' ' + originSave);

    KaeDataSettingDlg dlg;
    QCOMPARE(shown(dlg), QStringLiteral("不保存 不保存"));
    pressOk(dlg);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    // Only OK replaces the unrecognised values, storing the no-saving choice in its normal
    // spelling.
    QCOMPARE(stored(), QByteArray("0 false"));
}

void TestDataSetting::ranges_keptToTheLastDigit_throughFileAndDialog_data()
{
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("min");
    // With six significant digits both values would read 65535.2, leaving a minimum not below its
    // maximum, which OK refuses.
    QTest::newRow("apart in the seventh digit") << "65535.24" << "65535.21";
    QTest::newRow("seven-digit whole number") << "1234567" << "0";
    QTest::newRow("seven-digit fraction") << "0.1234567" << "0.1234566";
    // The two values differ only in the eighth significant digit.
    QTest::newRow("tiny, apart in the eighth digit") << "1.0000001e-07" << "1e-07";
    QTest::newRow("large and negative") << "123456789012" << "-98765.4321";
    QTest::newRow("largest double") << "1.7976931348623157e+308" << "-1.7976931348623157e+308";
}

// Written by hand or typed, a range is shown, stored and read back as written, so OK without
// edits keeps it, on every tab.
void TestDataSetting::ranges_keptToTheLastDigit_throughFileAndDialog()
{
    QFETCH(QString, max);
    QFETCH(QString, min);
    // The same two lines go into each section, so counting them in the saved file checks all three
    // tabs at once.
    const QByteArray range = "MaxValue=" + max.toUtf8() + "\nMinValue=" + min.toUtf8() + "\n";
    const QList<QByteArray> prefixes{"m_line", "m_his", "m_heat"};
    KaePromptScript prompts;
    QFile file(QStringLiteral("config.ini"));
    const auto readConfig = [&file] {
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        file.close();
        return bytes;
    };
    // Empties the shared ini state first, so only what the file holds is loaded.
    const auto reload = [] {
        configIni = KaeIniFile();
        return KaeConfig::load(QStringLiteral("config.ini"));
    };
    // A failing QCOMPARE returns only from this lambda. That is why the test checks
    // currentTestFailed() after each call.
    const auto okWithoutEdits = [&] {
        KaeDataSettingDlg dlg;
        for (const QByteArray &p : prefixes) {
            QCOMPARE(edit(dlg, (p + "MaxEdit").constData())->text(), max);
            QCOMPARE(edit(dlg, (p + "MinEdit").constData())->text(), min);
        }
        pressOk(dlg);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY2(prompts.requests.isEmpty(), qPrintable(prompts.texts().join('\n')));
        // Saves to config.ini, so the file the next check reads holds what OK stored.
        QVERIFY(KaeConfig::save());
    };

    // By hand.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[BarChart]\n" + range + "[HeatChart]\n" + range + "[LineChart]\n" + range);
    file.close();
    QVERIFY(reload());
    okWithoutEdits();
    if (QTest::currentTestFailed())
        return;
    // Each section still holds its range exactly as written by hand.
    QCOMPARE(readConfig().count(range), 3);

    // Typed over other values, then through the file and the dialog again.
    storeDefaults();
    {
        KaeDataSettingDlg dlg;
        for (const QByteArray &p : prefixes) {
            edit(dlg, (p + "MaxEdit").constData())->setText(max);
            edit(dlg, (p + "MinEdit").constData())->setText(min);
        }
        pressOk(dlg);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
    QVERIFY(KaeConfig::save());
    const QByteArray typed = readConfig();
    QCOMPARE(typed.count(range), 3);
    QVERIFY(reload());
    QCOMPARE(KaeConfig::getLineChartMaxValue(), max.toDouble());
    QCOMPARE(KaeConfig::getBarChartMinValue(), min.toDouble());
    // After the reload, the heat range still keeps its minimum below its maximum, which the row
    // with the seventh-digit difference depends on.
    QVERIFY(KaeConfig::getHeatChartMinValue() < KaeConfig::getHeatChartMaxValue());
    okWithoutEdits();
    if (QTest::currentTestFailed())
        return;
    // A second OK without edits followed by a save writes a byte-identical file.
    QCOMPARE(readConfig(), typed);
}

void TestDataSetting::rateBelowOne_shownAsWrittenAndKeptUntilMended_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("named");
    QTest::newRow("line 0.5") << QByteArray("LineChart") << QByteArray("0.5") << "m_lineFpsEdit" << "折线图：显示帧率";
    QTest::newRow("bar 0.25") << QByteArray("BarChart") << QByteArray("0.25") << "m_hisFpsEdit" << "直方图：显示帧率";
    // 0 falls below 1 like the fractions and is treated the same way.
    QTest::newRow("bar 0") << QByteArray("BarChart") << QByteArray("0") << "m_hisFpsEdit" << "直方图：显示帧率";
    QTest::newRow("heat 5e-1") << QByteArray("HeatChart") << QByteArray("5e-1") << "m_heatFpsEdit" << "热力图：显示帧率";
}

// The hub keeps the rate in force for a rate below 1, so the dialog has none in use to show: it
// shows the file's text, and OK refuses it until it is mended, so the file keeps it meanwhile.
void TestDataSetting::rateBelowOne_shownAsWrittenAndKeptUntilMended()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, written);
    QFETCH(QString, field);
    QFETCH(QString, named);
    // Written raw, because the KaeConfig setter for the line rate takes a whole number.
    configIni.setValue(section.toStdString(), "FPS", written.toStdString());
    const Stored before = Stored::now();
    KaePromptScript prompts;

    KaeDataSettingDlg dlg;
    QLineEdit *rate = edit(dlg, qPrintable(field));
    QVERIFY(rate);
    // The text is shown exactly as the file holds it, "5e-1" included, not converted to a number.
    QCOMPARE(rate->text(), QString::fromUtf8(written));
    pressOk(dlg);
    // The dialog was never accepted, so its result stays Rejected after the refused OK.
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(prompts.requests.size(), 1);
    QVERIFY2(prompts.requests.at(0).text.startsWith(named), qPrintable(prompts.requests.at(0).text));
    // The refused rate is still in the file, untouched by the refused OK.
    QCOMPARE(configIni.getString(section.toStdString(), "FPS", ""), written.toStdString());
    QVERIFY(Stored::now() == before);

    // Mending the rate in the same dialog lets the second OK through, and the file then holds the
    // new text.
    rate->setText(QStringLiteral("5"));
    pressOk(dlg);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(configIni.getString(section.toStdString(), "FPS", ""), std::string("5"));
}

QTEST_MAIN(TestDataSetting)
#include "tst_datasetting.moc"
