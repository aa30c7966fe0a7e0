#include "KaeConfig.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <cmath>

namespace {

// Why config.ini was refused by the latest load; kept for the log, which starts after the load.
QString &refusal()
{
    static QString text;
    return text;
}

std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// QString::number formats in the C locale, never the user's.
void setInt(const char *section, const char *key, int value)
{
    configIni.setValue(section, key, utf8(QString::number(value)));
}

void setDouble(const char *section, const char *key, double value)
{
    configIni.setValue(section, key, utf8(KaeConfig::doubleText(value)));
}

void setBool(const char *section, const char *key, bool value)
{
    configIni.setValue(section, key, value ? "true" : "false");
}

QString storedText(const char *section, const char *key, const char *def)
{
    const std::string text = configIni.getString(section, key, def);
    return QString::fromUtf8(text.data(), int(text.size()));
}

// Once per key and text: getters run on every tick. Names the text as the file has it.
void warnUsed(const char *section, const char *key, const char *why, const QString &used)
{
    static QSet<QString> warned;
    const QString entry = QStringLiteral("%1/%2 value %3")
                              .arg(QLatin1String(section), QLatin1String(key), storedText(section, key, ""));
    if (warned.contains(entry))
        return;
    warned.insert(entry);
    qWarning().noquote() << QStringLiteral("config.ini key %1 %2, using %3").arg(entry, QLatin1String(why), used);
}

// The key's number, `def` when it is absent. Text that is not all one number gives `fallback`,
// warned as `used`; the store keeps the text.
template <typename T>
T number(const char *section, const char *key, T def, T fallback, const QString &used)
{
    const std::string text = configIni.getString(section, key, std::string());
    T value = def;
    if (text.empty() || KaeIniFile::toNumber(text, value))   // stored values are never empty
        return value;
    warnUsed(section, key, "is not a number", used);
    return fallback;
}

template <typename T>
T number(const char *section, const char *key, T def)
{
    return number(section, key, def, def, QString::number(def));
}

// An int key's number is used with its fraction cut. Called once the value used is known, so that
// a range warning, which names that value, comes first and this one is left out.
int cutFraction(const char *section, const char *key, int used)
{
    double written = 0;
    if (KaeIniFile::toNumber(configIni.getString(section, key, std::string()), written) && std::isfinite(written)
        && written != std::trunc(written))
        warnUsed(section, key, "has a fraction", QString::number(used));
    return used;
}

int wholeNumber(const char *section, const char *key, int def)
{
    return cutFraction(section, key, number(section, key, def));
}

// A value outside [low, high] is used bounded; the store keeps what the file holds.
int boundedInt(const char *section, const char *key, int def, int low, int high)
{
    const int value = number(section, key, def);
    if (value >= low && value <= high)
        return cutFraction(section, key, value);
    const int used = qBound(low, value, high);
    warnUsed(section, key, "is out of range", QString::number(used));
    return used;
}

// One of `count` options numbered from 0; any other value, numbers outside the options included,
// is used as option 0.
int option(const char *section, const char *key, int count)
{
    const double value = number(section, key, 0.0);
    if (value >= 0 && value < count && value == std::trunc(value))
        return int(value);
    warnUsed(section, key, "is out of range", QStringLiteral("0"));
    return 0;
}

// "true" or "false"; any other text is used as false.
bool trueOrFalse(const char *section, const char *key)
{
    const QString text = storedText(section, key, "false");
    if (text == QLatin1String("true"))
        return true;
    if (text != QLatin1String("false"))
        warnUsed(section, key, "is out of range", QStringLiteral("false"));
    return false;
}

// Infinity or not-a-number is used as the default.
double finiteDouble(const char *section, const char *key, double def)
{
    const double value = number(section, key, def);
    if (std::isfinite(value))
        return value;
    warnUsed(section, key, "is out of range", QString::number(def));
    return def;
}

// Display rates below 1 are the hub's to replace (it keeps the interval in force); above the
// highest rate a timer could serve they are used as that rate. The line and bar rates are read
// as int, the heat rate as double.
template <typename T>
T displayRate(const char *section, const char *key, T value)
{
    if (value < KaeConfig::MinDisplayRate) {
        warnUsed(section, key, "is out of range", QStringLiteral("the rate in force"));
        return value;
    }
    if (value <= KaeConfig::MaxDisplayRate)
        return value;
    warnUsed(section, key, "is out of range", QString::number(KaeConfig::MaxDisplayRate));
    return T(KaeConfig::MaxDisplayRate);
}

int intDisplayRate(const char *section, const char *key)
{
    const int rate = displayRate(section, key, number(section, key, 10));
    return rate < KaeConfig::MinDisplayRate ? rate : cutFraction(section, key, rate);
}

// k or b of the hub's calibration. Text that is not a number reads as NaN; that, infinity and a k
// of 0 leave the hub with k = 1, b = 0.
double calibrationFactor(const char *key, double def, bool divisor)
{
    const QString fallback = QStringLiteral("k = 1, b = 0");
    const double value = number("Sample", key, def, qQNaN(), fallback);
    if (!std::isfinite(value) || (divisor && value == 0))
        warnUsed("Sample", key, "is out of range", fallback);   // left out after "is not a number" for the same text
    return value;
}

} // namespace

namespace KaeConfig {

QString doubleText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

bool load(const QString &path)
{
    refusal().clear();
    if (!QFile::exists(path))
        return false;
    if (configIni.load(utf8(path)))
        return true;
    refusal() = QStringLiteral("%1 could not be read (%2); defaults are used and the file is left as it is")
                    .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()),
                         QString::fromStdString(configIni.loadError()));
    qWarning().noquote() << refusal();
    return false;
}

QString loadWarning()
{
    return refusal();
}

