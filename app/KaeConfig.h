#pragma once

#include <QString>

#include "KaeIniFile.h"

// Typed access to config.ini through the global store configIni. Getters return the key's value,
// or the default when the section or key is absent; setters change the store in memory only.
// Text that is not all one number is read as the key's default (`ParamK` and `ParamB` as NaN, so
// that the hub calibrates with k = 1, b = 0), a fraction on an integer key is cut, a value that
// sizes, formats or times something is brought into its range where it is read, and a save option
// no one knows is read as no saving, each with one warning in the log naming the key, its text and
// the value used; the store keeps the file's text.
namespace KaeConfig {

constexpr int MaxPrecision = 6;            // decimals of the shown distance
constexpr int MinDisplayRate = 1;          // display frames per second
constexpr int MaxDisplayRate = 1000;       // a 1 ms display timer
constexpr int MaxSumCount = 6143;          // bins of the largest histogram
constexpr int MaxPacketSize = 0xFFFF - 16; // firmware bytes per frame, room left for the packet header
constexpr int LineSaveStrategies = 3;      // no saving, raw mean values, output values

// The text a double is stored and shown as: the shortest that reads back as the same number.
QString doubleText(double value);

bool load(const QString &path); // loads only when the file exists
// The warning of the latest load() when the file exists but was refused, naming it and why;
// empty otherwise. main loads before the log runs, so start-up logs it again once it does.
QString loadWarning();
bool save();                    // writes only when config.ini was loaded at start-up

bool getGeneralShowMenuBar();
void setGeneralShowMenuBar(bool value);

QString getRegistersFields();

// A display rate's text as config.ini has it, for showing a rate the hub does not use (below 1).
QString getLineChartFPSText();
QString getBarChartFPSText();
QString getHeatChartFPSText();

int getLineChartFPS();
void setLineChartFPS(int value);
int getLineChartPrecision();
void setLineChartPrecision(int value);
double getLineChartMaxValue();
void setLineChartMaxValue(double value);
double getLineChartMinValue();
void setLineChartMinValue(double value);
int getLineChartDataSaveStrategy();
void setLineChartDataSaveStrategy(int value);
bool getLineChartCalibration();
void setLineChartCalibration(bool value);
void setLineChartSampleCnt(int value);

int getBarChartFPS();
void setBarChartFPS(int value);
double getBarChartMaxValue();
void setBarChartMaxValue(double value);
double getBarChartMinValue();
void setBarChartMinValue(double value);
bool getBarChartOriginDataSave();
void setBarChartOriginDataSave(bool value);

double getHeatChartMinValue();
void setHeatChartMinValue(double value);
double getHeatChartMaxValue();
void setHeatChartMaxValue(double value);
double getHeatChartFPS();         // read as a number with a fraction
void setHeatChartFPS(int value);  // written as decimal integer text

// NaN, infinite or a k of 0, warned: the hub calibrates with k = 1, b = 0.
double getSampleParamK();
double getSampleParamB();
int getSampleDataType();
void setSampleDataType(int value);

int get8146HeatChartSpadMode();
void set8146HeatChartSpadMode(int value);
int get8146HeatChartMask();
void set8146HeatChartMask(int value);
int get8146HeatChartMainValue();
void set8146HeatChartMainValue(int value);

int get8146LineChartSpadMode();
void set8146LineChartSpadMode(int value);
int get8146LineChartZone();
void set8146LineChartZone(int value);
int get8146LineChartMask();
void set8146LineChartMask(int value);

int getZqHistChartSpadMode();
void setZqHistChartSpadMode(int value);
int getZqHistChartZone();
void setZqHistChartZone(int value);
int getZqHistChartSumCount();
void setZqHistChartSumCount(int value);

int getFirmwareUpdatePacketSize();

} // namespace KaeConfig