bool save()
{
    return configIni.save();
}

bool getGeneralShowMenuBar() { return configIni.getBool("General", "ShowMenuBar", false); }
void setGeneralShowMenuBar(bool value) { setBool("General", "ShowMenuBar", value); }

QString getRegistersFields()
{
    return storedText("Registers", "fields", "");
}

QString getLineChartFPSText() { return storedText("LineChart", "FPS", ""); }
QString getBarChartFPSText() { return storedText("BarChart", "FPS", ""); }
QString getHeatChartFPSText() { return storedText("HeatChart", "FPS", ""); }

int getLineChartFPS() { return intDisplayRate("LineChart", "FPS"); }
void setLineChartFPS(int value) { setInt("LineChart", "FPS", value); }
int getLineChartPrecision() { return boundedInt("LineChart", "Precision", 0, 0, MaxPrecision); }
void setLineChartPrecision(int value) { setInt("LineChart", "Precision", value); }
double getLineChartMaxValue() { return finiteDouble("LineChart", "MaxValue", 65535); }
void setLineChartMaxValue(double value) { setDouble("LineChart", "MaxValue", value); }
double getLineChartMinValue() { return finiteDouble("LineChart", "MinValue", 0); }
void setLineChartMinValue(double value) { setDouble("LineChart", "MinValue", value); }
int getLineChartDataSaveStrategy() { return option("LineChart", "DataSaveStrategy", LineSaveStrategies); }
void setLineChartDataSaveStrategy(int value) { setInt("LineChart", "DataSaveStrategy", value); }
bool getLineChartCalibration() { return configIni.getBool("LineChart", "Calibration", false); }
void setLineChartCalibration(bool value) { setBool("LineChart", "Calibration", value); }
void setLineChartSampleCnt(int value) { setInt("LineChart", "SampleCnt", value); }

int getBarChartFPS() { return intDisplayRate("BarChart", "FPS"); }
void setBarChartFPS(int value) { setInt("BarChart", "FPS", value); }
double getBarChartMaxValue() { return finiteDouble("BarChart", "MaxValue", 65535); }
void setBarChartMaxValue(double value) { setDouble("BarChart", "MaxValue", value); }
double getBarChartMinValue() { return finiteDouble("BarChart", "MinValue", 0); }
void setBarChartMinValue(double value) { setDouble("BarChart", "MinValue", value); }
bool getBarChartOriginDataSave() { return trueOrFalse("BarChart", "OriginDataSave"); }
void setBarChartOriginDataSave(bool value) { setBool("BarChart", "OriginDataSave", value); }

double getHeatChartMinValue() { return finiteDouble("HeatChart", "MinValue", 0); }
void setHeatChartMinValue(double value) { setDouble("HeatChart", "MinValue", value); }
double getHeatChartMaxValue() { return finiteDouble("HeatChart", "MaxValue", 1000); }
void setHeatChartMaxValue(double value) { setDouble("HeatChart", "MaxValue", value); }
double getHeatChartFPS() { return displayRate("HeatChart", "FPS", finiteDouble("HeatChart", "FPS", 10)); }
void setHeatChartFPS(int value) { setInt("HeatChart", "FPS", value); }

double getSampleParamK() { return calibrationFactor("ParamK", 1.0, true); }
double getSampleParamB() { return calibrationFactor("ParamB", 0.0, false); }
int getSampleDataType() { return wholeNumber("Sample", "DataType", 3); }
void setSampleDataType(int value) { setInt("Sample", "DataType", value); }

int get8146HeatChartSpadMode() { return wholeNumber("8146HeatChart", "SpadMode", 9); }
void set8146HeatChartSpadMode(int value) { setInt("8146HeatChart", "SpadMode", value); }
int get8146HeatChartMask() { return wholeNumber("8146HeatChart", "Mask", 0x8800); }
void set8146HeatChartMask(int value) { setInt("8146HeatChart", "Mask", value); }
int get8146HeatChartMainValue() { return wholeNumber("8146HeatChart", "MainValue", 2048); }
void set8146HeatChartMainValue(int value) { setInt("8146HeatChart", "MainValue", value); }

int get8146LineChartSpadMode() { return wholeNumber("8146LineChart", "SpadMode", 9); }
void set8146LineChartSpadMode(int value) { setInt("8146LineChart", "SpadMode", value); }
int get8146LineChartZone() { return wholeNumber("8146LineChart", "Zone", 0); }
void set8146LineChartZone(int value) { setInt("8146LineChart", "Zone", value); }
int get8146LineChartMask() { return wholeNumber("8146LineChart", "Mask", 0x800); }
void set8146LineChartMask(int value) { setInt("8146LineChart", "Mask", value); }

int getZqHistChartSpadMode() { return wholeNumber("ZqHistChart", "SpadMode", 9); }
void setZqHistChartSpadMode(int value) { setInt("ZqHistChart", "SpadMode", value); }
int getZqHistChartZone() { return wholeNumber("ZqHistChart", "Zone", 0); }
void setZqHistChartZone(int value) { setInt("ZqHistChart", "Zone", value); }
int getZqHistChartSumCount() { return boundedInt("ZqHistChart", "SumCount", 16, 1, MaxSumCount); }
void setZqHistChartSumCount(int value)
{
    // The stream start writes back what it read: a file value read other than written stays as it is.
    if (!configIni.getString("ZqHistChart", "SumCount", std::string()).empty() && getZqHistChartSumCount() == value)
        return;
    setInt("ZqHistChart", "SumCount", value);
}

int getFirmwareUpdatePacketSize()
{
    return boundedInt("FirmwareUpdate", "PacketSize", 2048, 1, MaxPacketSize);
}

} // namespace KaeConfig
